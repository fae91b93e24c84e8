#pragma once

#include "sort/workers.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// Helpers for work over millions of lines: big buffers that cost memory only where they are
// written, and a sort that shares out its work.
namespace quembry::bulk {

// Makes the pages of [p, p + bytes) resident and writable now, as writing them would, without
// changing what they hold; another thread may write there meanwhile. Does nothing where the
// system cannot.
void prefault(char* p, size_t bytes) noexcept;

// Big blocks come straight from the kernel (see bulk.cpp); small ones from operator new.
void* allocateBlock(size_t bytes);
void freeBlock(void* p, size_t bytes) noexcept;

// An array of plain values that is not zero-filled: its pages are touched only when written.
template <class T> class Array {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    Array() = default;
    explicit Array(size_t size) { resize(size); }
    ~Array() { release(); }
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;
    Array(Array&& other) noexcept { swap(other); }
    Array& operator=(Array&& other) noexcept
    {
        release();
        swap(other);
        return *this;
    }

    // Drops the contents; what lies in [0, size) afterwards is undefined until written.
    void resize(size_t size)
    {
        if (size > capacity_) {
            release();
            data_ = static_cast<T*>(allocateBlock(size * sizeof(T)));
            capacity_ = size;
        }
        size_ = size;
    }
    // Keeps the first `size` values.
    void shrink(size_t size) { size_ = std::min(size, size_); }
    void release()
    {
        if (data_)
            freeBlock(data_, capacity_ * sizeof(T));
        data_ = nullptr;
        size_ = capacity_ = 0;
    }
    void swap(Array& other) noexcept
    {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }

private:
    T* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// A byte array that is not zero-filled: pages are touched only when written, which keeps the
// resident size near what is really used.
class Bytes {
public:
    Bytes() = default;
    ~Bytes() { release(); }
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;

    void reserve(size_t capacity)
    {
        if (capacity <= capacity_)
            return;
        char* bigger = static_cast<char*>(allocateBlock(capacity));
        if (size_)
            std::memcpy(bigger, data_, size_);
        if (data_)
            freeBlock(data_, capacity_);
        data_ = bigger;
        capacity_ = capacity;
    }
    // Room for at least `want` more bytes, growing geometrically.
    char* room(size_t want)
    {
        if (capacity_ - size_ < want)
            reserve(std::max(size_ + want, capacity_ + capacity_ / 2));
        return data_ + size_;
    }
    void grow(size_t n) { size_ += n; }
    // Drops the bytes from n on.
    void resize(size_t n) { size_ = std::min(n, size_); }
    void append(const char* p, size_t n)
    {
        if (n)
            std::memcpy(room(n), p, n);
        size_ += n;
    }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    char* data() { return data_; }
    const char* data() const { return data_; }
    std::string_view view() const { return {data_, size_}; }
    void clear() { size_ = 0; }
    void release()
    {
        if (data_)
            freeBlock(data_, capacity_);
        data_ = nullptr;
        size_ = capacity_ = 0;
    }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Sorts by `less`, a strict order in which no two values are equivalent, so that the result
// is the same whoever sorts what. With more than one worker: a sample sort, whose buckets the
// workers sort side by side; it holds a second copy of the values meanwhile, in scratch when
// given (kept for the next sort, whose pages are then ready).
template <class T, class Less>
void parallelSort(Workers& workers, T* values, size_t n, Less less, Array<T>* scratch = nullptr)
{
    const unsigned threads = workers.count();
    if (threads < 2 || n < (size_t{1} << 14)) {
        std::sort(values, values + n, less);
        return;
    }
    const size_t buckets = std::clamp<size_t>(n >> 13, 2 * size_t{threads}, std::min<size_t>(64 * threads, 4096));
    // Splitters from an evenly spread sample: the input order says nothing of the values.
    constexpr size_t oversample = 16;
    std::vector<T> sample(buckets * oversample);
    const size_t step = n / sample.size();
    for (size_t i = 0; i < sample.size(); ++i)
        sample[i] = values[i * step + step / 2];
    std::sort(sample.begin(), sample.end(), less);
    std::vector<T> splitters;
    for (size_t b = 1; b < buckets; ++b)
        splitters.push_back(sample[b * oversample]);

    const size_t blocks = 4 * size_t{threads};
    const auto blockBegin = [&](size_t b) { return n / blocks * b; };
    const auto blockEnd = [&](size_t b) { return b + 1 == blocks ? n : n / blocks * (b + 1); };
    Array<uint16_t> where(n);
    std::vector<size_t> counts(blocks * buckets, 0);
    workers.forEach(blocks, [&](size_t b, unsigned) {
        size_t* count = counts.data() + b * buckets;
        for (size_t i = blockBegin(b), end = blockEnd(b); i < end; ++i) {
            const auto k = static_cast<size_t>(std::upper_bound(splitters.begin(), splitters.end(), values[i], less) -
                                               splitters.begin());
            where[i] = static_cast<uint16_t>(k);
            ++count[k];
        }
        workers.checkCancel();
    });
    std::vector<size_t> bucketStart(buckets + 1, 0);
    for (size_t k = 0, at = 0; k < buckets; ++k) {
        bucketStart[k] = at;
        for (size_t b = 0; b < blocks; ++b) {
            const size_t c = counts[b * buckets + k];
            counts[b * buckets + k] = at;
            at += c;
        }
        bucketStart[k + 1] = at;
    }
    Array<T> own;
    Array<T>& scattered = scratch ? *scratch : own;
    scattered.resize(n);
    workers.forEach(blocks, [&](size_t b, unsigned) {
        size_t* next = counts.data() + b * buckets;
        for (size_t i = blockBegin(b), end = blockEnd(b); i < end; ++i)
            scattered[next[where[i]]++] = values[i];
    });
    where.release();
    // Each bucket goes back while it is still in the cache.
    workers.forEach(buckets, [&](size_t k, unsigned) {
        workers.checkCancel();
        T* first = scattered.data() + bucketStart[k];
        T* last = scattered.data() + bucketStart[k + 1];
        std::sort(first, last, less);
        std::copy(first, last, values + bucketStart[k]);
    });
}

} // namespace quembry::bulk

#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

// Helpers for work over millions of lines: the two cores, and big buffers that cost memory only
// where they are written.
namespace quembry::bulk {

inline unsigned workerCount() { return std::thread::hardware_concurrency() >= 2 ? 2 : 1; }

// Runs a on this thread and b on another when two cores are there; rethrows the first failure.
template <class A, class B> void inParallel(A&& a, B&& b)
{
    if (workerCount() < 2) {
        a();
        b();
        return;
    }
    std::exception_ptr failure;
    std::thread other([&] {
        try {
            b();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    try {
        a();
    } catch (...) {
        other.join();
        throw;
    }
    other.join();
    if (failure)
        std::rethrow_exception(failure);
}

template <class T, class Less> void parallelSort(T* first, T* last, Less less)
{
    const size_t n = static_cast<size_t>(last - first);
    if (n < (size_t{1} << 15) || workerCount() < 2) {
        std::sort(first, last, less);
        return;
    }
    T* mid = first + n / 2;
    inParallel([&] { std::sort(first, mid, less); }, [&] { std::sort(mid, last, less); });
    std::inplace_merge(first, mid, last, less);
}

// Makes the pages of [p, p + bytes) resident and writable now, as writing them would, without
// changing what they hold; another thread may write there meanwhile. Does nothing where the
// system cannot.
void prefault(char* p, size_t bytes) noexcept;

// Big blocks come straight from the kernel (see bulk.cpp); small ones from operator new.
void* allocateBlock(size_t bytes);
void freeBlock(void* p, size_t bytes) noexcept;

template <class T> struct BlockAllocator {
    using value_type = T;
    BlockAllocator() = default;
    template <class U> BlockAllocator(const BlockAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(allocateBlock(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { freeBlock(p, n * sizeof(T)); }
    template <class U> bool operator==(const BlockAllocator<U>&) const noexcept { return true; }
};

template <class T> using Table = std::vector<T, BlockAllocator<T>>;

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
    void push(char c)
    {
        *room(1) = c;
        ++size_;
    }
    void pop() { --size_; }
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

// Gathers bytes into blocks and hands each full block to `write` on a second thread, so that
// gathering the next block and writing the last one overlap. A failure of `write` comes back
// from a later room() or from finish(); after it nothing more is written.
class BlockWriter {
public:
    using Write = std::function<void(std::string_view)>;
    explicit BlockWriter(Write write, size_t blockSize = size_t{4} << 20);
    ~BlockWriter();
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // Room for n more bytes in the block; grow(n) keeps what was put there.
    char* room(size_t n)
    {
        if (n <= capacity_[current_] - filled_)
            return blocks_[current_].get() + filled_;
        return roomInNextBlock(n);
    }
    void grow(size_t n) { filled_ += n; }
    // Writes what is gathered and waits until every block is written.
    void finish();

private:
    char* roomInNextBlock(size_t n);
    void submit();
    void waitIdle(std::unique_lock<std::mutex>& lock);
    void work();

    Write write_;
    std::unique_ptr<char[]> blocks_[2];
    size_t capacity_[2] = {};
    int current_ = 0;
    size_t filled_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    const char* pending_ = nullptr;
    size_t pendingSize_ = 0;
    bool stop_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

} // namespace quembry::bulk

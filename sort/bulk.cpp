#include "sort/bulk.h"

#include <cstdint>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace quembry::bulk {

// Big tables come straight from the kernel: untouched pages cost no memory, and huge pages
// save most page faults while the tables fill.
constexpr size_t kLargeBlock = size_t{4} << 20;

void* allocateBlock(size_t bytes)
{
#ifdef __linux__
    if (bytes >= kLargeBlock) {
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        ::madvise(p, bytes, MADV_HUGEPAGE);
        return p;
    }
#endif
    return ::operator new(bytes);
}

void prefault(char* p, size_t bytes) noexcept
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    // Leaves the contents alone, so it may run while another thread writes there.
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t first = (reinterpret_cast<uintptr_t>(p) + page - 1) / page * page;
    const uintptr_t last = (reinterpret_cast<uintptr_t>(p) + bytes) / page * page;
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    static_cast<void>(p);
    static_cast<void>(bytes);
#endif
}

void freeBlock(void* p, size_t bytes) noexcept
{
#ifdef __linux__
    if (bytes >= kLargeBlock) {
        ::munmap(p, bytes);
        return;
    }
#endif
    ::operator delete(p);
}

BlockWriter::BlockWriter(Write write, size_t blockSize) : write_(std::move(write))
{
    const int blocks = workerCount() >= 2 ? 2 : 1;
    for (int b = 0; b < blocks; ++b) {
        blocks_[b] = std::make_unique_for_overwrite<char[]>(blockSize);
        capacity_[b] = blockSize;
    }
    if (blocks == 2)
        thread_ = std::thread([this] { work(); });
}

BlockWriter::~BlockWriter()
{
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
}

void BlockWriter::work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return pending_ || stop_; });
        if (!pending_)
            return;
        const std::string_view block(pending_, pendingSize_);
        lock.unlock();
        std::exception_ptr failure;
        try {
            if (!failure_)
                write_(block);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure && !failure_)
            failure_ = failure;
        pending_ = nullptr;
        changed_.notify_all();
    }
}

void BlockWriter::waitIdle(std::unique_lock<std::mutex>& lock)
{
    changed_.wait(lock, [&] { return !pending_; });
    if (failure_)
        std::rethrow_exception(failure_);
}

void BlockWriter::submit()
{
    if (filled_ == 0)
        return;
    const size_t n = filled_;
    filled_ = 0;
    if (!thread_.joinable()) {
        write_({blocks_[0].get(), n});
        return;
    }
    std::unique_lock lock(mutex_);
    waitIdle(lock);
    pending_ = blocks_[current_].get();
    pendingSize_ = n;
    changed_.notify_all();
    current_ ^= 1;
}

char* BlockWriter::roomInNextBlock(size_t n)
{
    submit();
    // The block now current is not being written: a line longer than it gets a bigger one.
    if (n > capacity_[current_]) {
        blocks_[current_] = std::make_unique_for_overwrite<char[]>(n);
        capacity_[current_] = n;
    }
    return blocks_[current_].get();
}

void BlockWriter::finish()
{
    submit();
    if (thread_.joinable()) {
        std::unique_lock lock(mutex_);
        waitIdle(lock);
    }
}

} // namespace quembry::bulk

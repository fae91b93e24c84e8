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

} // namespace quembry::bulk

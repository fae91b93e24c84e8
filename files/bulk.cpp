#include "files/bulk.h"

#include <new>

#ifdef __linux__
#include <sys/mman.h>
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

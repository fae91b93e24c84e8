#include "cleaner/urlcleaner.h"

namespace quembry {
namespace {

// The buffer for an entry of `size` bytes, with the size written in; none for 0.
std::unique_ptr<UrlCacheEntryInfo> entryBuffer(std::uint32_t size)
{
    if (size == 0)
        return nullptr;
    auto buffer = std::make_unique<UrlCacheEntryInfo>();
    buffer->dwStructSize = size;
    return buffer;
}

} // namespace

void ClearUrlHistory(UrlHistoryFactory& factory)
{
    const std::unique_ptr<UrlHistoryStg> history = factory.CreateUrlHistory();
    if (!history)
        throw UrlHistoryMissing();
    (void)history->ClearHistory();
}

void DeleteUrlCacheEntries(UrlCache& cache)
{
    std::uint32_t size = 0;
    (void)cache.FindFirstUrlCacheEntry(nullptr, size); // only learns the first entry's size
    std::unique_ptr<UrlCacheEntryInfo> buffer = entryBuffer(size);
    const UrlCacheHandle handle = cache.FindFirstUrlCacheEntry(buffer.get(), size);
    try {
        // A handle without a buffer holds no entry to read: nothing to delete.
        if (handle != kNullUrlCacheHandle && buffer) {
            for (;;) {
                (void)cache.DeleteUrlCacheEntry(buffer->lpszSourceUrlName);
                buffer.reset();
                size = 0;
                (void)cache.FindNextUrlCacheEntry(handle, nullptr, size);
                buffer = entryBuffer(size);
                if (!cache.FindNextUrlCacheEntry(handle, buffer.get(), size) || !buffer)
                    break;
            }
        }
    } catch (...) {
        // The enumeration is not left open when a step fails.
        (void)cache.FindCloseUrlCache(handle);
        throw;
    }
    buffer.reset();
    (void)cache.FindCloseUrlCache(handle);
}

} // namespace quembry

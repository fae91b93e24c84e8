#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

// The browser's URL history and URL cache as the cleaner reaches them, and the two routines that empty them.
namespace quembry {

// The URL history object.
class UrlHistoryStg {
public:
    virtual ~UrlHistoryStg() = default;
    // Empties the URL history; false reports a failure.
    virtual bool ClearHistory() = 0;
};

// Where the URL history object comes from.
class UrlHistoryFactory {
public:
    virtual ~UrlHistoryFactory() = default;
    // A new history object; null, or an exception, when none is available.
    virtual std::unique_ptr<UrlHistoryStg> CreateUrlHistory() = 0;
};

// The history object could not be made.
class UrlHistoryMissing final : public std::runtime_error {
public:
    UrlHistoryMissing() : std::runtime_error("history object missing") {}
};

// An enumeration of the URL cache; the null handle is no enumeration.
using UrlCacheHandle = std::uintptr_t;
inline constexpr UrlCacheHandle kNullUrlCacheHandle = 0;

// One cache entry as an enumeration call fills it in.
struct UrlCacheEntryInfo {
    std::uint32_t dwStructSize = 0; // the caller writes the size it was told the entry needs
    std::string lpszSourceUrlName;
};

// The URL cache and its enumeration. An enumeration call without an entry, or with an entry whose
// dwStructSize is below what the entry needs, fails and only reports the needed size in `size`.
class UrlCache {
public:
    virtual ~UrlCache() = default;
    // Starts an enumeration with its first entry; null when the cache is empty or the call fails.
    virtual UrlCacheHandle FindFirstUrlCacheEntry(UrlCacheEntryInfo* entry, std::uint32_t& size) = 0;
    // The next entry; false when there is none left or the call fails.
    virtual bool FindNextUrlCacheEntry(UrlCacheHandle handle, UrlCacheEntryInfo* entry, std::uint32_t& size) = 0;
    // False when the entry cannot be deleted, for example while it is in use.
    virtual bool DeleteUrlCacheEntry(const std::string& sourceUrlName) = 0;
    // Ends an enumeration; the null handle is accepted and fails.
    virtual bool FindCloseUrlCache(UrlCacheHandle handle) = 0;
};

// Makes the history object and empties the history; ClearHistory's result is ignored.
// Throws UrlHistoryMissing when the factory has no object to give.
void ClearUrlHistory(UrlHistoryFactory& factory);

// Deletes every entry of the cache in one pass. An entry that cannot be deleted stays; a failing
// enumeration ends the pass without a report.
void DeleteUrlCacheEntries(UrlCache& cache);

} // namespace quembry

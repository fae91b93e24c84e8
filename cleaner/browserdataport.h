#pragma once

#include <stdexcept>

// The browser's history and cache as the cleaner reaches them, and the pass that empties them.
namespace quembry {

// The history cannot be reached (the browser's profile is gone).
class UrlHistoryMissing final : public std::runtime_error {
public:
    UrlHistoryMissing() : std::runtime_error("history object missing") {}
};

// The two things the cleaner empties: they stand for the designed ClearUrlHistory and
// DeleteUrlCacheEntries.
class BrowserDataPort {
public:
    virtual ~BrowserDataPort() = default;
    // Empties the history of visited pages. Throws UrlHistoryMissing when there is no history
    // to reach; false when the browser reported a failure, which the cleaner ignores.
    virtual bool clearHistory() = 0;
    // Empties the cache; what the browser cannot delete (a page in use) stays without a report.
    virtual void clearCache() = 0;
};

// The history, then the cache. An error from the history leaves the cache alone; a history that
// reports a failure does not. Errors reach the caller.
void clearHistoryAndCache(BrowserDataPort& data);

} // namespace quembry

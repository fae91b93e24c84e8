#pragma once

#include "cleaner/browserdataport.h"

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace quembry::test {

// The browser's history and cache; writes every call to a log: "history", "history:fails",
// "history:missing", "history:throws" and "cache".
class FakeBrowserData final : public BrowserDataPort {
public:
    enum class History { Works, Fails, Missing, Throws };

    explicit FakeBrowserData(std::vector<std::string>& log) : log_(log) {}

    History mode = History::Works;
    std::vector<std::string> history; // the visited addresses
    std::vector<std::string> cache;   // the cached addresses, deleted in this order
    std::set<std::string> inUse;      // cannot be deleted and stay
    std::string throwOnDelete;        // clearCache throws when it comes to this entry
    std::vector<std::string> deleted;

    bool clearHistory() override
    {
        switch (mode) {
        case History::Missing:
            log_.push_back("history:missing");
            throw UrlHistoryMissing();
        case History::Throws:
            log_.push_back("history:throws");
            throw std::runtime_error("class not registered");
        case History::Fails:
            log_.push_back("history:fails");
            return false;
        case History::Works:
            break;
        }
        log_.push_back("history");
        history.clear();
        return true;
    }

    void clearCache() override
    {
        log_.push_back("cache");
        std::vector<std::string> left;
        for (size_t i = 0; i < cache.size(); ++i) {
            if (cache[i] == throwOnDelete) {
                left.insert(left.end(), cache.begin() + static_cast<std::ptrdiff_t>(i), cache.end());
                cache = left;
                throw std::runtime_error("cache failure");
            }
            if (inUse.count(cache[i]))
                left.push_back(cache[i]);
            else
                deleted.push_back(cache[i]);
        }
        cache = left;
    }

private:
    std::vector<std::string>& log_;
};

} // namespace quembry::test

/*
 * In-memory doubles for the URL cache and the URL history write their calls to one shared log, so
 * a test can check the order of calls across both as a single list of strings. The cache walks a
 * copy of its entries and answers a missing or short buffer with the size it needs. The factory
 * gives out history objects that work on the factory's own list, so the factory and the log must
 * outlive them. Public fields, set before the call under test, make single steps fail or throw.
 */
#pragma once

#include "cleaner/urlcleaner.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace quembry::test {

// A URL cache that keeps the enumeration protocol strictly and writes every call to a log:
// "first:none", "first:<dwStructSize>", "next:none", "next:<dwStructSize>", "delete:<name>",
// "close:<handle>". An entry of name n needs 100 + n.size() bytes.
class FakeUrlCache final : public UrlCache {
public:
    explicit FakeUrlCache(std::vector<std::string>& log) : log_(log) {}

    // The live list: deleting removes names here, while a running enumeration walks its own copy.
    std::vector<std::string> entries;
    std::set<std::string> locked; // cannot be deleted
    // A negative value turns this off. With 1, the first entry is delivered and the following
    // FindNext calls fail.
    int failNextAfter = -1;       // FindNext fails once this many entries were handed out
    // Checked before the locked names and before anything is erased, so the entry stays in the
    // list when the call throws.
    std::string throwOnDelete;    // DeleteUrlCacheEntry throws for this name
    // Grows over several passes, in the order of deletion.
    std::vector<std::string> deleted;

    static std::uint32_t needed(const std::string& name) { return static_cast<std::uint32_t>(100 + name.size()); }

    UrlCacheHandle FindFirstUrlCacheEntry(UrlCacheEntryInfo* entry, std::uint32_t& size) override
    {
        logCall("first", entry);
        // Walking a copy means that deleting the current entry neither skips nor repeats another
        // one.
        snapshot_ = entries;
        handedOut_ = 0;
        // The enumeration opens only when an entry was delivered. A size query returns the null
        // handle as well, with the needed size in size; an empty cache leaves 0 there.
        if (!hand(entry, size))
            return kNullUrlCacheHandle;
        open_ = true;
        return kHandle;
    }

    bool FindNextUrlCacheEntry(UrlCacheHandle handle, UrlCacheEntryInfo* entry, std::uint32_t& size) override
    {
        logCall("next", entry);
        // Thrown rather than returned as false, so that a wrong call order cannot pass for the end
        // of the list.
        if (handle != kHandle || !open_)
            throw std::logic_error("FindNext on a handle that is not open");
        if (failNextAfter >= 0 && handedOut_ >= static_cast<size_t>(failNextAfter)) {
            // Size 0 looks like the normal end of the list; a short buffer would report a size
            // above 0.
            size = 0;
            return false;
        }
        return hand(entry, size);
    }

    bool DeleteUrlCacheEntry(const std::string& name) override
    {
        log_.push_back("delete:" + name);
        if (name == throwOnDelete)
            throw std::runtime_error("cache failure");
        if (locked.count(name))
            return false;
        const auto it = std::find(entries.begin(), entries.end(), name);
        if (it == entries.end())
            return false;
        entries.erase(it);
        deleted.push_back(name);
        return true;
    }

    bool FindCloseUrlCache(UrlCacheHandle handle) override
    {
        log_.push_back("close:" + std::to_string(handle));
        const bool wasOpen = open_ && handle == kHandle;
        open_ = false;
        return wasOpen;
    }

    bool open() const { return open_; }
    // 81 in decimal, which is why the log shows "close:81".
    static constexpr UrlCacheHandle kHandle = 0x51;

private:
    void logCall(const std::string& call, const UrlCacheEntryInfo* entry)
    {
        log_.push_back(call + ":" + (entry ? std::to_string(entry->dwStructSize) : std::string("none")));
    }

    // The entry to hand out next, when the buffer holds it; the needed size either way.
    bool hand(UrlCacheEntryInfo* entry, std::uint32_t& size)
    {
        if (handedOut_ >= snapshot_.size()) {
            size = 0;
            return false;
        }
        const std::string& name = snapshot_[handedOut_];
        size = needed(name);
        // The position moves only on delivery, so a size query and the call after it concern the
        // same entry: "x" first yields size 101, then, with 101 bytes, the name itself.
        if (!entry || entry->dwStructSize < size)
            return false;
        entry->lpszSourceUrlName = name;
        ++handedOut_;
        return true;
    }

    std::vector<std::string>& log_;
    std::vector<std::string> snapshot_;
    size_t handedOut_ = 0;
    bool open_ = false;
};

// The URL history object; writes "create", "clear" and "release" to the log.
class FakeHistory final : public UrlHistoryStg {
public:
    FakeHistory(std::vector<std::string>& log, std::vector<std::string>& history, bool fails, bool throws)
        : log_(log), history_(history), fails_(fails), throws_(throws)
    {
        log_.push_back("create");
    }
    // Logged from the destructor, so "release" also appears when an exception unwinds the owner.
    ~FakeHistory() override { log_.push_back("release"); }

    bool ClearHistory() override
    {
        log_.push_back("clear");
        // Both failures come after the log entry and before the list is emptied, so the history
        // stays whole.
        if (throws_)
            throw std::runtime_error("history failure");
        if (fails_)
            return false;
        history_.clear();
        return true;
    }

private:
    std::vector<std::string>& log_;
    std::vector<std::string>& history_;
    bool fails_;
    bool throws_;
};

class FakeHistoryFactory final : public UrlHistoryFactory {
public:
    enum class Mode { Works, Missing, CreateThrows, ClearFails, ClearThrows };

    explicit FakeHistoryFactory(std::vector<std::string>& log) : log_(log) {}

    // Read on each CreateUrlHistory call, so a test may switch it between calls.
    Mode mode = Mode::Works;
    std::vector<std::string> history; // the visited addresses

    std::unique_ptr<UrlHistoryStg> CreateUrlHistory() override
    {
        switch (mode) {
        case Mode::Missing:
            log_.push_back("create:missing");
            return nullptr;
        case Mode::CreateThrows:
            log_.push_back("create:throws");
            throw std::runtime_error("class not registered");
        // Works, ClearFails and ClearThrows all yield an object; they differ only in the two
        // flags.
        default:
            return std::make_unique<FakeHistory>(log_, history, mode == Mode::ClearFails, mode == Mode::ClearThrows);
        }
    }

private:
    std::vector<std::string>& log_;
};

} // namespace quembry::test

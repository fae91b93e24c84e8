#pragma once

#include "cleaner/urlcleaner.h"
#include "search/ports.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <map>
#include <string>
#include <vector>

class QWebEnginePage;
class QWebEngineProfile;

namespace quembry {

// What the embedded Qt WebEngine browser keeps, behind the cleaner's interfaces.
// The URL history is the profile's visited links and the navigation history of the added pages.
// The URL cache holds the cached pages: one entry for the whole HTTP cache (kHttpCacheEntry)
// unless the profile keeps none; deleting it empties the cache, which finishes asynchronously.
// Cookies are not the cleaner's: an engine would show its first-visit pages after every clean.
class WebEngineBrowserData final : public QObject,
                                   public UrlHistoryFactory,
                                   public UrlCache,
                                   public BrowserDataCleaner {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WebEngineBrowserData)

public:
    static constexpr const char* kHttpCacheEntry = "HttpCache:";

    explicit WebEngineBrowserData(QWebEngineProfile* profile, QObject* parent = nullptr);
    ~WebEngineBrowserData() override;

    // The page's navigation history becomes part of the URL history; the page may go away first.
    void addPage(QWebEnginePage* page);

    // UrlHistoryFactory: null once the profile is gone.
    std::unique_ptr<UrlHistoryStg> CreateUrlHistory() override;

    // UrlCache
    UrlCacheHandle FindFirstUrlCacheEntry(UrlCacheEntryInfo* entry, std::uint32_t& size) override;
    bool FindNextUrlCacheEntry(UrlCacheHandle handle, UrlCacheEntryInfo* entry, std::uint32_t& size) override;
    bool DeleteUrlCacheEntry(const std::string& sourceUrlName) override;
    bool FindCloseUrlCache(UrlCacheHandle handle) override;

    // BrowserDataCleaner, for the start of a search run: ClearUrlHistory only; errors reach the caller.
    void clearBrowserData() override;

private:
    struct Enumeration {
        std::vector<std::string> names;
        size_t next = 0;
    };
    std::vector<std::string> entryNames() const;

    QPointer<QWebEngineProfile> profile_;
    QList<QPointer<QWebEnginePage>> pages_;
    std::map<UrlCacheHandle, Enumeration> enumerations_;
    UrlCacheHandle lastHandle_ = kNullUrlCacheHandle;
};

} // namespace quembry

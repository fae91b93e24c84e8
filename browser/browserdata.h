#pragma once

#include "cleaner/browserdataport.h"
#include "search/ports.h"

#include <QList>
#include <QObject>
#include <QPointer>

class QWebEnginePage;
class QWebEngineProfile;

namespace quembry {

// What the embedded Qt WebEngine browser keeps, behind the cleaner's port and the search run's.
// The history is the profile's visited links and the navigation history of the added pages;
// the cache is the profile's HTTP cache.
// Cookies are not the cleaner's: an engine would show its first-visit pages after every clean.
class WebEngineBrowserData final : public QObject, public BrowserDataPort, public BrowserDataCleaner {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WebEngineBrowserData)

public:
    explicit WebEngineBrowserData(QWebEngineProfile* profile, QObject* parent = nullptr);
    ~WebEngineBrowserData() override;

    // The page's navigation history becomes part of the history; the page may go away first.
    void addPage(QWebEnginePage* page);

    // BrowserDataPort: throws UrlHistoryMissing once the profile is gone.
    bool clearHistory() override;
    // BrowserDataPort: empties the HTTP cache, which finishes asynchronously; nothing once the
    // profile is gone or when it keeps no cache.
    void clearCache() override;

    // BrowserDataCleaner, for the start of a search run: the history only; errors reach the caller.
    void clearBrowserData() override;

private:
    QPointer<QWebEngineProfile> profile_;
    QList<QPointer<QWebEnginePage>> pages_;
};

} // namespace quembry

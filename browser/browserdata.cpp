#include "browser/browserdata.h"

#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>

namespace quembry {

WebEngineBrowserData::WebEngineBrowserData(QWebEngineProfile* profile, QObject* parent)
    : QObject(parent), profile_(profile)
{
}

WebEngineBrowserData::~WebEngineBrowserData() = default;

void WebEngineBrowserData::addPage(QWebEnginePage* page) { pages_.append(page); }

bool WebEngineBrowserData::clearHistory()
{
    if (!profile_)
        throw UrlHistoryMissing();
    profile_->clearAllVisitedLinks();
    for (const QPointer<QWebEnginePage>& page : pages_) {
        if (page)
            page->history()->clear();
    }
    return true;
}

void WebEngineBrowserData::clearCache()
{
    if (profile_ && profile_->httpCacheType() != QWebEngineProfile::NoCache)
        profile_->clearHttpCache();
}

void WebEngineBrowserData::clearBrowserData()
{
    // A run navigates right after this, and a load that starts while Qt WebEngine empties its
    // HTTP cache can stall for good (there is no signal for the end of the clearing), so the
    // run clears the history only and leaves the cache to the cleaner dialog.
    (void)clearHistory();
}

} // namespace quembry

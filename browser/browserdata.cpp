#include "browser/browserdata.h"

#include <QWebEngineCookieStore>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <algorithm>

namespace quembry {
namespace {

std::string cookieEntryName(const QNetworkCookie& cookie)
{
    return "Cookie:" + cookie.name().toStdString() + "@" + cookie.domain().toUtf8().toStdString() +
           cookie.path().toUtf8().toStdString();
}

// What an entry with this name needs, counted like a record with its string behind it.
std::uint32_t neededSize(const std::string& name)
{
    return static_cast<std::uint32_t>(sizeof(UrlCacheEntryInfo) + name.size() + 1);
}

// Fills the entry when its buffer is big enough; reports the needed size either way.
bool fill(const std::string& name, UrlCacheEntryInfo* entry, std::uint32_t& size)
{
    size = neededSize(name);
    if (!entry || entry->dwStructSize < size)
        return false;
    entry->lpszSourceUrlName = name;
    return true;
}

class WebEngineUrlHistory final : public UrlHistoryStg {
public:
    WebEngineUrlHistory(QPointer<QWebEngineProfile> profile, QList<QPointer<QWebEnginePage>> pages)
        : profile_(std::move(profile)), pages_(std::move(pages))
    {
    }

    bool ClearHistory() override
    {
        if (!profile_)
            return false;
        profile_->clearAllVisitedLinks();
        for (const QPointer<QWebEnginePage>& page : pages_) {
            if (page)
                page->history()->clear();
        }
        return true;
    }

private:
    QPointer<QWebEngineProfile> profile_;
    QList<QPointer<QWebEnginePage>> pages_;
};

} // namespace

WebEngineBrowserData::WebEngineBrowserData(QWebEngineProfile* profile, QObject* parent)
    : QObject(parent), profile_(profile)
{
    QWebEngineCookieStore* store = profile->cookieStore();
    connect(store, &QWebEngineCookieStore::cookieAdded, this, &WebEngineBrowserData::onCookieAdded);
    connect(store, &QWebEngineCookieStore::cookieRemoved, this, &WebEngineBrowserData::onCookieRemoved);
    // Cookies kept from an earlier session are reported only on request.
    store->loadAllCookies();
}

WebEngineBrowserData::~WebEngineBrowserData() = default;

void WebEngineBrowserData::addPage(QWebEnginePage* page) { pages_.append(page); }

std::unique_ptr<UrlHistoryStg> WebEngineBrowserData::CreateUrlHistory()
{
    if (!profile_)
        return nullptr;
    return std::make_unique<WebEngineUrlHistory>(profile_, pages_);
}

std::vector<std::string> WebEngineBrowserData::entryNames() const
{
    std::vector<std::string> names;
    if (!profile_)
        return names;
    for (const QNetworkCookie& cookie : cookies_)
        names.push_back(cookieEntryName(cookie));
    if (profile_->httpCacheType() != QWebEngineProfile::NoCache)
        names.emplace_back(kHttpCacheEntry);
    return names;
}

UrlCacheHandle WebEngineBrowserData::FindFirstUrlCacheEntry(UrlCacheEntryInfo* entry, std::uint32_t& size)
{
    Enumeration enumeration{entryNames(), 0};
    if (enumeration.names.empty()) {
        size = 0;
        return kNullUrlCacheHandle;
    }
    if (!fill(enumeration.names.front(), entry, size))
        return kNullUrlCacheHandle;
    enumeration.next = 1;
    const UrlCacheHandle handle = ++lastHandle_;
    enumerations_.emplace(handle, std::move(enumeration));
    return handle;
}

bool WebEngineBrowserData::FindNextUrlCacheEntry(UrlCacheHandle handle, UrlCacheEntryInfo* entry, std::uint32_t& size)
{
    const auto found = enumerations_.find(handle);
    if (found == enumerations_.end() || found->second.next >= found->second.names.size()) {
        size = 0;
        return false;
    }
    Enumeration& enumeration = found->second;
    if (!fill(enumeration.names[enumeration.next], entry, size))
        return false;
    ++enumeration.next;
    return true;
}

bool WebEngineBrowserData::DeleteUrlCacheEntry(const std::string& sourceUrlName)
{
    if (!profile_)
        return false;
    if (sourceUrlName == kHttpCacheEntry) {
        if (profile_->httpCacheType() == QWebEngineProfile::NoCache || keepHttpCache_)
            return false;
        profile_->clearHttpCache();
        return true;
    }
    const auto cookie = std::find_if(cookies_.cbegin(), cookies_.cend(),
                                     [&](const QNetworkCookie& c) { return cookieEntryName(c) == sourceUrlName; });
    if (cookie == cookies_.cend())
        return false;
    // The store reports the removal later, and only then does the cookie leave cookies_.
    const QNetworkCookie target = *cookie;
    profile_->cookieStore()->deleteCookie(target);
    return true;
}

bool WebEngineBrowserData::FindCloseUrlCache(UrlCacheHandle handle) { return enumerations_.erase(handle) > 0; }

void WebEngineBrowserData::clearBrowserData()
{
    // A run navigates right after this, and a load that starts while Qt WebEngine empties its
    // HTTP cache can stall for good (there is no signal for the end of the clearing), so the
    // run leaves the cache to the cleaner dialog.
    keepHttpCache_ = true;
    try {
        ClearUrlHistory(*this);
        DeleteUrlCacheEntries(*this);
    } catch (...) {
        keepHttpCache_ = false;
        throw;
    }
    keepHttpCache_ = false;
}

void WebEngineBrowserData::onCookieAdded(const QNetworkCookie& cookie)
{
    onCookieRemoved(cookie);
    cookies_.append(cookie);
}

void WebEngineBrowserData::onCookieRemoved(const QNetworkCookie& cookie)
{
    cookies_.removeIf([&](const QNetworkCookie& c) { return c.hasSameIdentifier(cookie); });
}

} // namespace quembry

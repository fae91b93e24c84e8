#include "browser/browserdata.h"

#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>

namespace quembry {
namespace {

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
    if (sourceUrlName != kHttpCacheEntry || profile_->httpCacheType() == QWebEngineProfile::NoCache)
        return false;
    profile_->clearHttpCache();
    return true;
}

bool WebEngineBrowserData::FindCloseUrlCache(UrlCacheHandle handle) { return enumerations_.erase(handle) > 0; }

void WebEngineBrowserData::clearBrowserData()
{
    // A run navigates right after this, and a load that starts while Qt WebEngine empties its
    // HTTP cache can stall for good (there is no signal for the end of the clearing), so the
    // run clears the history only and leaves the cache to the cleaner dialog.
    ClearUrlHistory(*this);
}

} // namespace quembry

#include "browser/webbrowser.h"

#include <QUrl>
#include <QVariant>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

namespace quembry {
namespace {

std::u16string u16(const QString& s) { return s.toStdU16String(); }

// Opens no windows, shows no script dialogs, and lets the main frame go only where the run sends it.
class GuardedPage final : public QWebEnginePage {
public:
    GuardedPage(QWebEngineProfile* profile, QObject* parent, const QString* allowed, const bool* redirectable)
        : QWebEnginePage(profile, parent), allowed_(allowed), redirectable_(redirectable)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        if (!isMainFrame)
            return true;
        // A server's redirect comes before the page commits; a script's or a meta refresh's after.
        if (type == NavigationTypeRedirect && *redirectable_)
            return true;
        return url.toString(QUrl::FullyEncoded) == QUrl(*allowed_).toString(QUrl::FullyEncoded);
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }

private:
    const QString* allowed_;
    const bool* redirectable_;
};

const char kSnapshotScript[] = R"((function () {
  var b = document.body;
  var out = [];
  var links = document.links;
  for (var i = 0; i < links.length; i++) {
    var t = links[i].innerText;
    out.push([String(links[i].href), t === undefined || t === null ? '' : String(t)]);
  }
  return { location: String(document.location.href),
           body: (b && document instanceof HTMLDocument) ? String(b.outerText) : null,
           links: out };
})())";

} // namespace

void prepareWebEngineEnvironment()
{
#if defined(__unix__) || defined(__APPLE__)
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
}

WebEngineBrowser::WebEngineBrowser(QWebEngineProfile* profile, QObject* parent) : QObject(parent)
{
    page_ = new GuardedPage(profile, this, &allowedUrl_, &redirectable_);
    auto* s = page_->settings();
    // Result pages are read, never run: a page's own script that sends the browser elsewhere
    // while it loads would cut the page short. The snapshot script runs in its own world.
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    s->setAttribute(QWebEngineSettings::AllowWindowActivationFromJavaScript, false);
    s->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, true);
    s->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);

    connect(page_, &QWebEnginePage::featurePermissionRequested, page_,
            [p = page_](const QUrl& origin, QWebEnginePage::Feature feature) {
                p->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
            });
    connect(profile, &QWebEngineProfile::downloadRequested, this,
            [](QWebEngineDownloadRequest* download) { download->cancel(); });

    connect(page_, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
            onLoadStarted();
            break;
        case QWebEngineLoadingInfo::LoadSucceededStatus:
        case QWebEngineLoadingInfo::LoadStoppedStatus: // e.g. a page's own navigation refused mid-load
            onLoadFinished(std::nullopt);
            break;
        case QWebEngineLoadingInfo::LoadFailedStatus:
            // A status page from the server is still a page; a load the network never
            // delivered is not. A navigation replaced by the next one (-3) is no failure.
            if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain)
                onLoadFinished(std::nullopt);
            else if (info.errorCode() != -3)
                onLoadFinished(info.errorString().toStdString());
            break;
        default:
            break;
        }
    });
    connect(page_, &QWebEnginePage::urlChanged, this, &WebEngineBrowser::onUrlChanged);
}

WebEngineBrowser::~WebEngineBrowser() = default;

void WebEngineBrowser::Navigate(const std::string& url)
{
    const QUrl target = QUrl::fromEncoded(QByteArray::fromStdString(url));
    if (!target.isValid())
        throw std::runtime_error("Invalid URL");
    allowedUrl_ = target.toString(QUrl::FullyEncoded);
    redirectable_ = true;
    page_->load(target);
    emit navigateCalled();
}

std::u16string WebEngineBrowser::LocationURL() const
{
    if (snapshot_)
        return snapshot_->location;
    return u16(page_->url().toString(QUrl::FullyEncoded));
}

const PageSnapshot* WebEngineBrowser::Document() const { return snapshot_ ? &*snapshot_ : nullptr; }

void WebEngineBrowser::onLoadStarted()
{
    loading_ = true;
    navigateCompleteSent_ = false;
}

void WebEngineBrowser::onUrlChanged()
{
    if (!loading_)
        return;
    redirectable_ = false;
    raiseNavigateComplete();
}

void WebEngineBrowser::raiseNavigateComplete()
{
    if (navigateCompleteSent_)
        return;
    navigateCompleteSent_ = true;
    if (events_)
        events_->NavigateComplete2(mainFrame_, u16(page_->url().toString(QUrl::FullyEncoded)));
}

void WebEngineBrowser::onLoadFinished(const std::optional<std::string>& networkError)
{
    if (!loading_)
        return;
    loading_ = false;
    redirectable_ = false;
    raiseNavigateComplete();
    takeSnapshot(networkError);
}

void WebEngineBrowser::takeSnapshot(const std::optional<std::string>& error)
{
    const quint64 serial = ++loadSerial_;
    page_->runJavaScript(QString::fromLatin1(kSnapshotScript), QWebEngineScript::ApplicationWorld,
                         [this, serial, error](const QVariant& result) {
                             // A newer load has started: this document is gone.
                             if (serial != loadSerial_ || loading_)
                                 return;
                             PageSnapshot snap;
                             const QVariantMap map = result.toMap();
                             snap.location = u16(map.value(QStringLiteral("location")).toString());
                             if (snap.location.empty())
                                 snap.location = u16(page_->url().toString(QUrl::FullyEncoded));
                             const QVariant body = map.value(QStringLiteral("body"));
                             if (body.isValid() && !body.isNull())
                                 snap.bodyText = u16(body.toString());
                             for (const QVariant& item : map.value(QStringLiteral("links")).toList()) {
                                 const QVariantList pair = item.toList();
                                 if (pair.size() == 2)
                                     snap.links.push_back({u16(pair[0].toString()), u16(pair[1].toString())});
                             }
                             snap.networkError = error;
                             snapshot_ = std::move(snap);
                             const std::u16string url = snapshot_->location;
                             if (events_)
                                 events_->DocumentComplete(mainFrame_, url);
                             emit documentComplete();
                         });
}

} // namespace quembry

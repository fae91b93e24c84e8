#include "browser/webbrowser.h"

#include <QAuthenticator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <functional>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

namespace quembry {
namespace {

std::u16string u16(const QString& s) { return s.toStdU16String(); }

// Opens no windows, shows no script dialogs, and asks its owner where the main frame may go.
class GuardedPage final : public QWebEnginePage {
public:
    using Guard = std::function<bool(const QUrl& url, NavigationType type)>;

    GuardedPage(QWebEngineProfile* profile, QObject* parent, Guard guard)
        : QWebEnginePage(profile, parent), guard_(std::move(guard))
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        return !isMainFrame || guard_(url, type);
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }

private:
    Guard guard_;
};

const QUrl& blankUrl()
{
    static const QUrl url(QStringLiteral("about:blank"));
    return url;
}

// One call reads the whole document: its text, every link, and what the profile's queries find.
// A selector the browser cannot parse finds nothing.
const char kSnapshotScript[] = R"((function (q) {
  function all(root, selector) {
    try { return root.querySelectorAll(selector); } catch (e) { return []; }
  }
  function first(root, selector) {
    try { return root.querySelector(selector); } catch (e) { return null; }
  }
  function any(list) {
    for (var i = 0; i < list.length; i++) {
      if (first(document, list[i])) return true;
    }
    return false;
  }
  function text(t) { return t === undefined || t === null ? '' : String(t); }
  function address(element, attribute) {
    if (attribute === 'href' && element.href !== undefined) return String(element.href);
    var v = element.getAttribute(attribute);
    if (v === null || v === '') return '';
    try { return new URL(v, document.baseURI).href; } catch (e) { return String(v); }
  }
  var b = document.body;
  var out = [];
  var found = [];
  var links = document.links;
  for (var i = 0; i < links.length; i++) {
    var a = links[i];
    var t = text(a.innerText);
    out.push([String(a.href), t]);
    for (var r = 0; r < q.links.length; r++) {
      var rule = q.links[r];
      var hit = false;
      try { hit = a.matches(rule.select); } catch (e) {}
      if (!hit) continue;
      if (rule.heading) {
        var h = first(a, rule.heading);
        if (!h) continue;
        found.push({node: a, targets: [String(a.href)], title: text(h.innerText)});
      } else {
        found.push({node: a, targets: [String(a.href)], title: t});
      }
      break;
    }
  }
  var taken = new Set();
  for (var r = 0; r < q.items.length; r++) {
    var rule = q.items[r];
    var items = all(document, rule.select);
    for (var i = 0; i < items.length; i++) {
      var item = items[i];
      if (taken.has(item)) continue;
      var title = first(item, rule.title);
      if (!title) continue;
      taken.add(item);
      var targets = [];
      for (var s = 0; s < rule.targets.length; s++) {
        var source = rule.targets[s];
        var v = '';
        if (source.link) {
          var link = title.closest('a[href]') || first(title, 'a[href]');
          if (link) v = String(link.href);
        } else {
          var element = source.select ? first(item, source.select) : item;
          if (element) v = address(element, source.attribute);
        }
        if (v) targets.push(v);
      }
      found.push({node: item, targets: targets, title: text(title.innerText)});
    }
  }
  found.sort(function (x, y) {
    if (x.node === y.node) return 0;
    return x.node.compareDocumentPosition(y.node) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1;
  });
  var results = found.map(function (f) { return [f.targets, f.title]; });
  // Suggestions in page order, however many selectors find them.
  var suggested = new Set();
  for (var r = 0; r < q.related.length; r++) {
    var hits = all(document, q.related[r]);
    for (var i = 0; i < hits.length; i++) suggested.add(hits[i]);
  }
  var related = Array.from(suggested).sort(function (x, y) {
    return x.compareDocumentPosition(y) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1;
  }).map(function (e) { return text(e.innerText).replace(/\s+/g, ' ').trim(); });
  var counts = [];
  if (q.count) {
    var named = [];
    q.links.forEach(function (l) { named.push(l.select); if (l.heading) named.push(l.select + ' ' + l.heading); });
    q.items.forEach(function (it) {
      named.push(it.select);
      named.push(it.select + ' ' + it.title);
      it.targets.forEach(function (t) {
        if (t.select) named.push(it.select + ' ' + t.select);
        if (t.attribute) named.push((t.select ? it.select + ' ' + t.select : it.select) + '[' + t.attribute + ']');
      });
    });
    named = named.concat(q.next, q.block, q.consent, q.related);
    named.forEach(function (n) { counts.push([n, all(document, n).length]); });
  }
  return { location: String(document.location.href), title: text(document.title),
           body: (b && document instanceof HTMLDocument) ? String(b.outerText) : null,
           links: out, results: results, related: related, counts: counts,
           next: any(q.next), block: any(q.block), consent: any(q.consent) };
}))";

QJsonArray jsonTexts(const std::vector<std::string>& texts)
{
    QJsonArray out;
    for (const std::string& t : texts)
        out.append(QString::fromStdString(t));
    return out;
}

} // namespace

QString scriptString(const std::string& text)
{
    QString out = QStringLiteral("'");
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z'))
            out += QLatin1Char(c);
        else
            out += QStringLiteral("\\u%1").arg(static_cast<uint>(byte), 4, 16, QLatin1Char('0'));
    }
    return out + QLatin1Char('\'');
}

void prepareWebEngineEnvironment()
{
#if defined(__unix__) || defined(__APPLE__)
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
}

WebEngineBrowser::WebEngineBrowser(QWebEngineProfile* profile, QObject* parent) : QObject(parent)
{
    page_ = new GuardedPage(profile, this, [this](const QUrl& url, QWebEnginePage::NavigationType type) {
        return acceptMainFrame(url, type);
    });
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
    // A window.open that the settings block still leaves a few kB behind in this process, so a
    // result page that opens windows on every load would grow the program page by page. With
    // the page's scripts on, window.open answers null itself and never asks the browser.
    QWebEngineScript noWindows;
    noWindows.setName(QStringLiteral("quembry-no-windows"));
    noWindows.setInjectionPoint(QWebEngineScript::DocumentCreation);
    noWindows.setWorldId(QWebEngineScript::MainWorld);
    noWindows.setRunsOnSubFrames(true);
    noWindows.setSourceCode(QStringLiteral("window.open = function () { return null; };"));
    page_->scripts().insert(noWindows);

    // A proxy that asks for the user's password gets it once a page: asked again, it was wrong,
    // and the page ends as the proxy's refusal, never in a loop of asking.
    connect(page_, &QWebEnginePage::proxyAuthenticationRequired, this,
            [this](const QUrl&, QAuthenticator* authenticator, const QString&) {
                if (proxyLogin_ && !proxyLogin_->user.empty() && proxyLoginsGiven_++ == 0) {
                    authenticator->setUser(QString::fromStdString(proxyLogin_->user));
                    authenticator->setPassword(QString::fromStdString(proxyLogin_->password));
                }
            });
    connect(page_, &QWebEnginePage::featurePermissionRequested, page_,
            [p = page_](const QUrl& origin, QWebEnginePage::Feature feature) {
                p->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
            });
    // A result address that answers with a file is no page: the download is refused and the
    // load counts as failed, never as an empty result page.
    connect(profile, &QWebEngineProfile::downloadRequested, this, [this](QWebEngineDownloadRequest* download) {
        download->cancel();
        if (download->page() == page_ && phase_ != Phase::Idle)
            failure_ = "download";
    });

    connect(page_, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (phase_ == Phase::Blanking) {
            if (info.url() == blankUrl() && info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
                launch();
            return;
        }
        if (phase_ == Phase::Launching && info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
            return; // the end of what came before the launch
        if (phase_ == Phase::Idle) {
            // The user's own browsing is no page for a run, but while a run waits for a
            // captcha to be solved, where the user's browsing leads is.
            if (!reportUserPages_ || info.status() != QWebEngineLoadingInfo::LoadStartedStatus)
                return;
            failure_.reset();
            redirectable_ = true;
        }
        switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
            onLoadStarted();
            break;
        case QWebEngineLoadingInfo::LoadStoppedStatus:
            // Stopped before the page committed: it never became a page (a download, say, which
            // is reported just after). Stopped later: a page's own navigation refused mid-load.
            if (loading_ && !navigateCompleteSent_ && !failure_) {
                QTimer::singleShot(100, this, [this, serial = loadSerial_] {
                    if (serial == loadSerial_ && loading_)
                        onLoadFinished(failure_.value_or("net::ERR_ABORTED"));
                });
                break;
            }
            onLoadFinished(failure_);
            break;
        case QWebEngineLoadingInfo::LoadSucceededStatus:
            onLoadFinished(failure_);
            break;
        case QWebEngineLoadingInfo::LoadFailedStatus:
            // A status page from the server is still a page; a load the network never
            // delivered is not. A navigation replaced by the next one (-3) is no failure.
            if (failure_)
                onLoadFinished(failure_);
            else if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
                httpStatus_ = info.errorCode();
                onLoadFinished(std::nullopt);
            } else if (info.errorCode() != -3)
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
    const QUrl target = QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode);
    if (!target.isValid() || (target.scheme() != QStringLiteral("http") && target.scheme() != QStringLiteral("https")))
        throw std::runtime_error("Invalid URL");
    // QUrl decodes %2D, %2E, %5F and %7E, so the engine would get other bytes than the run built.
    // The address goes to the page as text instead, from a blank page that no page script can
    // intercept and that sends no referrer.
    requested_ = url;
    failure_.reset();
    allowedUrl_ = target.toString(QUrl::FullyEncoded);
    redirectable_ = true;
    loading_ = false;
    ++loadSerial_;
    phase_ = Phase::Blanking;
    page_->load(blankUrl());
    emit navigateCalled();
}

void WebEngineBrowser::launch()
{
    phase_ = Phase::Launching;
    page_->runJavaScript(QStringLiteral("location.assign(%1)").arg(scriptString(requested_)),
                         QWebEngineScript::ApplicationWorld);
}

bool WebEngineBrowser::acceptMainFrame(const QUrl& url, QWebEnginePage::NavigationType type)
{
    if (phase_ == Phase::Blanking)
        return url == blankUrl();
    // Between runs the user may follow the page's links, say to agree to an engine's terms.
    if (phase_ == Phase::Idle)
        return userBrowsing_;
    // While a run waits for a captcha to be solved, the user's page may go where it wants.
    if (userBrowsing_ && reportUserPages_)
        return true;
    // A server's redirect comes before the page commits; a script's or a meta refresh's after.
    if (type == QWebEnginePage::NavigationTypeRedirect && redirectable_)
        return true;
    return url.toString(QUrl::FullyEncoded) == allowedUrl_;
}

void WebEngineBrowser::setPageQueries(const PageQueries& queries)
{
    QJsonArray links;
    for (const PageQueries::LinkRule& rule : queries.resultLinks) {
        QJsonObject r;
        r.insert(QStringLiteral("select"), QString::fromStdString(rule.select));
        r.insert(QStringLiteral("heading"), QString::fromStdString(rule.heading));
        links.append(r);
    }
    QJsonArray items;
    for (const PageQueries::ItemRule& rule : queries.resultItems) {
        QJsonArray targets;
        for (const PageQueries::TargetSource& source : rule.targets) {
            QJsonObject t;
            t.insert(QStringLiteral("select"), QString::fromStdString(source.select));
            t.insert(QStringLiteral("attribute"), QString::fromStdString(source.attribute));
            t.insert(QStringLiteral("link"), source.link);
            targets.append(t);
        }
        QJsonObject r;
        r.insert(QStringLiteral("select"), QString::fromStdString(rule.select));
        r.insert(QStringLiteral("title"), QString::fromStdString(rule.title));
        r.insert(QStringLiteral("targets"), targets);
        items.append(r);
    }
    QJsonObject q;
    q.insert(QStringLiteral("links"), links);
    q.insert(QStringLiteral("items"), items);
    q.insert(QStringLiteral("related"), jsonTexts(queries.relatedSelectors));
    q.insert(QStringLiteral("count"), queries.countSelectors);
    q.insert(QStringLiteral("next"), jsonTexts(queries.nextSelectors));
    q.insert(QStringLiteral("block"), jsonTexts(queries.blockSelectors));
    q.insert(QStringLiteral("consent"), jsonTexts(queries.consentSelectors));
    // JSON is a JavaScript expression: the selectors go in as data, never as code.
    queriesJson_ = QString::fromUtf8(QJsonDocument(q).toJson(QJsonDocument::Compact));
}

void WebEngineBrowser::stopLoading()
{
    phase_ = Phase::Idle;
    loading_ = false;
    ++loadSerial_;
    page_->triggerAction(QWebEnginePage::Stop);
}

void WebEngineBrowser::setScriptsEnabled(bool enabled)
{
    page_->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, enabled);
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
    httpStatus_.reset();
    proxyLoginsGiven_ = 0;
    phase_ = Phase::Loading;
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
    phase_ = Phase::Idle;
    raiseNavigateComplete();
    takeSnapshot(networkError);
}

void WebEngineBrowser::takeSnapshot(const std::optional<std::string>& error)
{
    const quint64 serial = ++loadSerial_;
    page_->runJavaScript(QString::fromLatin1(kSnapshotScript) + QLatin1Char('(') + queriesJson_ + QLatin1Char(')'),
                         QWebEngineScript::ApplicationWorld, [this, serial, error](const QVariant& result) {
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
                             snap.title = u16(map.value(QStringLiteral("title")).toString());
                             for (const QVariant& item : map.value(QStringLiteral("results")).toList()) {
                                 const QVariantList pair = item.toList();
                                 if (pair.size() != 2)
                                     continue;
                                 PageResult result;
                                 for (const QVariant& target : pair[0].toList())
                                     result.targets.push_back(u16(target.toString()));
                                 result.title = u16(pair[1].toString());
                                 snap.results.push_back(std::move(result));
                             }
                             for (const QVariant& item : map.value(QStringLiteral("related")).toList())
                                 snap.related.push_back(u16(item.toString()));
                             for (const QVariant& item : map.value(QStringLiteral("counts")).toList()) {
                                 const QVariantList pair = item.toList();
                                 if (pair.size() == 2)
                                     snap.selectorMatches.emplace_back(pair[0].toString().toStdString(),
                                                                       pair[1].toInt());
                             }
                             snap.nextMark = map.value(QStringLiteral("next")).toBool();
                             snap.blockMark = map.value(QStringLiteral("block")).toBool();
                             snap.consentMark = map.value(QStringLiteral("consent")).toBool();
                             snap.networkError = error;
                             snap.httpStatus = httpStatus_;
                             snapshot_ = std::move(snap);
                             const std::u16string url = snapshot_->location;
                             if (events_)
                                 events_->DocumentComplete(mainFrame_, url);
                             emit documentComplete();
                         });
}

} // namespace quembry

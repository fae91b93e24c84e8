#pragma once

#include "search/ports.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>

#include <QWebEnginePage>

class QWebEngineProfile;

namespace quembry {

// A proxy's user name and password; the password is a secret, never shown or logged.
struct ProxyLogin {
    std::string user;
    std::string password;
};

// Sets what Qt WebEngine needs before the application object exists. Its sandbox does not
// start for root, so only then is it turned off.
void prepareWebEngineEnvironment();

// A JavaScript string literal that holds an address's bytes as they are: a page asked with
// location.assign of it gets exactly these bytes, where QUrl would decode %2D, %2E, %5F and %7E.
QString scriptString(const std::string& text);

// The embedded browser over Qt WebEngine. NavigateComplete2 comes when the main frame has
// committed; when loading finishes one script call takes the document's snapshot, and
// DocumentComplete follows. Only the top-level frame is reported, always as one frame object.
class WebEngineBrowser final : public QObject, public BrowserPort {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WebEngineBrowser)

public:
    explicit WebEngineBrowser(QWebEngineProfile* profile, QObject* parent = nullptr);
    ~WebEngineBrowser() override;

    QWebEnginePage* page() const { return page_; }
    // The user name and password of the proxy in use, for a proxy that asks for them.
    void setProxyLogin(std::shared_ptr<const ProxyLogin> login) { proxyLogin_ = std::move(login); }
    void setEvents(BrowserEvents* events) { events_ = events; }

    void Navigate(const std::string& url) override;
    std::u16string LocationURL() const override;
    const PageSnapshot* Document() const override;
    void setPageQueries(const PageQueries& queries) override;
    void setScriptsEnabled(bool enabled) override;
    void setUserBrowsing(bool allowed) override { userBrowsing_ = allowed; }
    void setReportUserPages(bool report) override { reportUserPages_ = report; }
    void stopLoading() override;

signals:
    void navigateCalled();   // Navigate has handed a URL to the page
    void documentComplete(); // after DocumentComplete went to the events

private:
    // Blanking: about:blank is loading as the launch pad; Launching: the address went to it.
    enum class Phase { Idle, Blanking, Launching, Loading };

    void launch();
    bool acceptMainFrame(const QUrl& url, QWebEnginePage::NavigationType type);
    void onLoadStarted();
    void onUrlChanged();
    void onLoadFinished(const std::optional<std::string>& networkError);
    void takeSnapshot(const std::optional<std::string>& networkError);
    void raiseNavigateComplete();

    QWebEnginePage* page_ = nullptr;
    BrowserEvents* events_ = nullptr;
    FrameRef mainFrame_ = std::make_shared<BrowserFrame>();
    std::optional<PageSnapshot> snapshot_;
    Phase phase_ = Phase::Idle;
    std::optional<std::string> failure_; // why the load under way counts as failed, whatever it says
    bool userBrowsing_ = false;
    bool reportUserPages_ = false;
    std::optional<int> httpStatus_; // of the page being loaded, when the server answered with an error status
    std::shared_ptr<const ProxyLogin> proxyLogin_;
    int proxyLoginsGiven_ = 0;
    std::string requested_; // the address as the run built it
    QString allowedUrl_;
    QString queriesJson_ = QStringLiteral(
        "{\"links\":[],\"items\":[],\"next\":[],\"block\":[],\"consent\":[],\"related\":[],\"count\":false}");
    bool loading_ = false;
    bool redirectable_ = false; // a server redirect may still come for the requested page
    bool navigateCompleteSent_ = false;
    quint64 loadSerial_ = 0;
};

} // namespace quembry

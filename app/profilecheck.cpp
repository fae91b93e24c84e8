/*
 * Checks a profile offline by loading a saved page the way a live one would load. The page's bytes
 * are served from a loopback HTTP server, a headless WebEngine browser opens them under the path
 * and query of the original address, and readResultPage judges the snapshot that comes out. The
 * server's host and port are shared by the address opened and by the QueryUrls used for reading,
 * so both speak of the same site. Rows and verdict go to stdout, problems to stderr, and the exit
 * code tells the cases apart.
 */
#include "app/cli.h"

#include "browser/webbrowser.h"
#include "core/errors.h"
#include "core/textfile.h"
#include "search/pageprofile.h"
#include "search/resultpage.h"
#include "settings/config.h"
#include "ui/application.h"
#include "ui/filedialogs.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebEngineProfile>

#include <set>

namespace quembry {
namespace {

// The saved page's bytes with the header a browser needs to read them as the engine sent them:
// a page that names its charset is left to say it, else UTF-8 when it is, else GBK.
QByteArray contentType(const QByteArray& page)
{
    // Lower-cased so that "CharSet" is found too; a declaration after the first 4096 bytes goes
    // unseen.
    const QByteArray head = page.left(4096).toLower();
    if (head.contains("charset"))
        return "text/html";
    // Decoding turns bytes that are not UTF-8 into U+FFFD, so such text does not survive the round
    // trip. The GBK pair D6 D0, for one, comes back as EF BF BD EF BF BD, and the page is labelled
    // GBK.
    const QString decoded = QString::fromUtf8(page);
    return decoded.toUtf8() == page ? "text/html; charset=UTF-8" : "text/html; charset=GBK";
}

// Serves one page on 127.0.0.1, whatever is asked; the browser asks it once.
class OnePageServer final : public QObject {
public:
    explicit OnePageServer(QByteArray page) : page_(std::move(page))
    {
        // Port 0 lets the system choose a free one; host() can name it only once the server
        // listens.
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting sockets, hence the loop.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request may arrive in pieces, so the bytes are kept per socket until the
                    // blank line that ends the headers.
                    received_[socket] += socket->readAll();
                    if (!received_[socket].contains("\r\n\r\n"))
                        return;
                    received_.remove(socket);
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + contentType(page_) + "\r\nContent-Length: " +
                                  QByteArray::number(page_.size()) + "\r\nConnection: close\r\n\r\n" + page_);
                    // Closes only after the bytes still waiting have been written, so a large page
                    // is not cut off.
                    socket->disconnectFromHost();
                });
            }
        });
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(server_.serverPort()); }

private:
    QTcpServer server_;
    QByteArray page_;
    QMap<QTcpSocket*, QByteArray> received_;
};

// The path and query the page is served under: those of the address it was saved from, or of
// the profile's first page for the keyword "x".
std::optional<std::string> pathAndQuery(const CommandLine& options, const PageProfile& profile, const std::string& host)
{
    std::string url;
    if (options.checkUrl) {
        url = *options.checkUrl;
    } else {
        // The host put in here is dropped again below; only the path and query built from the
        // profile matter.
        QueryUrls query(host, profile.query);
        query.BuildQueryPrefix("x");
        query.BuildRequestUrl(true);
        url = query.RequestUrl;
    }
    // Read as encoded here and taken out fully encoded below, so escapes that are not UTF-8 pass
    // unchanged: "/s?wd=%D6%D0" stays as it is.
    const QUrl parsed = QUrl::fromEncoded(QByteArray::fromStdString(url));
    if (!parsed.isValid() || (parsed.scheme() != QStringLiteral("http") && parsed.scheme() != QStringLiteral("https")))
        return std::nullopt;
    std::string path = parsed.path(QUrl::FullyEncoded).toStdString();
    // The result is appended straight to host:port, so it has to begin with a slash: an address
    // with no path and the query "q=1" gives "/?q=1".
    if (path.empty())
        path = "/";
    if (parsed.hasQuery())
        path += "?" + parsed.query(QUrl::FullyEncoded).toStdString();
    return path;
}

} // namespace

// options.engine must be set, as it is dereferenced without a test. An unknown profile or a bad
// address ends with kExitUsage, an unreadable file or a page that never loads with kExitError.
int runProfileCheckCommand(const CommandLine& options, char** argv)
{
    HeadlessApp headless(options, argv);
    const ProfileSet& profiles = headless.profiles();
    const PageProfile* profile = profiles.find(*options.engine);
    if (!profile) {
        std::fprintf(stderr, "quembry profile check: --engine %s is not a profile\n%s", options.engine->c_str(),
                     usageText(Command::ProfileCheck));
        return kExitUsage;
    }
    std::string bytes;
    try {
        bytes = readWholeFile(options.checkPage);
    } catch (const std::exception& e) {
        printLine(stderr, e.what());
        return kExitError;
    }

    OnePageServer server(QByteArray::fromStdString(bytes));
    const auto path = pathAndQuery(options, *profile, server.host());
    if (!path) {
        std::fprintf(stderr, "quembry profile check: --url takes an http or https address\n%s",
                     usageText(Command::ProfileCheck));
        return kExitUsage;
    }
    // Declared before the browser so that it is destroyed after it: a WebEngine profile has to
    // outlive its pages.
    QWebEngineProfile webProfile; // off the record: nothing of the check stays behind
    WebEngineBrowser browser(&webProfile);
    PageQueries queries = pageQueries(*profile);
    // The counts are needed at the end, to name the selectors that matched nothing.
    queries.countSelectors = true;
    browser.setPageQueries(queries);
    browser.setScriptsEnabled(profile->scripts);
    QEventLoop loop;
    // Connected before Navigate, so a quick load cannot finish unnoticed.
    QObject::connect(&browser, &WebEngineBrowser::documentComplete, &loop, &QEventLoop::quit);
    // The time limit quits the same loop as a finished load; the null test on Document() below
    // decides which message follows.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    browser.Navigate("http://" + server.host() + *path);
    loop.exec();
    const PageSnapshot* page = browser.Document();
    if (!page) {
        printLine(stderr, "网页载入失败：网页在 60 秒内没有载入完成");
        return kExitError;
    }

    const QueryUrls query(server.host(), profile->query);
    const PageVerdict verdict = readResultPage(*profile, *page, query);
    // The verdict lists redirects as indexes into rows; the set makes the lookup for each row
    // short.
    std::set<size_t> redirects(verdict.redirects.begin(), verdict.redirects.end());
    for (size_t i = 0; i < verdict.rows.size(); ++i) {
        const ResultRow& row = verdict.rows[i];
        printLine(stdout, row.target + "\t" + flattenTitle(row.title) +
                              (redirects.contains(i) ? "\t（跳转地址，搜索时向搜索引擎询问真实网址）" : ""));
    }
    printLine(stdout, std::string("结果：") + std::to_string(verdict.rows.size()) + " 条");
    printLine(stdout, std::string("下一页：") + (verdict.next ? "有" : "没有"));
    printLine(stdout, std::string("验证页：") + (verdict.block ? "是" : "不是"));
    printLine(stdout, std::string("同意页：") + (verdict.consent ? "是" : "不是"));
    if (!verdict.related.empty()) {
        std::string related;
        for (const std::string& text : verdict.related)
            related += (related.empty() ? "" : "、") + text;
        printLine(stdout, "相关搜索：" + related);
    }
    // Tested before the rows, so a verification or consent page ends with kExitBlocked even when
    // rows were read from it.
    if (verdict.block || verdict.consent)
        return kExitBlocked;
    if (!verdict.rows.empty())
        return kExitDone;
    printLine(stdout, "没有找到一条搜索结果。这些选择器在网页上什么也没有找到：");
    // A selector that matched something is left out, even though no row came of it.
    for (const auto& [selector, count] : page->selectorMatches) {
        if (count == 0)
            printLine(stdout, "  " + selector);
    }
    return kExitUnknownPage;
}

} // namespace quembry

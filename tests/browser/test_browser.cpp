#include "browser/webbrowser.h"
#include "core/codepage.h"
#include "httpserver.h"
#include "search/linkextract.h"
#include "testutil.h"

#include <QSignalSpy>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

using namespace quembry;
using quembry::test::StaticHttpServer;
namespace test = quembry::test;

namespace {

struct Recorder final : BrowserEvents {
    std::vector<std::pair<std::string, FrameRef>> events;
    void NavigateComplete2(const FrameRef& f, const std::u16string&) override { events.push_back({"nav", f}); }
    void DocumentComplete(const FrameRef& f, const std::u16string&) override { events.push_back({"doc", f}); }
};

bool waitFor(QSignalSpy& spy, int count, int ms = 30000)
{
    for (int waited = 0; spy.count() < count && waited < ms; waited += 50)
        spy.wait(50);
    return spy.count() >= count;
}

TEST(WebEngineBrowser, ReportsTheTopFrameOnceAndSnapshotsTheDocument)
{
    StaticHttpServer server;
    const QByteArray page = QByteArray::fromStdString(
        toAnsi(u"<html><head><meta charset=\"gbk\"></head><body><p>搜索结果</p>"
               u"<a href=\"/url?q=http://a.example/&amp;sa=U\">第一 结果</a>"
               u"<div>1 2 <a href=\"/search?start=100\">下一页</a></div>"
               u"<iframe src=\"/inner\"></iframe>"
               u"<map name=\"m\"><area href=\"http://area.example/\" shape=\"rect\" coords=\"0,0,1,1\"></map>"
               u"</body></html>"));
    server.set("/search", {200, "text/html; charset=GBK", page, {}});
    server.set("/inner", {200, "text/html", "<html><body><a href=\"/x\">inner link</a></body></html>", {}});

    QWebEngineProfile profile;
    WebEngineBrowser browser(&profile);
    Recorder recorder;
    browser.setEvents(&recorder);
    EXPECT_TRUE(browser.LocationURL().empty());
    EXPECT_EQ(browser.Document(), nullptr);

    QSignalSpy done(&browser, &WebEngineBrowser::documentComplete);
    const std::string url = "http://" + server.host().toStdString() + "/search?q=%B1%B1&start=0&cl=3";
    browser.Navigate(url);
    ASSERT_TRUE(waitFor(done, 1));
    done.wait(500); // nothing more arrives for the inner frame
    ASSERT_EQ(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events[0].first, "nav");
    EXPECT_EQ(recorder.events[1].first, "doc");
    EXPECT_EQ(recorder.events[0].second, recorder.events[1].second);
    EXPECT_TRUE(server.requested.contains("/inner"));

    const PageSnapshot* doc = browser.Document();
    ASSERT_TRUE(doc);
    EXPECT_EQ(toAnsi(browser.LocationURL()), url);
    ASSERT_TRUE(doc->bodyText);
    EXPECT_NE(doc->bodyText->find(u"搜索结果\n"), std::u16string::npos);
    EXPECT_NE(doc->bodyText->find(u"1 2 下一页"), std::u16string::npos);
    ASSERT_EQ(doc->links.size(), 3u);
    EXPECT_EQ(toAnsi(doc->links[0].href), "http://" + server.host().toStdString() + "/url?q=http://a.example/&sa=U");
    EXPECT_EQ(doc->links[0].text, u"第一 结果");
    EXPECT_EQ(toAnsi(doc->links[1].href), "http://" + server.host().toStdString() + "/search?start=100");
    EXPECT_EQ(doc->links[1].text, u"下一页");
    EXPECT_EQ(toAnsi(doc->links[2].href), "http://area.example/");
    EXPECT_FALSE(doc->networkError);

    // A second page reports with the same frame identity.
    browser.Navigate("http://" + server.host().toStdString() + "/search?q=2");
    ASSERT_TRUE(waitFor(done, 2));
    ASSERT_EQ(recorder.events.size(), 4u);
    EXPECT_EQ(recorder.events[2].second, recorder.events[0].second);
}

// The engine gets the request line exactly as built: escapes of unreserved bytes stay escapes.
TEST(WebEngineBrowser, RequestReachesTheServerByteForByte)
{
    StaticHttpServer server;
    server.set("/search", {200, "text/html", "<body>ok</body>", {}});
    QWebEngineProfile profile;
    WebEngineBrowser browser(&profile);
    QSignalSpy done(&browser, &WebEngineBrowser::documentComplete);
    const std::string target = "/search?q=e%2Dmail+x%2Ey%5Fz%7E%2A%21%B1%B1&start=0&sa=N";
    for (int i = 0; i < 2; ++i) {
        browser.Navigate("http://" + server.host().toStdString() + target);
        ASSERT_TRUE(waitFor(done, i + 1));
    }
    EXPECT_EQ(server.requested,
              (QList<QByteArray>{QByteArray::fromStdString(target), QByteArray::fromStdString(target)}));
    EXPECT_EQ(*browser.Document()->bodyText, u"ok");
}

TEST(WebEngineBrowser, HttpErrorStatusIsAPageButARefusedConnectionIsAFailure)
{
    StaticHttpServer server;
    server.set("/sorry",
               {503, "text/html; charset=GBK", QByteArray::fromStdString(toAnsi(u"<body>Google很抱歉...</body>")), {}});
    QWebEngineProfile profile;
    WebEngineBrowser browser(&profile);
    QSignalSpy done(&browser, &WebEngineBrowser::documentComplete);
    browser.Navigate("http://" + server.host().toStdString() + "/sorry");
    ASSERT_TRUE(waitFor(done, 1));
    ASSERT_TRUE(browser.Document()->bodyText);
    EXPECT_EQ(*browser.Document()->bodyText, u"Google很抱歉...");
    EXPECT_FALSE(browser.Document()->networkError);

    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 closedPort = closed.serverPort();
    closed.close();
    browser.Navigate("http://127.0.0.1:" + std::to_string(closedPort) + "/search?q=x");
    ASSERT_TRUE(waitFor(done, 2));
    ASSERT_TRUE(browser.Document()->networkError);
    EXPECT_NE(browser.Document()->networkError->find("ERR_CONNECTION_REFUSED"), std::string::npos)
        << *browser.Document()->networkError;
}

TEST(WebEngineBrowser, PagesCannotNavigateTheBrowserAway)
{
    StaticHttpServer server;
    server.set("/a", {200, "text/html", "<body>A<script>location.href='/b';</script></body>", {}});
    server.set("/r", {302, "text/html", "", "Location: /c\r\n"});
    server.set(
        "/c", {200, "text/html", "<head><meta http-equiv=\"refresh\" content=\"0; url=/b\"></head><body>C</body>", {}});
    server.set("/b", {200, "text/html", "<body>B</body>", {}});
    QWebEngineProfile profile;
    WebEngineBrowser browser(&profile);
    QSignalSpy done(&browser, &WebEngineBrowser::documentComplete);
    browser.Navigate("http://" + server.host().toStdString() + "/a");
    ASSERT_TRUE(waitFor(done, 1));
    done.wait(1000);
    EXPECT_EQ(done.count(), 1);
    EXPECT_FALSE(server.requested.contains("/b"));
    EXPECT_EQ(*browser.Document()->bodyText, u"A");

    // A server's redirect is followed; the landing page's refresh is not.
    browser.Navigate("http://" + server.host().toStdString() + "/r");
    ASSERT_TRUE(waitFor(done, 2));
    done.wait(1000);
    EXPECT_EQ(*browser.Document()->bodyText, u"C");
    EXPECT_FALSE(server.requested.contains("/b"));
}

struct RealPage {
    const char* file;
    size_t rows;
    std::string firstTarget;
};

class RealPages : public testing::TestWithParam<RealPage> {};

// Saved result pages of the engine, served from 127.0.0.1 under the search path.
TEST_P(RealPages, ListEveryRedirectTargetOncePerPage)
{
    const std::filesystem::path file = std::filesystem::path(QUEMBRY_REALPAGES) / GetParam().file;
    if (!std::filesystem::exists(file))
        GTEST_SKIP() << "no saved pages at " << file;
    StaticHttpServer server;
    server.set("/search", {200, "text/html", QByteArray::fromStdString(test::readBytes(file)), {}});
    QWebEngineProfile profile;
    WebEngineBrowser browser(&profile);
    QSignalSpy done(&browser, &WebEngineBrowser::documentComplete);
    browser.Navigate("http://" + server.host().toStdString() + "/search?q=x&start=0&cl=3");
    ASSERT_TRUE(waitFor(done, 1));
    done.wait(500); // a page's own script may try to go elsewhere
    EXPECT_EQ(done.count(), 1);

    std::vector<std::string> pageLinks;
    std::vector<std::string> targets;
    ExtractResultLinks(browser.LocationURL(), *browser.Document(), RedirectPrefix(server.host().toStdString()),
                       pageLinks, [&](const std::string& target, const std::string&) { targets.push_back(target); });
    EXPECT_EQ(targets.size(), GetParam().rows);
    ASSERT_FALSE(targets.empty());
    EXPECT_EQ(targets.front(), GetParam().firstTarget);
    EXPECT_EQ(pageLinks, targets);
    ASSERT_TRUE(browser.Document()->bodyText);
    EXPECT_EQ(browser.Document()->bodyText->find(u"下一页"), std::u16string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Saved, RealPages,
    testing::Values(RealPage{"coffee-nojs.html", 22, "https://en.wikipedia.org/wiki/Coffee"},
                    RealPage{"google100-nojs.html", 109, "https://www.google.com/"},
                    RealPage{"no-results-nojs.html", 2,
                             "https://support.google.com/websearch%3Fp%3Dws_settings_location%26hl%3Den"},
                    RealPage{"simpsons.html", 32, "https://www.simpsonsworld.com/"}),
    [](const testing::TestParamInfo<RealPage>& info) {
        std::string name = info.param.file;
        return name.substr(0, name.find_first_of("-."));
    });

} // namespace

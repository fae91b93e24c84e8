/*
 * Loads pages from a local HTTP server in a real Qt WebEngine browser and checks the frame events,
 * the snapshot of text and links, the network error and the server's own list of requests. A
 * typical test sets the server's answers, builds a profile and a browser, puts a QSignalSpy on
 * documentComplete, navigates, and waits in waitFor before it reads Document(). The spy keeps
 * counting through a test, so the second load waits for a count of 2. The last tests pass saved
 * result pages on through readResultPage and ListNewRows and compare the rows with expected ones.
 */
#include "browser/redirectresolver.h"
#include "browser/webbrowser.h"
#include "core/codepage.h"
#include "httpserver.h"
#include "qtwait.h"
#include "search/linkextract.h"
#include "search/pageprofile.h"
#include "search/resultpage.h"
#include "testutil.h"

#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>

#include <gtest/gtest.h>

#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace quembry;
using quembry::test::StaticHttpServer;
namespace test = quembry::test;

namespace {

// Both kinds of event go into one list, so a test can check their order as well as their number.
// The URL is dropped; the frame is kept to compare identities between events.
struct Recorder final : BrowserEvents {
    std::vector<std::pair<std::string, FrameRef>> events;
    void NavigateComplete2(const FrameRef& f, const std::u16string&) override { events.push_back({"nav", f}); }
    void DocumentComplete(const FrameRef& f, const std::u16string&) override { events.push_back({"doc", f}); }
};

// Waits for the spy's total to reach count, not for count further signals, and returns at once if
// it is there already. spy.wait runs the event loop, without which the page could not load. Each
// turn counts as 50 ms even if a signal ends it early, so ms is an upper limit rather than an
// exact time.
bool waitFor(QSignalSpy& spy, int count, int ms = 30000)
{
    for (int waited = 0; spy.count() < count && waited < ms; waited += 50)
        spy.wait(50);
    return spy.count() >= count;
}

TEST(WebEngineBrowser, ReportsTheTopFrameOnceAndSnapshotsTheDocument)
{
    StaticHttpServer server;
    // toAnsi turns the text into the code page's bytes, and both the header and the meta tag
    // declare GBK. The comparisons with UTF-16 literals below therefore cover the browser's
    // decoding too.
    const QByteArray page = QByteArray::fromStdString(
        toAnsi(u"<html><head><meta charset=\"gbk\"></head><body><p>搜索结果</p>"
               u"<a href=\"/url?q=http://a.example/&amp;sa=U\">第一 结果</a>"
               u"<div>1 2 <a href=\"/search?start=100\">下一页</a></div>"
               u"<iframe src=\"/inner\"></iframe>"
               u"<map name=\"m\"><area href=\"http://area.example/\" shape=\"rect\" coords=\"0,0,1,1\"></map>"
               u"</body></html>"));
    server.set("/search", {200, "text/html; charset=GBK", page, {}});
    server.set("/inner", {200, "text/html", "<html><body><a href=\"/x\">inner link</a></body></html>", {}});

    // The profile is declared before the browser so that it is destroyed after it; Qt WebEngine
    // requires a profile to outlive its pages.
    QWebEngineProfile profile;
    WebEngineBrowser browser(&profile);
    Recorder recorder;
    browser.setEvents(&recorder);
    // Before the first navigation there is no address and Document() is null, so a caller has to
    // test the pointer.
    EXPECT_TRUE(browser.LocationURL().empty());
    EXPECT_EQ(browser.Document(), nullptr);

    QSignalSpy done(&browser, &WebEngineBrowser::documentComplete);
    const std::string url = "http://" + server.host().toStdString() + "/search?q=%B1%B1&start=0&cl=3";
    browser.Navigate(url);
    ASSERT_TRUE(waitFor(done, 1));
    done.wait(500); // nothing more arrives for the inner frame
    // One "nav" and one "doc" for the top frame make 2; events for the inner frame would make the
    // list longer. ASSERT stops the test here because the elements are indexed next.
    ASSERT_EQ(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events[0].first, "nav");
    EXPECT_EQ(recorder.events[1].first, "doc");
    EXPECT_EQ(recorder.events[0].second, recorder.events[1].second);
    // Shows that the inner frame really was fetched, so the missing events are not just the result
    // of a frame that never loaded.
    EXPECT_TRUE(server.requested.contains("/inner"));

    const PageSnapshot* doc = browser.Document();
    ASSERT_TRUE(doc);
    EXPECT_EQ(toAnsi(browser.LocationURL()), url);
    ASSERT_TRUE(doc->bodyText);
    // The paragraph is a block and ends its line with a newline, while the link inside the div is
    // inline and stays on the line of "1 2".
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
    // %2D, %2E, %5F and %7E stand for "-", ".", "_" and "~", which a URL normaliser may write out
    // plainly. %B1%B1 is not valid UTF-8, so decoding and encoding it again as text could change
    // it as well.
    const std::string target = "/search?q=e%2Dmail+x%2Ey%5Fz%7E%2A%21%B1%B1&start=0&sa=N";
    // The same address is loaded twice, and the list below must hold it twice: the second load has
    // to reach the server rather than be answered from a cache.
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
    // The status is an error but the answer has a body, so it must be read like another page: text
    // present, networkError empty.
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

    // Listening and closing again yields a local port that refuses connections. The number is read
    // before close(), because serverPort() gives 0 once the server no longer listens.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 closedPort = closed.serverPort();
    closed.close();
    browser.Navigate("http://127.0.0.1:" + std::to_string(closedPort) + "/search?q=x");
    // A failed load must raise documentComplete as well; otherwise a caller waiting for the signal
    // would get no answer for a refused connection.
    ASSERT_TRUE(waitFor(done, 2));
    ASSERT_TRUE(browser.Document()->networkError);
    EXPECT_NE(browser.Document()->networkError->find("ERR_CONNECTION_REFUSED"), std::string::npos)
        << *browser.Document()->networkError;
}

// Between runs the user may follow a link in the pane (an engine's "agree"); that page is no
// document of a run and raises no events.
TEST(WebEngineBrowser, BetweenRunsTheUserMayFollowLinksWithoutEvents)
{
    StaticHttpServer server;
    server.set("/a", {200, "text/html", "<body>A <a id=\"go\" href=\"/b\">agree</a></body>", {}});
    server.set("/b", {200, "text/html", "<body>B</body>", {}});
    server.set("/c", {200, "text/html", "<body>C</body>", {}});
    QWebEngineProfile profile;
    WebEngineBrowser browser(&profile);
    Recorder recorder;
    browser.setEvents(&recorder);
    QSignalSpy done(&browser, &WebEngineBrowser::documentComplete);
    const std::string base = "http://" + server.host().toStdString();
    browser.Navigate(base + "/a");
    ASSERT_TRUE(waitFor(done, 1));
    // The click runs in the application world, which shares the page's DOM but not its script
    // variables. The wait ends early if a document completes, and otherwise gives the click 1.5 s
    // to cause a request.
    const auto clickAgree = [&] {
        browser.page()->runJavaScript(QStringLiteral("document.getElementById('go').click()"),
                                      QWebEngineScript::ApplicationWorld);
        done.wait(1500);
    };

    clickAgree(); // during a run: refused
    EXPECT_FALSE(server.requested.contains("/b"));
    browser.setUserBrowsing(true);
    clickAgree();
    EXPECT_TRUE(server.requested.contains("/b"));
    // The 2 events are those of /a. The pane has moved on to /b, yet Document() still holds the
    // snapshot of /a, whose text is "A agree".
    EXPECT_EQ(recorder.events.size(), 2u);
    EXPECT_EQ(*browser.Document()->bodyText, u"A agree");

    // Back in run mode, /c adds its own two events, making 4. An event raised for /b would have
    // made the total larger.
    browser.setUserBrowsing(false);
    browser.Navigate(base + "/c");
    ASSERT_TRUE(waitFor(done, 2));
    EXPECT_EQ(recorder.events.size(), 4u);
    EXPECT_EQ(*browser.Document()->bodyText, u"C");
}

TEST(WebEngineBrowser, PagesCannotNavigateTheBrowserAway)
{
    StaticHttpServer server;
    server.set("/a", {200, "text/html", "<body>A<script>location.href='/b';</script></body>", {}});
    // The last field holds raw header lines, so the text brings its own line ending.
    server.set("/r", {302, "text/html", "", "Location: /c\r\n"});
    server.set(
        "/c", {200, "text/html", "<head><meta http-equiv=\"refresh\" content=\"0; url=/b\"></head><body>C</body>", {}});
    server.set("/b", {200, "text/html", "<body>B</body>", {}});
    QWebEngineProfile profile;
    WebEngineBrowser browser(&profile);
    QSignalSpy done(&browser, &WebEngineBrowser::documentComplete);
    browser.Navigate("http://" + server.host().toStdString() + "/a");
    ASSERT_TRUE(waitFor(done, 1));
    // The script's navigation would start around the time the page completes. Without this wait
    // the checks that /b was not requested could pass too early to mean anything.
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

// A result page's script may open windows and show script boxes: no window opens and no request
// goes out for one, window.open gets null, the boxes are answered at once (no, nothing) instead
// of waiting for someone to close them, and the page is read as it is.
TEST(WebEngineBrowser, PagesOpenNoWindowsAndScriptBoxesDoNotWait)
{
    StaticHttpServer server;
    // The page writes its findings into its own text. Three null results from window.open give
    // "n", a confirm answered no gives "N" and a prompt answered with null gives "-". Between the
    // leading "A" and the link's "p" that makes "AnN-p". An alert that waited for a person would
    // hold up the script and so the load.
    server.set("/a", {200,
                      "text/html",
                      "<body>A<script>var w = [];"
                      "for (var i = 0; i < 3; i++) w.push(window.open('/popup' + i, '_blank'));"
                      "alert('x');"
                      "document.write(w.every(function (x) { return x === null; }) ? 'n' : 'w');"
                      "document.write(confirm('y') ? 'Y' : 'N');"
                      "document.write(prompt('z', 'd') === null ? '-' : '+');</script>"
                      "<a id=\"pop\" href=\"/popup9\" target=\"_blank\">p</a></body>",
                      {}});
    // The popup paths are served too, so a window that did open would load a real page and leave
    // its path in server.requested.
    for (const char* path : {"/popup0", "/popup1", "/popup2", "/popup9"})
        server.set(path, {200, "text/html", "<body>P</body>", {}});
    QWebEngineProfile profile;
    WebEngineBrowser browser(&profile);
    browser.setScriptsEnabled(true);
    QSignalSpy done(&browser, &WebEngineBrowser::documentComplete);
    browser.Navigate("http://" + server.host().toStdString() + "/a");
    ASSERT_TRUE(waitFor(done, 1));
    // A click on a link with target="_blank" is another way to open a window, besides window.open,
    // and must be refused too. It is made after the load, so the done count has to stay at 1.
    browser.page()->runJavaScript(QStringLiteral("document.getElementById('pop').click()"),
                                  QWebEngineScript::ApplicationWorld);
    done.wait(1500);
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(server.requested, QList<QByteArray>{"/a"});
    EXPECT_EQ(*browser.Document()->bodyText, u"AnN-p");
}

// A page that opens windows on every load leaves nothing behind for them: a refused window.open
// used to keep about 3.5 kB in this process, so a run over such pages grew page by page.
TEST(WebEngineBrowser, PagesThatOpenWindowsOnEveryLoadDoNotGrowTheHeap)
{
#if !defined(__GLIBC__)
    // mallinfo2 belongs to glibc, so with another C library there is no figure to compare.
    GTEST_SKIP() << "the heap in use is glibc's count";
#else
    StaticHttpServer server;
    server.set("/a", {200,
                      "text/html",
                      "<body>A<script>for (var i = 0; i < 50; i++) window.open('/popup', '_blank');</script></body>",
                      {}});
    QWebEngineProfile profile;
    WebEngineBrowser browser(&profile);
    browser.setScriptsEnabled(true);
    QSignalSpy done(&browser, &WebEngineBrowser::documentComplete);
    // uordblks counts the bytes in use in ordinary heap blocks and hblkhd those in blocks mapped
    // on their own. Large allocations take the second route, so the sum is needed to see both.
    const auto heapInUse = [] {
        const struct mallinfo2 m = mallinfo2();
        return static_cast<long>(m.uordblks + m.hblkhd);
    };
    // The baseline is taken after the 10th load (i == 9), when one-time allocations such as caches
    // have mostly been made. The other 40 loads open 50 windows each, 2,000 in all; at 3.5 kB each
    // that would be about 7 MB, well over the limit of 2 MiB.
    long warm = 0;
    for (int i = 0; i < 50; ++i) {
        browser.Navigate("http://" + server.host().toStdString() + "/a");
        ASSERT_TRUE(waitFor(done, i + 1));
        if (i == 9)
            warm = heapInUse();
    }
    // 2,000 refused windows over the last 40 pages kept about 7 MB; a page's own traces are a
    // few kB.
    EXPECT_LT(heapInUse() - warm, 2L << 20);
    EXPECT_FALSE(server.requested.contains("/popup"));
    EXPECT_EQ(*browser.Document()->bodyText, u"A");
#endif
}

// An engine's redirect is asked once and read, never followed: its Location, its meta refresh or
// its location.replace(...) names the target, and the target itself is never requested.
TEST(RedirectResolver, ReadsTheAnswerWithoutFollowingIt)
{
    StaticHttpServer server;
    const QByteArray base = "http://" + server.host();
    server.set("/located", {302, "text/html", "", "Location: " + base + "/target-a?x=1\r\n"});
    // Three things have to be undone here: the quotes around the URL are dropped, &amp; becomes &,
    // and the path is resolved against the server's address.
    server.set("/refresh", {200,
                            "text/html",
                            "<html><head><meta http-equiv=\"refresh\" content=\"0;URL='/target-b?y=1&amp;z=2'\">"
                            "</head><body></body></html>",
                            {}});
    server.set("/scripted", {200,
                             "text/html",
                             "<html><body><script>window.location.replace(\"http:\\/\\/c.example\\/p\")</script>"
                             "</body></html>",
                             {}});
    server.set("/plain", {200, "text/html", "<html><body>nothing</body></html>", {}});
    QWebEngineProfile profile;
    WebEngineRedirectResolver resolver(&profile);
    // The outer optional says whether the callback has run, the inner one whether a target was
    // found. For /plain the callback runs with no target. A timeout would return nullopt as well,
    // so it is the EXPECT on waitUntil that tells the two apart.
    const auto ask = [&](const QByteArray& path) {
        std::optional<std::optional<std::string>> answer;
        resolver.resolve((base + path).toStdString(), [&](std::optional<std::string> target) { answer = target; });
        EXPECT_TRUE(test::waitUntil([&] { return answer.has_value(); }, 15000)) << path.toStdString();
        return answer.value_or(std::nullopt);
    };
    EXPECT_EQ(ask("/located"), (base + "/target-a?x=1").toStdString());
    EXPECT_EQ(ask("/refresh"), (base + "/target-b?y=1&z=2").toStdString());
    EXPECT_EQ(ask("/scripted"), "http://c.example/p");
    EXPECT_EQ(ask("/plain"), std::nullopt);
    // The condition is never true, so this simply runs the event loop for 300 ms and gives a
    // followed redirect time to reach the server.
    test::waitUntil([] { return false; }, 300);
    for (const QByteArray& target : server.requested)
        EXPECT_FALSE(target.startsWith("/target")) << target.toStdString();
    // Four calls of ask and four requests: each address was fetched once.
    EXPECT_EQ(server.requested.size(), 4);
}

// A saved page with the number of distinct targets it must list and the first of them in page
// order.
struct RealPage {
    const char* file;
    size_t rows;
    std::string firstTarget;
};

class RealPages : public testing::TestWithParam<RealPage> {};

// Saved result pages of the engine, served from 127.0.0.1 under the search path.
TEST_P(RealPages, ListEveryRedirectTargetOncePerPage)
{
    // The folder comes from a macro set by the build. A missing page skips the test instead of
    // failing it, so the suite also runs without the saved pages.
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

    const ProfileSet profiles;
    const PageProfile& classic = *profiles.find("classic");
    const PageVerdict verdict =
        readResultPage(classic, *browser.Document(), QueryUrls(server.host().toStdString(), classic.query));
    EXPECT_FALSE(verdict.next);
    EXPECT_FALSE(verdict.block);
    // pageLinks starts empty and collects the targets listed so far, while the callback runs for
    // each row that is new. That is why both lists must be equal at the end; a target repeated on
    // the page appears once in each.
    std::vector<std::string> pageLinks;
    std::vector<std::string> targets;
    ListNewRows(verdict.rows, pageLinks, [&](const ResultRow& row) { targets.push_back(row.target); });
    EXPECT_EQ(targets.size(), GetParam().rows);
    // front() on an empty vector is undefined, so the test stops here if nothing was listed.
    ASSERT_FALSE(targets.empty());
    EXPECT_EQ(targets.front(), GetParam().firstTarget);
    EXPECT_EQ(pageLinks, targets);
    ASSERT_TRUE(browser.Document()->bodyText);
    // The page's text has no next-page link of this wording, which fits the verdict's next being
    // false.
    EXPECT_EQ(browser.Document()->bodyText->find(u"下一页"), std::u16string::npos);
}

// The target of the no-results page keeps its escapes (%3F, %3D, %26), so targets are compared as
// they stand in the link, without decoding.
INSTANTIATE_TEST_SUITE_P(
    Saved, RealPages,
    testing::Values(RealPage{"coffee-nojs.html", 22, "https://en.wikipedia.org/wiki/Coffee"},
                    RealPage{"google100-nojs.html", 109, "https://www.google.com/"},
                    RealPage{"no-results-nojs.html", 2,
                             "https://support.google.com/websearch%3Fp%3Dws_settings_location%26hl%3Den"},
                    RealPage{"simpsons.html", 32, "https://www.simpsonsworld.com/"}),
    [](const testing::TestParamInfo<RealPage>& info) {
        // Google Test wants unique names of letters, digits and underscores. Cutting at the first
        // "-" or "." gives "coffee" for "coffee-nojs.html" and "no" for "no-results-nojs.html"; a
        // new page has to differ in that first part.
        std::string name = info.param.file;
        return name.substr(0, name.find_first_of("-."));
    });

// A saved page, the profile to read it with and the address to serve it under. The defaults at the
// end let an entry name just the first three fields.
struct SerpPage {
    const char* file;
    const char* profile;
    const char* path;                   // where the test server serves it
    const char* query = "?q=x&start=0"; // the address's query
    // Chooses the folders for the page and its expected results, and nothing else; the rules come
    // from profile.
    bool chinese = false;               // one of the Chinese engines' pages (serp-pages-cn)
};

class TodaysPages : public testing::TestWithParam<SerpPage> {};

// Saved pages of today's engines, read by the real browser under their profile, give the rows and
// verdicts that the rules give (derived without the program: data/serp/derive.py).
TEST_P(TodaysPages, GiveTheRowsAndVerdictsOfTheirRules)
{
    const std::filesystem::path page =
        std::filesystem::path(GetParam().chinese ? QUEMBRY_SERP_CN_PAGES : QUEMBRY_SERP_PAGES) / GetParam().file;
    if (!std::filesystem::exists(page))
        GTEST_SKIP() << "no saved pages at " << page;
    // Taking 5 characters off the name removes ".html", so "bing-2026-en.html" has its results in
    // "bing-2026-en.tsv". File names in the list must therefore end in ".html".
    std::string expectedText =
        test::readBytes(std::filesystem::path(GetParam().chinese ? QUEMBRY_SERP_CN_EXPECTED : QUEMBRY_SERP_EXPECTED) /
                        (std::string(GetParam().file, std::strlen(GetParam().file) - 5) + ".tsv"));
    std::vector<std::string> expectedLines;
    // A line counts once its newline is found, so the last line of the file needs one too or it is
    // left out.
    for (size_t start = 0, end; (end = expectedText.find('\n', start)) != std::string::npos; start = end + 1)
        expectedLines.push_back(expectedText.substr(start, end - start));
    // The first two lines hold the next and block verdicts and are indexed below; rows start at
    // the third.
    ASSERT_GE(expectedLines.size(), 2u);

    StaticHttpServer server;
    server.set(GetParam().path,
               {200, "text/html; charset=UTF-8", QByteArray::fromStdString(test::readBytes(page)), {}});
    const ProfileSet profiles;
    const PageProfile& profile = *profiles.find(GetParam().profile);
    QueryUrls query(server.host().toStdString(), profile.query);
    QWebEngineProfile webProfile;
    WebEngineBrowser browser(&webProfile);
    // The page queries and the script setting come from the profile and are set before Navigate,
    // so that they hold for the load itself.
    browser.setPageQueries(pageQueries(profile));
    browser.setScriptsEnabled(profile.scripts);
    QSignalSpy done(&browser, &WebEngineBrowser::documentComplete);
    browser.Navigate("http://" + server.host().toStdString() + GetParam().path + GetParam().query);
    ASSERT_TRUE(waitFor(done, 1));

    PageVerdict verdict = readResultPage(profile, *browser.Document(), query);
    // Marks the rows whose target is still a redirect, so that they compare as "target, tab,
    // title, tab, redirect". It has to happen before ListNewRows, because the callback copies the
    // title from there.
    for (const size_t i : verdict.redirects)
        verdict.rows[i].title += "\tredirect";
    std::vector<std::string> pageLinks;
    std::vector<std::string> rows;
    ListNewRows(verdict.rows, pageLinks, [&](const ResultRow& row) { rows.push_back(row.target + "\t" + row.title); });
    // The verdict is written in the form of the expected line, "next", a tab, then 1 or 0, so a
    // mismatch prints both readably.
    EXPECT_EQ(expectedLines[0], std::string("next\t") + (verdict.next ? "1" : "0"));
    EXPECT_EQ(expectedLines[1], std::string("block\t") + (verdict.block ? "1" : "0"));
    std::vector<std::string> expectedRows;
    for (size_t i = 2; i < expectedLines.size(); ++i)
        expectedRows.push_back(expectedLines[i]);
    EXPECT_EQ(rows, expectedRows);
    EXPECT_FALSE(verdict.consent);
    // The suggested searches, in page order; a page without them has no .related file.
    const auto relatedFile =
        std::filesystem::path(GetParam().chinese ? QUEMBRY_SERP_CN_EXPECTED : QUEMBRY_SERP_EXPECTED) /
        (std::string(GetParam().file, std::strlen(GetParam().file) - 5) + ".related");
    std::vector<std::string> related;
    // Without the file the list stays empty, so the comparison below also requires that no
    // suggested searches were read from such a page.
    if (std::filesystem::exists(relatedFile)) {
        const std::string text = test::readBytes(relatedFile);
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            related.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(verdict.related, related);
}

// Each path and query resembles the engine's own address. The last entry uses the "bing" profile
// with chinese set to true, because its page is stored in that folder.
INSTANTIATE_TEST_SUITE_P(
    Saved, TodaysPages,
    testing::Values(SerpPage{"google-2023-en-matrix.html", "google", "/search"},
                    SerpPage{"google-2023-de-bonn.html", "google", "/search"},
                    SerpPage{"google-2023-pl-matejko.html", "google", "/search"},
                    SerpPage{"google-2024-en-president.html", "google", "/search"},
                    SerpPage{"google-2024-sv-nojs-matkasse.html", "google", "/search"},
                    SerpPage{"google-sorry-2020.html", "google", "/sorry/index"},
                    SerpPage{"google-sorry-2026.html", "google", "/sorry/index"},
                    SerpPage{"bing-2022-en-intel.html", "bing", "/search"},
                    SerpPage{"bing-2026-en.html", "bing", "/search"},
                    SerpPage{"bing-challenge-2026.html", "bing", "/search"},
                    SerpPage{"baidu-2026-mcp.html", "baidu", "/s", "?wd=x&pn=0&rn=50&ie=utf-8", true},
                    SerpPage{"sogou-2026-mcp.html", "sogou", "/web", "?query=x&page=1&ie=utf8", true},
                    SerpPage{"so360-2026-mcp.html", "so360", "/s", "?q=x&pn=1", true},
                    SerpPage{"bingcn-2026-en-mcp.html", "bingcn", "/search", "?q=x&first=1&ensearch=0", true},
                    SerpPage{"bing-ck-sample.html", "bing", "/search", "?q=x&first=1", true}),
    [](const testing::TestParamInfo<SerpPage>& info) {
        std::string name = info.param.file;
        // The whole name up to the first "." is kept here, since several pages share their first
        // word. "google-2023-en-matrix.html" becomes "google_2023_en_matrix", as Google Test does
        // not accept "-" in a name.
        name = name.substr(0, name.find('.'));
        for (char& c : name)
            if (c == '-')
                c = '_';
        return name;
    });

} // namespace

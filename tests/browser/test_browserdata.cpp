#include "browser/browserdata.h"
#include "cleaner/tdelform.h"
#include "httpserver.h"
#include "testutil.h"
#include "ui/boxes.h"

#include <QNetworkCookie>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWebEngineCookieStore>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace quembry;
using quembry::test::StaticHttpServer;
using quembry::test::TempDir;

namespace {

// Polls every 50 ms while the Qt event loop runs, so signals and network answers arrive during the
// wait. The condition is asked once more at the end and decides the result, so one that turns true
// in the last interval still counts.
bool waitUntil(const std::function<bool()>& done, int ms = 30000)
{
    for (int waited = 0; !done() && waited < ms; waited += 50)
        QTest::qWait(50);
    return done();
}

bool load(QWebEnginePage& page, const QUrl& url, int ms = 30000)
{
    QSignalSpy finished(&page, &QWebEnginePage::loadFinished);
    page.load(url);
    return waitUntil([&] { return finished.count() > 0; }, ms) && finished.takeFirst().at(0).toBool();
}

// Qt WebEngine empties its HTTP cache in the background and tells nobody when it is done; a load
// that starts meanwhile may never finish. Such a load is stopped and asked again.
bool loadWhileTheCacheEmpties(QWebEnginePage& page, const QUrl& url)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (load(page, url, 5000))
            return true;
        page.triggerAction(QWebEnginePage::Stop);
        QTest::qWait(200);
    }
    return false;
}

qsizetype requestsFor(const StaticHttpServer& server, const QByteArray& path)
{
    return std::count(server.requested.begin(), server.requested.end(), path);
}

// The real browser: a page sets a cookie, lands in the disk cache and in the history; one click
// empties the cache and the history and keeps the cookie.
TEST(WebEngineBrowserData, ClickEmptiesHttpCacheAndHistoryAndKeepsCookies)
{
    boxes::Answerer noBoxes = [](const boxes::Request& r) -> QVariant {
        ADD_FAILURE() << "box shown: " << r.text.toStdString();
        return {};
    };
    boxes::setAnswerer(noBoxes);
    StaticHttpServer server;
    server.set("/cached", {200, "text/html", "<html><body>cached</body></html>",
                           "Set-Cookie: visit=1; Max-Age=3600; Path=/\r\nCache-Control: max-age=3600\r\n"});
    server.set("/other", {200, "text/html", "<html><body>other</body></html>", "Cache-Control: no-store\r\n"});
    const QUrl cached(QStringLiteral("http://%1/cached").arg(QString::fromLatin1(server.host())));
    const QUrl other(QStringLiteral("http://%1/other").arg(QString::fromLatin1(server.host())));

    TempDir dir;
    QWebEngineProfile profile(QStringLiteral("cleaner-test"));
    profile.setPersistentStoragePath(QString::fromStdString((dir / "web").string()));
    profile.setCachePath(QString::fromStdString((dir / "cache").string()));
    ASSERT_EQ(profile.httpCacheType(), QWebEngineProfile::DiskHttpCache);
    // The cookie goes back to the server with every later request while it is kept.
    const auto lastRequestHadTheCookie = [&] { return server.heads.last().contains("\r\nCookie: visit=1"); };
    {
        QWebEnginePage page(&profile);
        WebEngineBrowserData data(&profile);
        data.addPage(&page);

        ASSERT_TRUE(load(page, cached));
        ASSERT_TRUE(load(page, other));
        ASSERT_TRUE(load(page, cached));
        ASSERT_EQ(requestsFor(server, "/cached"), 1) << "the second load came from the cache";
        EXPECT_EQ(page.history()->count(), 3);
        EXPECT_TRUE(profile.visitedLinksContainsUrl(cached));

        Tdelform form(&data);
        form.findChild<QToolButton*>(QStringLiteral("SpeedButton4"))->click();

        EXPECT_EQ(page.history()->count(), 1);
        EXPECT_FALSE(page.history()->canGoBack());
        EXPECT_FALSE(profile.visitedLinksContainsUrl(cached));
        EXPECT_FALSE(profile.visitedLinksContainsUrl(other));

        // The emptied cache sends the next load to the server again.
        // (Loading the address on show would be a reload, which asks the server anyway.)
        ASSERT_TRUE(loadWhileTheCacheEmpties(page, other));
        ASSERT_TRUE(load(page, cached));
        EXPECT_EQ(requestsFor(server, "/cached"), 2);
        EXPECT_TRUE(lastRequestHadTheCookie());

        // The search run's cleaning empties the history and keeps cookie and cache.
        EXPECT_EQ(page.history()->count(), 3);
        static_cast<BrowserDataCleaner&>(data).clearBrowserData();
        EXPECT_EQ(page.history()->count(), 1);
        ASSERT_TRUE(loadWhileTheCacheEmpties(page, other));
        ASSERT_TRUE(load(page, cached));
        EXPECT_EQ(requestsFor(server, "/cached"), 2);
        ASSERT_TRUE(load(page, other));
        EXPECT_TRUE(lastRequestHadTheCookie());
    }
    boxes::setAnswerer(nullptr);
}

// Once the profile is gone there is no history to reach, which the run and the dialog both
// get as an error, and no cache to empty.
TEST(WebEngineBrowserData, WithoutTheProfileTheHistoryIsMissing)
{
    auto* profile = new QWebEngineProfile();
    WebEngineBrowserData data(profile);
    EXPECT_TRUE(data.clearHistory());
    delete profile;
    try {
        (void)data.clearHistory();
        ADD_FAILURE() << "no error";
    } catch (const UrlHistoryMissing& e) {
        EXPECT_STREQ(e.what(), "history object missing");
    }
    EXPECT_THROW(static_cast<BrowserDataCleaner&>(data).clearBrowserData(), UrlHistoryMissing);
    EXPECT_NO_THROW(data.clearCache());
}

} // namespace

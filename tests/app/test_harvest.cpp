#include "app/resultlistmodel.h"
#include "app/tform1.h"
#include "core/codepage.h"
#include "core/collate.h"
#include "enginefixture.h"
#include "files/journal.h"
#include "httpserver.h"
#include "qtwait.h"
#include "search/builtinprofiles.h"
#include "search/connectivity.h"
#include "testutil.h"
#include "ui/boxes.h"
#include "ui/filedialogs.h"
#include "windowfixture.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QSpinBox>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <regex>
#include <sys/resource.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quembry;
using namespace quembry::test;

namespace {

// The front part of every request in the classic form; the escaped keyword, its start offset and a
// last parameter follow. In the expected logs the first request of a run ends in cl=3 and the
// later ones in sa=N, even where a later one opens a new keyword.
const std::string kQuery = "/search?complete=1&hl=zh-CN&lr=lang_zh-CN&num=100&newwindow=1&q=";

// The window's whole run through Qt WebEngine against the demo engine.
class WindowRun : public AnsweredWindow {
protected:
    // Starts an engine and a window run over two keywords, then blocks until the window reports
    // the end, so callers can look at rows, log and files straight away. It returns void because
    // ASSERT_NE needs that.
    void runWith(const QStringList& engineOptions, const QString& profile = QStringLiteral("classic"))
    {
        // The keyword file is GBK with CRLF line ends. The second keyword is 北京 in GBK: it appears
        // as %B1%B1%BE%A9 in classic requests and as 北京 in the saved CSV.
        test::writeBytes(dir / "kw.txt", "mp3 player\r\n\xB1\xB1\xBE\xA9\r\n");
        // The caller's options come after the log option, and the engine is held in a member so
        // that it goes on serving after this helper returns.
        engine = std::make_unique<DemoEngineProcess>(
            QStringList{QStringLiteral("--log"), qStringFromPath(dir / "requests.log")} + engineOptions);
        ASSERT_NE(engine->port(), 0);
        startSearch(engine->host(), profile);
        // Checked before the loop below first turns the event queue, so it needs the run to be
        // still under way when startSearch returns.
        EXPECT_EQ(form->statusText(StatusPanel::Message), QStringLiteral("正在搜索..."));
        auto* cleaner = form->findChild<QToolButton*>(QStringLiteral("SpeedButton11"));
        EXPECT_FALSE(cleaner->isEnabled()) << "清理 waits for the end of the run";
        QElapsedTimer clock;
        clock.start();
        // The window and its page loads work on this thread's event loop, so the wait has to
        // process events instead of sleeping. The 90 second cap turns a run that does not end into
        // a failed check on the next line.
        while (form->statusText(StatusPanel::Message) != QStringLiteral("搜索已经结束！") && clock.elapsed() < 90000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        EXPECT_EQ(form->statusText(StatusPanel::Message), QStringLiteral("搜索已经结束！"));
        EXPECT_TRUE(cleaner->isEnabled());
    }

    std::unique_ptr<DemoEngineProcess> engine;
};

// 2 keywords of 3 pages with 4 results each make 6 requests and 24 rows.
TEST_F(WindowRun, TwoKeywordsOfThreePagesEach)
{
    runWith({QStringLiteral("--pages"), QStringLiteral("3"), QStringLiteral("--results"), QStringLiteral("4"),
             QStringLiteral("--iframe")});
    // The classic form steps by 100 results a page, so three pages start at 0, 100 and 200. A
    // space in the keyword becomes + and each GBK byte a percent escape.
    const std::vector<std::string> expected = {
        kQuery + "mp3+player&start=0&cl=3",     kQuery + "mp3+player&start=100&sa=N",
        kQuery + "mp3+player&start=200&sa=N",   kQuery + "%B1%B1%BE%A9&start=0&sa=N",
        kQuery + "%B1%B1%BE%A9&start=100&sa=N", kQuery + "%B1%B1%BE%A9&start=200&sa=N"};
    // The whole log is compared, so an additional, repeated or reordered request fails here too.
    EXPECT_EQ(lines(readBytes(dir / "requests.log")), expected);

    ResultListModel& rows = form->results();
    ASSERT_EQ(rows.rowCount(), 24);
    int row = 0;
    for (const std::string& keyword : {std::string("mp3 player"), std::string("\xB1\xB1\xBE\xA9")}) {
        // Walks the result numbers of three pages: after 4, 104 and 204 the step is 97, which
        // gives 1 to 4, 101 to 104 and 201 to 204, and 301 ends the loop. That makes 12 numbers a
        // keyword.
        for (int n = 1; n <= 300; n += (n % 100 == 4) ? 97 : 1) {
            // Keeps the row index inside the 24 rows counted above before the model is asked for
            // it.
            ASSERT_LT(row, 24);
            EXPECT_EQ(rows.target(row), demoTarget(keyword, n));
            // The model's titles are UTF-8 while the keyword is held as GBK bytes here, so the
            // keyword is converted before comparing. demoTarget takes the GBK bytes as they are.
            EXPECT_EQ(rows.title(row), "结果 " + std::to_string(n) + "：" + utf8FromAnsi(keyword));
            ++row;
        }
    }
    EXPECT_EQ(form->statusText(StatusPanel::LinkCount), QStringLiteral("24"));
    EXPECT_EQ(form->statusText(StatusPanel::KeywordNumber), QStringLiteral("2"));
    // At the end of a run the start and keyword file buttons are usable again, while SpeedButton3,
    // the one that stops a run, is not.
    EXPECT_TRUE(form->findChild<QToolButton*>(QStringLiteral("SpeedButton2"))->isEnabled());
    EXPECT_FALSE(form->findChild<QToolButton*>(QStringLiteral("SpeedButton3"))->isEnabled());
    EXPECT_TRUE(form->findChild<QToolButton*>(QStringLiteral("SpeedButton4"))->isEnabled());
    // A finished run leaves the index of its last keyword, 1 of 0 and 1, in the second line. The
    // first line is the keyword file's full path and the fifth the engine profile.
    EXPECT_EQ(lines(readBytes(dir / "quembry.ini"), "\r\n"),
              (std::vector<std::string>{(dir / "kw.txt").string(), "1", "qcno", "1", "classic", "no"}));
}

// A whole run in the window saved as CSV reads back in Python's csv module, Chinese intact.
TEST_F(WindowRun, SavedAsCsvReadsBackInPythonsCsvModule)
{
    runWith({QStringLiteral("--pages"), QStringLiteral("1"), QStringLiteral("--results"), QStringLiteral("2")});
    // The save dialog is answered in code: it picks the CSV filter as well as a .csv name. The
    // filter pointer is tested first because a dialog may be opened without one.
    filedialogs::setAnswerer([this](const filedialogs::Options& options) {
        if (options.selectedFilter)
            *options.selectedFilter = QStringLiteral("CSV 文件 (*.csv)");
        return QStringList{qStringFromPath(dir / "rows.csv")};
    });
    form->N5Click();
    QProcess python;
    // With -c, sys.argv[1] is the file's path. The utf-8-sig codec drops the byte order mark,
    // newline='' leaves line ends to the csv module, and r[:5] cuts off the sixth column, the
    // time, which differs from run to run. Writing through stdout.buffer keeps Python's own locale
    // out of the comparison.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import csv, sys\n"
                                 "for r in csv.reader(open(sys.argv[1], encoding='utf-8-sig', newline='')):\n"
                                 "    sys.stdout.buffer.write(('|'.join(r[:5]) + '\\n').encode('utf-8'))\n"),
                  qStringFromPath(dir / "rows.csv")});
    // A machine without Python skips the test, but a Python that starts and then does not finish
    // in time fails it.
    if (!python.waitForStarted(10000))
        GTEST_SKIP() << "no python3";
    ASSERT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    std::string expected = "网址|标题|关键字|页|序号\n";
    // Here the keywords are UTF-8, as in the CSV, so they go through gbk() before demoTarget. The
    // first expected line after the header ends in "结果 1：mp3 player|mp3 player|1|1".
    for (const std::string& keyword : {std::string("mp3 player"), std::string("北京")})
        for (int n : {1, 2})
            expected += demoTarget(gbk(keyword), n) + "|结果 " + std::to_string(n) + "：" + keyword + "|" + keyword +
                        "|1|" + std::to_string(n) + "\n";
    EXPECT_EQ(python.readAllStandardOutput().toStdString(), expected);
}

// The parameter is both the profile chosen in the window and the form in which the demo engine
// writes its pages, so the two must use the same names.
class WindowEngineRuns : public WindowRun, public testing::WithParamInterface<const char*> {};

// Each engine chosen in the window reads the demo engine's pages of that form.
TEST_P(WindowEngineRuns, ListEveryRow)
{
    runWith({QStringLiteral("--pages"), QStringLiteral("2"), QStringLiteral("--results"), QStringLiteral("3"),
             QStringLiteral("--form"), QString::fromLatin1(GetParam())},
            QString::fromLatin1(GetParam()));
    ResultListModel& rows = form->results();
    // 2 keywords of 2 pages with 3 results each.
    ASSERT_EQ(rows.rowCount(), 12);
    // The classic form numbers results by the offset (hundreds), today's forms page after page.
    const std::vector<int> numbers = GetParam() == std::string("classic") ? std::vector<int>{1, 2, 3, 101, 102, 103}
                                                                          : std::vector<int>{1, 2, 3, 4, 5, 6};
    int row = 0;
    for (const std::string& keyword : {std::string("mp3 player"), std::string("\xB1\xB1\xBE\xA9")}) {
        for (const int n : numbers) {
            EXPECT_EQ(rows.target(row), demoTarget(keyword, n));
            EXPECT_EQ(rows.title(row), "结果 " + std::to_string(n) + "：" + utf8FromAnsi(keyword));
            ++row;
        }
    }
    // The fifth line of quembry.ini has to name the profile the run used.
    EXPECT_EQ(lines(readBytes(dir / "quembry.ini"), "\r\n")[4], GetParam());
    // Looks at the last message box only: a run may have shown boxes, but must not have ended on
    // an error.
    EXPECT_TRUE(shown.empty() || shown.back().kind != boxes::Kind::Error);
}

// The parameter itself serves as the test's name, which works because gtest accepts names made of
// letters and digits and these are all different.
INSTANTIATE_TEST_SUITE_P(Engines, WindowEngineRuns,
                         testing::Values("classic", "google", "bing", "baidu", "sogou", "so360", "bingcn"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A Bing page whose titles hold what GBK lacks: the list, the CSV save and harvest's CSV keep
// every character; the text save writes the addresses as it always has.
class UnicodeTitles : public WindowRun {
protected:
    // Builds a result link that hides its target in the u parameter as "a1" plus unpadded
    // base64url. The first target, 17 bytes long, encodes to 24 characters, of which the closing =
    // is left out. The ampersands are written as &amp; because the text goes into an HTML
    // attribute.
    static QByteArray bingLink(const char* target)
    {
        return "https://www.bing.com/ck/a?!&amp;&amp;p=0&amp;u=a1" +
               QByteArray(target).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) +
               "&amp;ntb=1";
    }
    // The base class sets up first, then the page and the keyword file are put in place before the
    // test creates its window. The page holds two results and no link to a next page.
    void SetUp() override
    {
        WindowRun::SetUp();
        server.set("/search", {200,
                               "text/html; charset=UTF-8",
                               "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>x</title></head><body>"
                               "<ol id=\"b_results\"><li class=\"b_algo\"><h2><a href=\"" +
                                   bingLink("http://a.example/") + "\">" + QByteArray(kTitle) +
                                   "</a></h2></li><li class=\"b_algo\"><h2><a href=\"" +
                                   bingLink("http://b.example/\xE5\x8C\x97") +
                                   "\">\xE5\x8C\x97\xE4\xBA\xAC</a></h2></li></ol></body></html>",
                               {}});
        test::writeBytes(dir / "kw.txt", "kw\r\n");
    }

    // The literal is cut in two after \x9F because a hex escape takes in every hex digit that
    // follows: joined, the letter e would become part of the escape.
    static constexpr const char* kTitle = "Stra\xC3\x9F"
                                          "e \xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xF0\x9F\x98\x80 caf\xC3\xA9";
    // Answers from the event loop of the test's own thread, so any wait for a client must keep
    // that loop running.
    StaticHttpServer server;
};

// Takes one page through the window's list, its CSV save, its text save and the command line. It
// builds the window itself because runWith would start a demo engine instead of the static page.
TEST_F(UnicodeTitles, StayWholeInTheListTheCsvAndHarvestsCsv)
{
    // Appending an empty name to a path adds the trailing separator, so the window gets its
    // directory in that form.
    form = std::make_unique<TForm1>(dir.path() / "", TForm1::Options{server.host().toStdString()});
    auto* engineBox = form->findChild<QComboBox*>(QStringLiteral("EngineBox"));
    // The engine is chosen by the item's data, the profile name, so neither its position nor its
    // visible label matters here.
    engineBox->setCurrentIndex(engineBox->findData(QStringLiteral("bing")));
    form->findChild<QSpinBox*>(QStringLiteral("SpinEdit1"))->setValue(1);
    // SpeedButton4 comes first because it takes in the keyword file; SpeedButton2 then starts the
    // run over it.
    QTest::mouseClick(form->findChild<QToolButton*>(QStringLiteral("SpeedButton4")), Qt::LeftButton);
    QTest::mouseClick(form->findChild<QToolButton*>(QStringLiteral("SpeedButton2")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil(
        [&] { return form->statusText(StatusPanel::Message) == QStringLiteral("搜索已经结束！"); }, 60000));

    ResultListModel& rows = form->results();
    ASSERT_EQ(rows.rowCount(), 2);
    // The title is checked twice, as the UTF-8 bytes in the model and as the text a view would
    // display, so a loss in either conversion shows.
    EXPECT_EQ(rows.title(0), kTitle);
    EXPECT_EQ(rows.data(rows.index(0, ResultListModel::Title), Qt::DisplayRole).toString(), QString::fromUtf8(kTitle));
    EXPECT_EQ(rows.target(1), "http://b.example/北");

    // Saves the rows through the window's own command under a given name and file type, with the
    // dialog answered in code.
    const auto saveAs = [&](const char* name, const QString& type) {
        // The name and type are captured by value because the answerer stays installed after
        // saveAs returns, until another one replaces it.
        filedialogs::setAnswerer([&, name, type](const filedialogs::Options& options) {
            if (options.selectedFilter)
                *options.selectedFilter = type;
            return QStringList{qStringFromPath(dir / name)};
        });
        form->N5Click();
    };
    saveAs("rows.csv", QStringLiteral("CSV 文件 (*.csv)"));
    const std::vector<std::string> csv = lines(readBytes(dir / "rows.csv"), "\r\n");
    ASSERT_EQ(csv.size(), 3u);
    // Only the front of the line is compared, up to the comma before the time column, which cannot
    // be known beforehand. The two numbers are the page and the place on it.
    EXPECT_TRUE(csv[1].starts_with(std::string("http://a.example/,") + kTitle + ",kw,1,1,")) << csv[1];
    EXPECT_TRUE(csv[2].starts_with("http://b.example/北,北京,kw,1,2,")) << csv[2];
    // The text file is CP936, as it has always been.
    saveAs("rows.txt", QStringLiteral("Text files(*.txt)"));
    // The text save holds addresses alone. The 北 in the second address becomes its two CP936
    // bytes, and the title that CP936 cannot hold is not written.
    EXPECT_EQ(readBytes(dir / "rows.txt"), "http://a.example/\r\nhttp://b.example/\xB1\xB1\r\n");

    QProcess harvest;
    // The child works in the directory the window's run has just used, so --from 0 states the
    // first keyword outright instead of depending on a saved position.
    harvest.start(QStringLiteral(QUEMBRY_PROGRAM),
                  {QStringLiteral("harvest"), qStringFromPath(dir / "kw.txt"), QStringLiteral("--app-dir"),
                   qStringFromPath(dir.path()), QStringLiteral("--search-host"), QString::fromLatin1(server.host()),
                   QStringLiteral("--engine"), QStringLiteral("bing"), QStringLiteral("--interval"),
                   QStringLiteral("1"), QStringLiteral("--from"), QStringLiteral("0"), QStringLiteral("--format"),
                   QStringLiteral("csv")});
    // The server answers from this thread's event loop while the child runs.
    ASSERT_TRUE(test::waitUntil([&] { return harvest.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(harvest.exitCode(), 0) << harvest.readAllStandardError().toStdString();
    const std::vector<std::string> out = lines(harvest.readAllStandardOutput().toStdString(), "\r\n");
    // One header and two rows, as in the window's CSV. The size is asserted before out[1] is read.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(out[1].starts_with(std::string("http://a.example/,") + kTitle + ",kw,1,1,")) << out[1];
}

// The block falls into the second keyword: three pages of the first and one of the second are
// served, which gives 4 times 2 rows, and the fifth request meets the block page.
TEST_F(WindowRun, BlockedRunSavesThePositionOfTheBlockedKeyword)
{
    runWith({QStringLiteral("--pages"), QStringLiteral("3"), QStringLiteral("--results"), QStringLiteral("2"),
             QStringLiteral("--block-after"), QStringLiteral("4")});
    EXPECT_EQ(lines(readBytes(dir / "requests.log")).size(), 5u);
    EXPECT_EQ(form->results().rowCount(), 8);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().text, QStringLiteral("已经保存当前网址搜索进程"));
    // The index of the blocked keyword is saved, not of the one after it, so a resumed run asks
    // for that keyword again.
    EXPECT_EQ(lines(readBytes(dir / "quembry.ini"), "\r\n")[1], "1");
}

// With onBlock=wait and no wait-out, the window waits for the captcha to be solved in its pane,
// where a click on the demo engine's button does it, and goes on with the page it leads back to.
class SolveInThePane : public WindowRun {
protected:
    // Brings a window to the point where it waits for the verification. With 2 pages a keyword and
    // a block after 3 requests, the page blocked is the second page of "b".
    void startBlockedRun()
    {
        // The options must be on disk before the search is started, since this test has no other
        // way of telling the run to wait.
        test::writeBytes(dir / "quembry-options.ini", "[run]\r\nonBlock=wait\r\nblockWait=0\r\n");
        test::writeBytes(dir / "kw.txt", "a\r\nb\r\n");
        engine = std::make_unique<DemoEngineProcess>(
            QStringList{QStringLiteral("--log"), qStringFromPath(dir / "requests.log"), QStringLiteral("--pages"),
                        QStringLiteral("2"), QStringLiteral("--results"), QStringLiteral("2"),
                        QStringLiteral("--block-after"), QStringLiteral("3")});
        startSearch(engine->host());
        // Waits for the run's state instead of a fixed time, so the tests start from a run that
        // has met the block.
        ASSERT_TRUE(test::waitUntil([&] { return form->run().state() == RunState::WaitingForSolve; }, 60000));
    }
    // Where the button stands in the pane, as the page lays it out.
    QPoint buttonInThePane()
    {
        // Empty until the script's answer arrives, which lets the wait below tell "no answer yet"
        // from an answer of (-1, -1).
        std::optional<QPoint> at;
        // Asks the page for the middle of the button, for example x = 60 for a left edge of 20 and
        // a width of 80. The application world sees the page's elements but keeps the script apart
        // from the page's own.
        form->browser().page()->runJavaScript(
            QStringLiteral("(function(){var r=document.querySelector('#demo-solve button').getBoundingClientRect();"
                           "return [Math.round(r.left+r.width/2), Math.round(r.top+r.height/2)];})()"),
            QWebEngineScript::ApplicationWorld, [&](const QVariant& v) {
                // Without the button the script throws, so no pair of numbers comes back and the
                // point becomes (-1, -1).
                const QVariantList xy = v.toList();
                at = xy.size() == 2 ? QPoint(xy[0].toInt(), xy[1].toInt()) : QPoint(-1, -1);
            });
        // runJavaScript returns at once and delivers its result through the event loop, so the
        // loop has to turn until the callback has set the point.
        test::waitUntil([&] { return at.has_value(); }, 10000);
        return at.value_or(QPoint(-1, -1));
    }
};

// The verification leads back to the blocked search, and the run must take up that page once,
// neither skipping nor repeating rows.
TEST_F(SolveInThePane, AClickOnTheButtonLetsTheRunGoOnWithEveryRowOnce)
{
    startBlockedRun();
    EXPECT_EQ(form->statusText(StatusPanel::Message), QStringLiteral("遇到验证页：请在下方网页中完成验证"));
    EXPECT_TRUE(shown.empty() || shown.back().kind == boxes::Kind::Input) << "no box while the run waits";
    EXPECT_EQ(lines(readBytes(dir / "quembry.ini"), "\r\n")[1], "1"); // saved at once
    auto* pane = form->findChild<QWebEngineView*>(QStringLiteral("WebBrowser1"));
    const QPoint button = buttonInThePane();
    // A negative coordinate means the button was not found, and a click there would prove nothing.
    ASSERT_GE(button.x(), 0);
    // QWebEngineView hands input to an inner widget, its focus proxy. The click has to be sent
    // there to reach the page; the view itself is the fallback.
    QWidget* target = pane->focusProxy() ? pane->focusProxy() : pane;
    QTest::mouseClick(target, Qt::LeftButton, {}, button);
    ASSERT_TRUE(test::waitUntil([&] { return !form->run().running(); }, 60000))
        << form->statusText(StatusPanel::Message).toStdString();
    // Only the beginning is compared; the message goes on with which request met the block.
    EXPECT_TRUE(form->statusText(StatusPanel::Message).startsWith(QStringLiteral("搜索已经结束！遇到验证页 1 次")))
        << form->statusText(StatusPanel::Message).toStdString();
    std::vector<std::string> rows;
    for (int i = 0; i < form->results().rowCount(); ++i)
        rows.push_back(form->results().target(i));
    // Each keyword has two pages of two results in the classic numbering: 1, 2, 101 and 102.
    std::vector<std::string> expected;
    for (const char* keyword : {"a", "b"})
        for (const int n : {1, 2, 101, 102})
            expected.push_back(demoTarget(keyword, n));
    // "b" page 2 was blocked: the solve brings it back, its rows are listed once.
    EXPECT_EQ(rows, expected);
    // Four searches, the solving request and the search it leads back to make six. The entries at
    // index 3 and 5 are therefore the same address: first blocked, then served.
    const std::vector<std::string> requests = lines(readBytes(dir / "requests.log"));
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_TRUE(requests[4].starts_with("/demo/solve?")) << requests[4];
    EXPECT_EQ(requests[5], requests[3]); // back to the blocked search, by the engine's redirect
    EXPECT_EQ(lines(readBytes(dir / "quembry.ini"), "\r\n")[1], "1");
}

// Three pages were served before the block, so 6 rows stay in the list and the position is that of
// "b".
TEST_F(SolveInThePane, StopDuringTheWaitEndsTheRunWithThePositionSaved)
{
    startBlockedRun();
    QTest::mouseClick(form->findChild<QToolButton*>(QStringLiteral("SpeedButton3")), Qt::LeftButton);
    // Nothing waits between the click and this check: the stop has to be complete when the click
    // returns, although the run was waiting without a time limit.
    EXPECT_FALSE(form->run().running());
    EXPECT_TRUE(form->statusText(StatusPanel::Message)
                    .startsWith(QStringLiteral("搜索已经结束！遇到验证页 1 次（第 4 次请求）")))
        << form->statusText(StatusPanel::Message).toStdString();
    EXPECT_EQ(form->results().rowCount(), 6);
    EXPECT_EQ(lines(readBytes(dir / "quembry.ini"), "\r\n")[1], "1");
}

// Not a test by itself: the window's run in a process of its own, for the test below to kill.
TEST(JournalChild, RunsTheWindowUntilKilled)
{
    // The parent test passes the directory and the engine's host through the environment. In an
    // ordinary run of the test program the variable is empty and the test skips itself.
    const QByteArray dirText = qgetenv("QUEMBRY_CHILD_APP_DIR");
    if (dirText.isEmpty())
        GTEST_SKIP() << "runs only as the child of KilledRunOffersItsRowsAtTheNextStart";
    const std::filesystem::path appDir = pathFromQString(QString::fromLocal8Bit(dirText));
    // No one sits at the child's window, so each box is answered in code: an input box gives back
    // the value it offered, any other box gets Yes.
    boxes::setAnswerer([](const boxes::Request& r) -> QVariant {
        return r.kind == boxes::Kind::Input ? QVariant(r.value) : QVariant(static_cast<int>(boxes::Confirm::Yes));
    });
    // Whatever file dialog opens is answered with the keyword file.
    filedialogs::setAnswerer(
        [&](const filedialogs::Options&) { return QStringList{qStringFromPath(appDir / "kw.txt")}; });
    TForm1 form(appDir / "", TForm1::Options{qgetenv("QUEMBRY_CHILD_HOST").toStdString()});
    form.show();
    form.findChild<QSpinBox*>(QStringLiteral("SpinEdit1"))->setValue(1);
    QTest::mouseClick(form.findChild<QToolButton*>(QStringLiteral("SpeedButton4")), Qt::LeftButton);
    QTest::mouseClick(form.findChild<QToolButton*>(QStringLiteral("SpeedButton2")), Qt::LeftButton);
    QElapsedTimer clock;
    clock.start();
    // Keeps the window working until the parent kills this process. The two minute limit ends the
    // child by itself should the kill not come.
    while (clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// Killed in the middle of a run, the window offers the rows at its next start: exactly those of
// the pages it had listed, which are the pages served but perhaps the last.
TEST_F(WindowRun, KilledRunOffersItsRowsAtTheNextStart)
{
    // Three keywords of five pages allow 15 requests, so the run is far from its end when it is
    // killed after about 7.
    test::writeBytes(dir / "kw.txt", "a\r\n\xB1\xB1\r\nc\r\n");
    // This local engine hides the fixture's member of the same name. The child process and the
    // window opened later in this test both use it.
    DemoEngineProcess engine({QStringLiteral("--pages"), QStringLiteral("5"), QStringLiteral("--results"),
                              QStringLiteral("3"), QStringLiteral("--log"), qStringFromPath(dir / "requests.log")});
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUEMBRY_CHILD_APP_DIR"), qStringFromPath(dir.path()));
    env.insert(QStringLiteral("QUEMBRY_CHILD_HOST"), QString::fromStdString(engine.host()));
    child.setProcessEnvironment(env);
    // Starts this same test program again with a filter that selects the one test above, so the
    // run has a process that can be killed without ending this one.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=JournalChild.RunsTheWindowUntilKilled")});
    ASSERT_TRUE(child.waitForStarted(10000));
    // The first five requests belong to "a", so with seven logged the run is in its second keyword
    // and the journal has rows of both an ASCII and a GBK keyword to bring back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines(readBytes(dir / "requests.log")).size() >= 7; }, 60000));
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    // SIGKILL cannot be caught, so the child saves nothing on its way out. Its end is awaited
    // before the log and the journal are read.
    child.waitForFinished(10000);

    // The rows of every page served, in order: the journal holds those of all or all but the last.
    const std::vector<std::string> served = lines(readBytes(dir / "requests.log"));
    // One entry for each request, holding the rows that page gives, so that the last page can be
    // left out as a whole.
    std::vector<std::vector<std::string>> pages;
    for (const std::string& request : served) {
        // Cuts out what stands between "&q=" and "&start=": the start is moved past the 3
        // characters of "&q=", and the length reduced by the same 3.
        const std::string q =
            request.substr(request.find("&q=") + 3, request.find("&start=") - request.find("&q=") - 3);
        // One keyword of the file is escaped in the log; it is turned back into its GBK bytes, the
        // others stand as they are.
        const std::string keyword = q == "%B1%B1" ? "\xB1\xB1" : q;
        // stoi stops at the first character that is no digit, so "100&sa=N" gives 100.
        const int start = std::stoi(request.substr(request.find("&start=") + 7));
        std::vector<std::string> rows;
        // A page that starts at 100 holds the results 101, 102 and 103.
        for (int n = start + 1; n <= start + 3; ++n)
            rows.push_back(demoTarget(keyword, n) + "|结果 " + std::to_string(n) + "：" + utf8FromAnsi(keyword));
        pages.push_back(rows);
    }
    // The engine may have logged the last request before the window had listed its page. The
    // journal may therefore lack that page's rows, but as a whole page, not in part.
    std::vector<std::string> all, allButLast;
    for (size_t i = 0; i < pages.size(); ++i) {
        all.insert(all.end(), pages[i].begin(), pages[i].end());
        if (i + 1 < pages.size())
            allButLast.insert(allButLast.end(), pages[i].begin(), pages[i].end());
    }

    form = std::make_unique<TForm1>(dir.path() / "", TForm1::Options{engine.host()});
    // Exactly one box, the offer to restore, is shown while the window is being created; no search
    // has been started in it.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, boxes::Kind::Confirmation);
    std::vector<std::string> restored;
    for (int row = 0; row < form->results().rowCount(); ++row)
        restored.push_back(form->results().target(row) + "|" + form->results().title(row));
    // Compares targets and titles in order against both permitted results. The counts are printed
    // because a failed comparison would not show the lists.
    EXPECT_TRUE(restored == all || restored == allButLast) << restored.size() << " rows of " << all.size();
    // The number in the question must be the number of rows that come back.
    EXPECT_EQ(shown[0].text, QStringLiteral("上次搜索的 %1 条结果没有保存，是否恢复？").arg(restored.size()));
    EXPECT_EQ(form->statusText(StatusPanel::LinkCount), QString::number(restored.size()));

    // Saved, they are offered no more.
    filedialogs::setAnswerer(
        [this](const filedialogs::Options&) { return QStringList{qStringFromPath(dir / "saved.txt")}; });
    form->N5Click();
    // The old window has to be gone before the next one is made. make_unique runs before the
    // assignment, so without this reset two windows would work in the same directory for a moment.
    form.reset();
    shown.clear();
    form = std::make_unique<TForm1>(dir.path() / "", TForm1::Options{engine.host()});
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(form->results().rowCount(), 0);
}

// The journal is written by hand here: one row a line, address and title parted by a tab. The
// third line has no line end, as when a process dies while writing, and is not counted, hence 2
// rows in the question.
TEST_F(WindowRun, AnsweringNoDropsTheUnsavedRows)
{
    test::writeBytes(dir / kJournalFileName, "http://a/\tA\r\nhttp://b/\tB\r\nhttp://c/\tC-cut-");
    // Replaces the fixture's answerer to say No, so it has to record the boxes in shown itself.
    boxes::setAnswerer([this](const boxes::Request& r) -> QVariant {
        shown.push_back(r);
        return static_cast<int>(boxes::Confirm::No);
    });
    form = std::make_unique<TForm1>(dir.path() / "", TForm1::Options{"127.0.0.1:9"});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("上次搜索的 2 条结果没有保存，是否恢复？"));
    EXPECT_EQ(form->results().rowCount(), 0);
    // Refusing removes the journal, so the same rows are not offered again at the next start.
    EXPECT_FALSE(std::filesystem::exists(dir / kJournalFileName));
}

// The same run from the command line.
class CommandLine : public testing::Test {
protected:
    // Starts a harvest and returns without waiting for its end, so that a test can watch or signal
    // the running child; finish() then ends the wait.
    QProcess& harvest(const QStringList& args)
    {
        // The child works in the temporary directory, which lets a test name its keyword file
        // without a path.
        process.setWorkingDirectory(qStringFromPath(dir.path()));
        process.setProgram(QStringLiteral(QUEMBRY_PROGRAM));
        process.setArguments(QStringList{QStringLiteral("harvest")} + args);
        process.start();
        process.waitForStarted(10000);
        return process;
    }
    // Waits up to two minutes for the child and returns its exit code, or -1 when it crashed or
    // was killed by a signal. Standard output is left in the process object for the test to read.
    int finish()
    {
        process.waitForFinished(120000);
        // err is replaced at every call, so checks on it belong directly after the run they mean.
        // Output that waitForProgress has read is no longer included.
        err = process.readAllStandardError().toStdString();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    // Reads the running command's standard error until a progress line holds `text`.
    bool waitForProgress(const std::string& text)
    {
        std::string seen;
        return QTest::qWaitFor(
            [&] {
                process.waitForReadyRead(50);
                // The text is collected because a line can arrive in several pieces, and a search
                // in the newest piece alone could miss it.
                seen += process.readAllStandardError().toStdString();
                return seen.find(text) != std::string::npos;
            },
            60000);
    }
    // The arguments shared by most runs. The keyword file stands first so that a test can exchange
    // it by index, and --app-dir keeps quembry.ini inside the temporary directory.
    QStringList common(const DemoEngineProcess& engine)
    {
        return {qStringFromPath(dir / "kw.txt"),
                QStringLiteral("--app-dir"),
                qStringFromPath(dir.path()),
                QStringLiteral("--search-host"),
                QString::fromStdString(engine.host()),
                QStringLiteral("--interval"),
                QStringLiteral("1")};
    }

    // Declared before the process, so it is destroyed after it: QProcess kills a child that is
    // still running when it goes, and the directory outlasts that.
    TempDir dir;
    QProcess process;
    // Standard error of the last finished run, as finish() left it. Many checks print it on
    // failure.
    std::string err;
};

// 2 keywords of 2 pages with 3 results give 12 rows. Rows go to the file, progress to standard
// error and the position to quembry.ini, and each is checked by itself.
TEST_F(CommandLine, TwoKeywordsWriteEveryRowInOrderAndExitZero)
{
    test::writeBytes(dir / "kw.txt", "mp3 player\r\n\xB1\xB1\xBE\xA9\r\n");
    DemoEngineProcess engine(
        {QStringLiteral("--pages"), QStringLiteral("2"), QStringLiteral("--results"), QStringLiteral("3")});
    // A keyword file named relative to the working directory is saved with its full path.
    QStringList args = common(engine);
    args[0] = QStringLiteral("kw.txt");
    harvest(args + QStringList{QStringLiteral("--out"), qStringFromPath(dir / "out.txt"), QStringLiteral("--titles")});
    EXPECT_EQ(finish(), 0) << err;
    // Standard error carries the command's progress only, each page with the time still needed
    // but the last.
    const std::vector<std::string> progress = lines(err);
    // Four pages and the closing message. The size is asserted because the lines are read by index
    // below.
    ASSERT_EQ(progress.size(), 5u) << err;
    const std::vector<std::string> pages = {"关键字 1/2  第 1 页  共 3 条", "关键字 1/2  第 2 页  共 6 条",
                                            "关键字 2/2  第 1 页  共 9 条"};
    // The remaining time depends on the machine, so it is matched as digits. The counts run on
    // over both keywords: 3, 6, 9, and 12 on the last page, which carries no time.
    for (size_t i = 0; i < pages.size(); ++i)
        EXPECT_TRUE(std::regex_match(progress[i], std::regex(pages[i] + "  剩余约 [0-9]+秒"))) << progress[i];
    EXPECT_EQ(progress[3], "关键字 2/2  第 2 页  共 12 条");
    EXPECT_EQ(progress[4], "搜索已经结束！");
    std::string expected;
    // With --titles a line is address, tab, title, in GBK. The front of the title is converted,
    // while the keyword is already in GBK bytes and is appended as it is.
    for (const std::string& keyword : {std::string("mp3 player"), std::string("\xB1\xB1\xBE\xA9")})
        for (int n : {1, 2, 3, 101, 102, 103})
            expected += demoTarget(keyword, n) + "\t" + gbk("结果 " + std::to_string(n) + "：") + keyword + "\r\n";
    EXPECT_EQ(readBytes(dir / "out.txt"), expected);
    EXPECT_NE(err.find("关键字 2/2  第 2 页  共 12 条"), std::string::npos) << err;
    // The relative name given above has become a full path, so a later run finds the file from
    // another working directory.
    EXPECT_EQ(lines(readBytes(dir / "quembry.ini"), "\r\n"),
              (std::vector<std::string>{(dir / "kw.txt").string(), "1", "qcno", "1", "classic", "no"}));
}

// With one page a keyword and a block after two requests, "a" and "b" are written and "c" is
// blocked, so the position is 2. Standard output carries rows alone; the message about the saved
// position goes to standard error.
TEST_F(CommandLine, BlockedRunExitsThreeWithThePositionSaved)
{
    test::writeBytes(dir / "kw.txt", "a\r\nb\r\nc\r\n");
    DemoEngineProcess engine({QStringLiteral("--pages"), QStringLiteral("1"), QStringLiteral("--results"),
                              QStringLiteral("2"), QStringLiteral("--block-after"), QStringLiteral("2")});
    harvest(common(engine));
    EXPECT_EQ(finish(), 3) << err;
    EXPECT_EQ(lines(readBytes(dir / "quembry.ini"), "\r\n")[1], "2");
    EXPECT_EQ(process.readAllStandardOutput().toStdString(), demoTarget("a", 1) + "\r\n" + demoTarget("a", 2) + "\r\n" +
                                                                 demoTarget("b", 1) + "\r\n" + demoTarget("b", 2) +
                                                                 "\r\n");
    EXPECT_NE(err.find("已经保存当前网址搜索进程"), std::string::npos) << err;
}

// `quembry profile check` prints what a run would read on a saved page: the rows the rules give
// (the page reader's table in tests/browser holds them), and for a page its profile no longer
// knows, the selectors that found nothing; the user's own profile then reads it.
class ProfileCheck : public CommandLine {
protected:
    // Runs the check on one page file and returns its exit status: 0 when the page was read, 5
    // when the profile does not know it. It sets the program and arguments itself because
    // harvest() would put its own subcommand in front.
    int check(const std::filesystem::path& page, const char* engine)
    {
        process.setProgram(QStringLiteral(QUEMBRY_PROGRAM));
        process.setArguments({QStringLiteral("profile"), QStringLiteral("check"), qStringFromPath(page),
                              QStringLiteral("--engine"), QString::fromLatin1(engine), QStringLiteral("--app-dir"),
                              qStringFromPath(dir.path())});
        process.start();
        process.waitForStarted(10000);
        const int status = finish();
        // finish() has taken standard error only, so the report can still be read here.
        out = process.readAllStandardOutput().toStdString();
        return status;
    }
    // The directory of saved pages is fixed when the tests are built.
    static std::filesystem::path saved(const char* file) { return std::filesystem::path(QUEMBRY_SERP_CN) / file; }
    std::string out;
};

TEST_F(ProfileCheck, PrintsTheRowsOfEachSavedPage)
{
    for (const auto& [file, engine] :
         {std::pair{"baidu-2026-mcp", "baidu"}, std::pair{"sogou-2026-mcp", "sogou"},
          std::pair{"so360-2026-mcp", "so360"}, std::pair{"bingcn-2026-en-mcp", "bingcn"}}) {
        // One page is looked for on behalf of the whole set: without it the test is skipped, with
        // it the others are expected to be there too.
        if (!std::filesystem::exists(saved("baidu-2026-mcp.html")))
            GTEST_SKIP() << "no saved pages";
        EXPECT_EQ(check(saved((std::string(file) + ".html").c_str()), engine), 0) << err;
        const std::vector<std::string> expected =
            lines(readBytes(std::filesystem::path(QUEMBRY_SERP_CN_EXPECTED) / (std::string(file) + ".tsv")));
        // The expected file opens with two lines that are not rows; the first says whether there
        // is a next page. Rows start at the third.
        std::vector<std::string> rows(expected.begin() + 2, expected.end());
        const std::vector<std::string> printed = lines(out);
        // The report needs at least four lines after the rows. With 10 rows, index 10 is the
        // count, 11 the next page and 12 the verification page.
        ASSERT_GE(printed.size(), rows.size() + 4) << out;
        EXPECT_EQ(std::vector<std::string>(printed.begin(), printed.begin() + static_cast<long>(rows.size())), rows);
        EXPECT_EQ(printed[rows.size()], "结果：" + std::to_string(rows.size()) + " 条");
        EXPECT_EQ(printed[rows.size() + 1], expected[0] == "next\t1" ? "下一页：有" : "下一页：没有") << file;
        EXPECT_EQ(printed[rows.size() + 2], "验证页：不是");
    }
}

TEST_F(ProfileCheck, NamesTheSelectorThatFoundNothingAndTheUsersProfileMendsIt)
{
    if (!std::filesystem::exists(saved("baidu-2026-mcp.html")))
        GTEST_SKIP() << "no saved pages";
    std::string page = readBytes(saved("baidu-2026-mcp.html"));
    // Renames the class at each place it occurs. 25 is the length of the text searched for, and
    // the loop ends because the new text, with "result2", no longer matches it.
    for (size_t at; (at = page.find("class=\"result c-container")) != std::string::npos;)
        page.replace(at, 25, "class=\"result2 c-container");
    test::writeBytes(dir / "renamed.html", page);
    // Status 5 stands for a page whose form the profile does not know. The report then lists the
    // selector that matched nothing, which tells a user what to change.
    EXPECT_EQ(check(dir / "renamed.html", "baidu"), 5);
    EXPECT_NE(out.find("结果：0 条\n"), std::string::npos) << out;
    EXPECT_NE(out.find("这些选择器在网页上什么也没有找到：\n  div.result.c-container\n"), std::string::npos) << out;

    // Starts from the built-in profile's own JSON, so the user's profile differs from it in a
    // single selector.
    std::string profile;
    for (const BuiltinProfile& builtin : builtinProfiles())
        if (builtin.name == std::string("baidu"))
            profile = std::string(builtin.json);
    // Exchanges the first occurrence of the selector, which is 22 characters long. If the profile
    // did not contain it, find would return npos and replace would throw.
    profile.replace(profile.find("div.result.c-container"), 22, "div.result2.c-container");
    // A file named after the profile in the profiles directory under --app-dir takes the place of
    // the built-in one, as the next check shows by succeeding on the same page.
    std::filesystem::create_directories(dir / "profiles");
    test::writeBytes(dir / "profiles" / "baidu.json", profile);
    EXPECT_EQ(check(dir / "renamed.html", "baidu"), 0) << err;
    EXPECT_NE(out.find("https://mcpcn.com/\tMCP 中文站(Model Context Protocol 中文)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("结果：14 条\n"), std::string::npos) << out; // 17 results, 3 on Baidu's own sites
}

// With --on-block wait the run waits the block out, the wait doubling, and goes on: every row once.
TEST_F(CommandLine, ABlockWaitedOutGoesOnAndListsEveryRowOnce)
{
    test::writeBytes(dir / "kw.txt", "a\r\nb\r\n");
    // The first request is served, the next two are blocked and the fourth is served again, so two
    // of the three permitted retries are used.
    DemoEngineProcess engine({QStringLiteral("--pages"), QStringLiteral("2"), QStringLiteral("--results"),
                              QStringLiteral("2"), QStringLiteral("--block-after"), QStringLiteral("1"),
                              QStringLiteral("--block-for"), QStringLiteral("2"), QStringLiteral("--log"),
                              qStringFromPath(dir / "requests.log")});
    harvest(common(engine) + QStringList{QStringLiteral("--on-block"), QStringLiteral("wait"),
                                         QStringLiteral("--block-wait"), QStringLiteral("2s"),
                                         QStringLiteral("--retries"), QStringLiteral("3")});
    EXPECT_EQ(finish(), 0) << err;
    const std::string blocked = kQuery + "a&start=100&sa=N";
    // The blocked address stands three times: the first try, the retry after 2 seconds and the one
    // after 4, which succeeds. Only then does the run go on to "b".
    EXPECT_EQ(lines(readBytes(dir / "requests.log")),
              (std::vector<std::string>{kQuery + "a&start=0&cl=3", blocked, blocked, blocked, kQuery + "b&start=0&sa=N",
                                        kQuery + "b&start=100&sa=N"}));
    std::string expected;
    for (const char* keyword : {"a", "b"})
        for (const int n : {1, 2, 101, 102})
            expected += demoTarget(keyword, n) + "\r\n";
    EXPECT_EQ(process.readAllStandardOutput().toStdString(), expected);
    // Both waits must be reported and in this order, the second twice as long as the first; the
    // summary below adds them up to 6 seconds.
    const size_t first = err.find("遇到验证页，2 秒后重试（第 1/3 次）\n");
    const size_t second = err.find("遇到验证页，4 秒后重试（第 2/3 次）\n");
    EXPECT_TRUE(first != std::string::npos && second != std::string::npos && first < second) << err;
    EXPECT_NE(err.find("遇到验证页 2 次（第 2、3 次请求），共等待 6 秒\n"), std::string::npos) << err;
}

// The block stays, so both retries are spent. The run then ends with the status of a blocked run,
// the rows of "a" and the position of "b".
TEST_F(CommandLine, ABlockForGoodEndsAfterTheRetriesWithThePositionAtItsKeyword)
{
    test::writeBytes(dir / "kw.txt", "a\r\nb\r\nc\r\n");
    DemoEngineProcess engine({QStringLiteral("--pages"), QStringLiteral("1"), QStringLiteral("--results"),
                              QStringLiteral("2"), QStringLiteral("--block-after"), QStringLiteral("1")});
    harvest(common(engine) + QStringList{QStringLiteral("--on-block"), QStringLiteral("wait"),
                                         QStringLiteral("--block-wait"), QStringLiteral("1"),
                                         QStringLiteral("--retries"), QStringLiteral("2")});
    EXPECT_EQ(finish(), 3) << err;
    EXPECT_EQ(lines(readBytes(dir / "quembry.ini"), "\r\n")[1], "1");
    EXPECT_EQ(process.readAllStandardOutput().toStdString(), demoTarget("a", 1) + "\r\n" + demoTarget("a", 2) + "\r\n");
    // The second wait has doubled from 1 to 2 seconds, and the line about the saved position
    // follows directly, with no third wait between them.
    EXPECT_NE(err.find("遇到验证页，2 秒后重试（第 2/2 次）\n已经保存当前网址搜索进程\n"), std::string::npos) << err;
}

// The second request is dropped and asked again after a second. The run still counts as complete,
// with rows 1, 2, 101 and 102 once each. No --retries is given, so the 3 in the message is the
// default.
TEST_F(CommandLine, AConnectionDroppedOnceIsAskedAgainAfterTheErrorWait)
{
    test::writeBytes(dir / "kw.txt", "a\r\n");
    DemoEngineProcess engine({QStringLiteral("--pages"), QStringLiteral("2"), QStringLiteral("--results"),
                              QStringLiteral("2"), QStringLiteral("--drop-request"), QStringLiteral("2")});
    harvest(common(engine) + QStringList{QStringLiteral("--error-wait"), QStringLiteral("1s")});
    EXPECT_EQ(finish(), 0) << err;
    EXPECT_EQ(process.readAllStandardOutput().toStdString(), demoTarget("a", 1) + "\r\n" + demoTarget("a", 2) + "\r\n" +
                                                                 demoTarget("a", 101) + "\r\n" + demoTarget("a", 102) +
                                                                 "\r\n");
    EXPECT_NE(err.find("1 秒后重试（第 1/3 次）\n"), std::string::npos) << err;
}

TEST_F(CommandLine, UnreachableEngineExitsFourWithThePositionSaved)
{
    test::writeBytes(dir / "kw.txt", "a\r\nb\r\n");
    // Listening on port 0 lets the system pick a free port. Closing the server again leaves a port
    // that refuses connections at once, with no timeout to wait for.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    // The port has to be read before close(), after which the server no longer has one.
    const QString host = QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    // Passes the host in the joined form with an equals sign, whereas common() gives option and
    // value as two arguments.
    harvest({qStringFromPath(dir / "kw.txt"), QStringLiteral("--app-dir"), qStringFromPath(dir.path()),
             QStringLiteral("--search-host=") + host, QStringLiteral("--interval"), QStringLiteral("1")});
    EXPECT_EQ(finish(), 4) << err;
    EXPECT_NE(err.find("网页载入失败：服务器拒绝连接（net::ERR_CONNECTION_REFUSED）"), std::string::npos) << err;
    EXPECT_EQ(lines(readBytes(dir / "quembry.ini"), "\r\n")[1], "0");
}

TEST_F(CommandLine, KilledRunKeepsEveryRowWrittenBefore)
{
    test::writeBytes(dir / "kw.txt", "a\r\nb\r\nc\r\nd\r\n");
    DemoEngineProcess engine(
        {QStringLiteral("--pages"), QStringLiteral("5"), QStringLiteral("--results"), QStringLiteral("2")});
    harvest(common(engine) + QStringList{QStringLiteral("--out"), qStringFromPath(dir / "out.txt")});
    // The progress line of the third page is the signal that the rows of three pages have been
    // handed over, so they must be in the file when the process is killed.
    ASSERT_TRUE(waitForProgress("第 3 页"));
    ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
    process.waitForFinished(10000);
    const std::string expected = demoTarget("a", 1) + "\r\n" + demoTarget("a", 2) + "\r\n" + demoTarget("a", 101) +
                                 "\r\n" + demoTarget("a", 102) + "\r\n" + demoTarget("a", 201) + "\r\n" +
                                 demoTarget("a", 202) + "\r\n";
    // Only the front is compared: the run may have written rows of a further page between the
    // progress line and the kill. 3 pages of 2 results make the 6 rows that must be there.
    EXPECT_EQ(readBytes(dir / "out.txt").substr(0, expected.size()), expected);
}

// A first SIGINT lets the run end in order. Status 130 is the usual 128 plus the signal's number
// 2, and the position stays at "a", whose ten pages are not done.
TEST_F(CommandLine, CtrlCStopsAfterThePageBeingLoaded)
{
    test::writeBytes(dir / "kw.txt", "a\r\nb\r\n");
    DemoEngineProcess engine(
        {QStringLiteral("--pages"), QStringLiteral("10"), QStringLiteral("--results"), QStringLiteral("1")});
    harvest(common(engine));
    ASSERT_TRUE(waitForProgress("第 1 页"));
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    EXPECT_EQ(finish(), 130) << err;
    const auto rows = lines(process.readAllStandardOutput().toStdString(), "\r\n");
    EXPECT_GE(rows.size(), 1u);
    // The first page has been reported before the signal, a second may be loading and a third may
    // have begun by the time it arrives, so one to three rows are accepted.
    EXPECT_LE(rows.size(), 3u);
    EXPECT_EQ(lines(readBytes(dir / "quembry.ini"), "\r\n")[1], "0");
}

TEST_F(CommandLine, CtrlCDuringAWaitEndsAtOnceWithThePositionSaved)
{
    test::writeBytes(dir / "kw.txt", "a\r\nb\r\n");
    DemoEngineProcess engine({QStringLiteral("--pages"), QStringLiteral("1"), QStringLiteral("--results"),
                              QStringLiteral("1"), QStringLiteral("--block-after"), QStringLiteral("1")});
    // A wait of an hour is far beyond the two minutes finish() allows, so the test passes only if
    // the signal breaks the wait.
    harvest(common(engine) + QStringList{QStringLiteral("--on-block"), QStringLiteral("wait"),
                                         QStringLiteral("--block-wait"), QStringLiteral("1h")});
    ASSERT_TRUE(waitForProgress("遇到验证页，1 小时后重试（第 1/3 次）"));
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    EXPECT_EQ(finish(), 130) << err;
    EXPECT_EQ(process.readAllStandardOutput().toStdString(), demoTarget("a", 1) + "\r\n");
    // "a" has been written in full and "b" is the blocked keyword, so the position is 1.
    EXPECT_EQ(lines(readBytes(dir / "quembry.ini"), "\r\n")[1], "1");
}

// One line of the table below: how the harvest and the demo engine are started, and all that must
// come out. The name becomes part of the test's name, so it has to be unique and made of letters
// and digits.
struct EngineRun {
    const char* name;
    QStringList harvestArgs; // --engine and what goes with it
    QStringList engineArgs;  // the demo engine's form and scenario
    int exitStatus;
    std::vector<std::string> requests;             // request targets, in order
    std::vector<std::pair<std::string, int>> rows; // keyword (GBK) and result number, in order
    std::string position;                          // line 2 of quembry.ini
    std::string message;                           // on standard error, when not empty
};

class EngineRuns : public CommandLine, public testing::WithParamInterface<EngineRun> {};

// Pairs one keyword with each number, so "a" with 1 and 2 gives (a, 1) and (a, 2).
std::vector<std::pair<std::string, int>> numbered(const std::string& keyword, std::initializer_list<int> numbers)
{
    std::vector<std::pair<std::string, int>> out;
    for (int n : numbers)
        out.push_back({keyword, n});
    return out;
}

// Joins two lists so that the tables can write the expectations of several keywords as a sum. The
// first list is taken by value and serves as the result, which leaves the caller's list unchanged.
template <class T> std::vector<T> operator+(std::vector<T> a, const std::vector<T>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Whole runs from the command line against the demo engine in each engine's form.
TEST_P(EngineRuns, RequestInTheProfilesFormAndListEveryRow)
{
    const EngineRun& c = GetParam();
    // The second keyword is 北 in GBK. The classic requests carry it as %B1%B1, the other engines'
    // requests as the UTF-8 escape %E5%8C%97.
    test::writeBytes(dir / "kw.txt", "a\r\n\xB1\xB1\r\n");
    DemoEngineProcess engine(QStringList{QStringLiteral("--log"), qStringFromPath(dir / "requests.log"),
                                         QStringLiteral("--results"), QStringLiteral("2")} +
                             c.engineArgs);
    // A case with no harvest arguments runs the classic profile, because the fresh directory holds
    // no other choice.
    harvest(common(engine) + c.harvestArgs);
    EXPECT_EQ(finish(), c.exitStatus) << err;
    EXPECT_EQ(lines(readBytes(dir / "requests.log")), c.requests);
    std::string expected;
    for (const auto& [keyword, number] : c.rows)
        expected += demoTarget(keyword, number) + "\r\n";
    EXPECT_EQ(process.readAllStandardOutput().toStdString(), expected);
    EXPECT_EQ(lines(readBytes(dir / "quembry.ini"), "\r\n")[1], c.position);
    if (!c.message.empty()) {
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

// Lists the addresses of consecutive pages. A first value of 1, a step of 10 and a count of 3 give
// 1, 11 and 21; firstSuffix is added to the first address alone.
std::vector<std::string> pagesOf(const std::string& head, const std::string& parameter, int first, int step, int count,
                                 const std::string& firstSuffix = "")
{
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(head + parameter + "=" + std::to_string(first + i * step) + (i == 0 ? firstSuffix : ""));
    return out;
}

// The unchanging front of the requests for each of the two keywords, the second already escaped as
// UTF-8; pagesOf adds the start offset.
const std::string kGoogleA = "/search?q=a&hl=zh-CN&";
const std::string kGoogleBei = "/search?q=%E5%8C%97&hl=zh-CN&";

// The engine offers 12 pages in the first case but ten a keyword are asked for, hence 20 results
// each. A blocked request is logged but gives no rows: with a block after 3, four requests stand
// in the log and rows of three pages are written. Status 3 marks a run ended by a block or a
// consent page, 5 a page whose form the profile does not know.
INSTANTIATE_TEST_SUITE_P(
    Table, EngineRuns,
    testing::Values(
        EngineRun{"googleTenPagesAKeyword",
                  {QStringLiteral("--engine"), QStringLiteral("google")},
                  {QStringLiteral("--form"), QStringLiteral("google"), QStringLiteral("--pages"), QStringLiteral("12")},
                  0,
                  pagesOf(kGoogleA, "start", 0, 10, 10) + pagesOf(kGoogleBei, "start", 0, 10, 10),
                  numbered("a", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}) +
                      numbered("\xB1\xB1", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}),
                  "1",
                  ""},
        EngineRun{"bingUntilTheLastPage",
                  {QStringLiteral("--engine=bing")},
                  {QStringLiteral("--form"), QStringLiteral("bing"), QStringLiteral("--pages"), QStringLiteral("3")},
                  0,
                  pagesOf("/search?q=a&", "first", 1, 10, 3) + pagesOf("/search?q=%E5%8C%97&", "first", 1, 10, 3),
                  numbered("a", {1, 2, 3, 4, 5, 6}) + numbered("\xB1\xB1", {1, 2, 3, 4, 5, 6}),
                  "1",
                  ""},
        EngineRun{"googleSorryRedirectBlocks",
                  {QStringLiteral("--engine"), QStringLiteral("google")},
                  {QStringLiteral("--form"), QStringLiteral("google"), QStringLiteral("--pages"), QStringLiteral("2"),
                   QStringLiteral("--block-after"), QStringLiteral("3")},
                  3,
                  pagesOf(kGoogleA, "start", 0, 10, 2) + pagesOf(kGoogleBei, "start", 0, 10, 2),
                  numbered("a", {1, 2, 3, 4}) + numbered("\xB1\xB1", {1, 2}),
                  "1",
                  "已经保存当前网址搜索进程"},
        EngineRun{"bingChallengeBlocks",
                  {QStringLiteral("--engine"), QStringLiteral("bing")},
                  {QStringLiteral("--form"), QStringLiteral("bing"), QStringLiteral("--pages"), QStringLiteral("2"),
                   QStringLiteral("--block-after"), QStringLiteral("1")},
                  3,
                  pagesOf("/search?q=a&", "first", 1, 10, 2),
                  numbered("a", {1, 2}),
                  "0",
                  "已经保存当前网址搜索进程"},
        EngineRun{"googleConsentEndsLikeABlock",
                  {QStringLiteral("--engine"), QStringLiteral("google")},
                  {QStringLiteral("--form"), QStringLiteral("google"), QStringLiteral("--consent-after"),
                   QStringLiteral("2")},
                  3,
                  pagesOf(kGoogleA, "start", 0, 10, 3),
                  numbered("a", {1, 2, 3, 4}),
                  "0",
                  "搜索引擎要求先同意它的使用条款"},
        EngineRun{"classicSorryRedirectBlocks",
                  {},
                  {QStringLiteral("--pages"), QStringLiteral("1"), QStringLiteral("--block-after"), QStringLiteral("1"),
                   QStringLiteral("--block-by-sorry")},
                  3,
                  {kQuery + "a&start=0&cl=3", kQuery + "%B1%B1&start=0&sa=N"},
                  numbered("a", {1, 2}),
                  "1",
                  "已经保存当前网址搜索进程"},
        EngineRun{"classicOnTodaysPageIsAnUnknownForm",
                  {},
                  {QStringLiteral("--form"), QStringLiteral("google")},
                  5,
                  {kQuery + "a&start=0&cl=3"},
                  {},
                  "0",
                  "搜索引擎配置“classic”不认识这个网页的格式：网页上有下一页，却找不到一条搜索结果。搜索进程已经保存。"
                  "请改用其他搜索引擎配置（baidu、bing、bingcn、google、so360、sogou）再搜索。"}),
    [](const testing::TestParamInfo<EngineRun>& info) { return std::string(info.param.name); });

// One line of the table of Chinese engines. The engine's name selects both the harvest's profile
// and the form of the demo engine's pages.
struct ChineseRun {
    const char* name;
    const char* engine;
    QStringList engineArgs;
    int exitStatus;
    std::vector<std::string> searches; // search requests, in order
    int redirects;                     // requests to the engine's hidden redirects
    std::vector<std::pair<std::string, int>> rows;
    std::string position; // line 2 of quembry.ini
};

// Kept apart from EngineRuns because these engines also get requests for their redirects, which
// are counted separately from the searches.
class ChineseEngineRuns : public CommandLine, public testing::WithParamInterface<ChineseRun> {};

// Whole runs against the demo engine in the Chinese engines' forms: every row with the site's
// real address, also where the page holds only the engine's redirect.
TEST_P(ChineseEngineRuns, RequestInTheTablesFormAndListTheRealAddresses)
{
    const ChineseRun& c = GetParam();
    // The first keyword holds a space, which has to arrive as +, and the second needs converting
    // from GBK to UTF-8 for the request.
    test::writeBytes(dir / "kw.txt", "a b\r\n\xB1\xB1\r\n");
    DemoEngineProcess engine(QStringList{QStringLiteral("--log"), qStringFromPath(dir / "requests.log"),
                                         QStringLiteral("--results"), QStringLiteral("2"), QStringLiteral("--form"),
                                         QString::fromLatin1(c.engine)} +
                             c.engineArgs);
    harvest(common(engine) + QStringList{QStringLiteral("--engine"), QString::fromLatin1(c.engine)});
    EXPECT_EQ(finish(), c.exitStatus) << err;
    std::vector<std::string> searches;
    int redirects = 0;
    // Sorts the log into searches, whose order is compared exactly, and redirect requests, of
    // which only the number counts.
    for (const std::string& request : lines(readBytes(dir / "requests.log"))) {
        if (request.starts_with("/link?"))
            ++redirects;
        else
            searches.push_back(request);
    }
    EXPECT_EQ(searches, c.searches);
    EXPECT_EQ(redirects, c.redirects);
    std::string expected;
    for (const auto& [keyword, number] : c.rows)
        expected += demoTarget(keyword, number) + "\r\n";
    EXPECT_EQ(process.readAllStandardOutput().toStdString(), expected);
    EXPECT_EQ(lines(readBytes(dir / "quembry.ini"), "\r\n")[1], c.position);
    // This message reports a redirect that could not be followed to the site's address, so it must
    // be absent even from runs that are blocked.
    EXPECT_EQ(err.find("跳转地址未能解析"), std::string::npos) << err;
}

// The number after this option sets how often a result holds nothing but the redirect. The
// expected counts fit every Nth result: with 2, 3 of 6 results a keyword; with 3, 1 of 4; with 1,
// all 4.
const QString kBare = QStringLiteral("--bare-redirects");

// Lists a keyword's requests at 50 results a page, so a count of 4 gives the offsets 0, 50, 100
// and 150. The keyword must already be escaped.
std::vector<std::string> baiduPages(const std::string& keyword, int count)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back("/s?wd=" + keyword + "&pn=" + std::to_string(i * 50) + "&rn=50&ie=utf-8");
    return out;
}

// In the first case three pages are followed by a fourth request that brings the last page again,
// and its rows are not listed twice. The blocked case works the same way: two pages and the repeat
// use up the three requests served, so the first request for the second keyword is the blocked one
// and the position is 1.
INSTANTIATE_TEST_SUITE_P(Table, ChineseEngineRuns,
                         testing::Values(
                             // Baidu shows its last page again past the end: the repeat ends the keyword, and its
                             // redirects are known by then.
                             ChineseRun{"baiduRepeatEnds",
                                        "baidu",
                                        {QStringLiteral("--pages"), QStringLiteral("3"), kBare, QStringLiteral("2")},
                                        0,
                                        baiduPages("a+b", 4) + baiduPages("%E5%8C%97", 4),
                                        6,
                                        numbered("a b", {1, 2, 3, 4, 5, 6}) + numbered("\xB1\xB1", {1, 2, 3, 4, 5, 6}),
                                        "1"},
                             ChineseRun{"sogou",
                                        "sogou",
                                        {QStringLiteral("--pages"), QStringLiteral("2"), kBare, QStringLiteral("3")},
                                        0,
                                        {"/web?query=a+b&page=1&ie=utf8", "/web?query=a+b&page=2&ie=utf8",
                                         "/web?query=%E5%8C%97&page=1&ie=utf8", "/web?query=%E5%8C%97&page=2&ie=utf8"},
                                        2,
                                        numbered("a b", {1, 2, 3, 4}) + numbered("\xB1\xB1", {1, 2, 3, 4}),
                                        "1"},
                             ChineseRun{
                                 "so360",
                                 "so360",
                                 {QStringLiteral("--pages"), QStringLiteral("2"), kBare, QStringLiteral("1")},
                                 0,
                                 {"/s?q=a+b&pn=1", "/s?q=a+b&pn=2", "/s?q=%E5%8C%97&pn=1", "/s?q=%E5%8C%97&pn=2"},
                                 8,
                                 numbered("a b", {1, 2, 3, 4}) + numbered("\xB1\xB1", {1, 2, 3, 4}),
                                 "1"},
                             ChineseRun{"bingcnTenPagesAtMost",
                                        "bingcn",
                                        {QStringLiteral("--pages"), QStringLiteral("12")},
                                        0,
                                        [] {
                                            // Built in place by a lambda that is called at once:
                                            // ten addresses a keyword, from first=1 to first=91,
                                            // although the engine offers 12 pages.
                                            std::vector<std::string> out;
                                            for (const char* q : {"a+b", "%E5%8C%97"})
                                                for (int first = 1; first <= 91; first += 10)
                                                    out.push_back("/search?q=" + std::string(q) +
                                                                  "&first=" + std::to_string(first) + "&ensearch=0");
                                            return out;
                                        }(),
                                        0,
                                        [] {
                                            // The rows that go with them: ten pages of two results
                                            // give the numbers 1 to 20 for each keyword.
                                            std::vector<std::pair<std::string, int>> out;
                                            for (const char* k : {"a b", "\xB1\xB1"})
                                                for (int n = 1; n <= 20; ++n)
                                                    out.push_back({k, n});
                                            return out;
                                        }(),
                                        "1"},
                             ChineseRun{"baiduBlockSavesThePosition",
                                        "baidu",
                                        {QStringLiteral("--pages"), QStringLiteral("2"),
                                         QStringLiteral("--block-after"), QStringLiteral("3")},
                                        3,
                                        baiduPages("a+b", 3) + baiduPages("%E5%8C%97", 1),
                                        0,
                                        numbered("a b", {1, 2, 3, 4}),
                                        "1"}),
                         [](const testing::TestParamInfo<ChineseRun>& info) { return std::string(info.param.name); });

// One hostile page and how the run must end on it. The row count stands in place of a list because
// one case writes 100000 addresses.
struct HostileCase {
    const char* name;
    QStringList harvestArgs;
    QStringList engineArgs;
    int exitStatus;
    int rows;             // addresses written
    std::string message;  // on standard error, when not empty
    std::string position; // saved: "1" when the run went on to the second keyword (blocked there)
};

class HostilePages : public CommandLine, public testing::WithParamInterface<HostileCase> {};

// Pages that try to break the harvester end a keyword or the run with a clear message, in
// bounded time and memory; nothing leaves the page.
TEST_P(HostilePages, GoOnOrEndWithAClearMessage)
{
    const HostileCase& c = GetParam();
    test::writeBytes(dir / "kw.txt", "a\r\nb\r\n");
    // Each case starts from one page with two results. The case's own options come last and add
    // the hostile scenario.
    DemoEngineProcess engine(QStringList{QStringLiteral("--pages"), QStringLiteral("1"), QStringLiteral("--results"),
                                         QStringLiteral("2"), QStringLiteral("--log"),
                                         qStringFromPath(dir / "requests.log")} +
                             c.engineArgs);
    QElapsedTimer clock;
    clock.start();
    harvest(common(engine) + c.harvestArgs + QStringList{QStringLiteral("--out"), qStringFromPath(dir / "out.txt")});
    EXPECT_EQ(finish(), c.exitStatus) << err;
    // The longest case waits out the 60 second limit on loading a page. 100 seconds leave room for
    // starting the program, yet stay below the two minutes after which finish() gives up.
    EXPECT_LT(clock.elapsed(), 100000);
    EXPECT_EQ(lines(readBytes(dir / "out.txt"), "\r\n").size(), static_cast<size_t>(c.rows));
    if (!c.message.empty()) {
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    // A run that ends at the hostile page keeps its keyword's position.
    EXPECT_EQ(lines(readBytes(dir / "quembry.ini"), "\r\n")[1], c.position);
    // Every process of the run (the harvest and Chromium's) stayed under 2 GB.
    rusage usage{};
    // This covers child processes that have ended and been waited for, and gives the largest
    // single one, not their sum. It counts from the start of the test program, so children of
    // earlier tests are included.
    getrusage(RUSAGE_CHILDREN, &usage);
    // Linux gives ru_maxrss in kilobytes, so 2 times 1024 times 1024 is 2 GB.
    EXPECT_LT(usage.ru_maxrss, 2L * 1024 * 1024);
}

// Pages that are merely large give all their rows, and the block for the second keyword then ends
// the run with status 3 and position 1. Popups and permission requests change nothing: both
// keywords finish with 2 rows each. A download, a redirect loop and an endless body are load
// failures, with status 4, no rows and position 0.
INSTANTIATE_TEST_SUITE_P(Table, HostilePages,
                         testing::Values(
                             // Pages that are only big are read whole; the second keyword then meets the block page.
                             HostileCase{"fiftyMegabytes",
                                         {},
                                         {QStringLiteral("--scenario"), QStringLiteral("huge"),
                                          QStringLiteral("--block-after"), QStringLiteral("1")},
                                         3,
                                         2,
                                         "",
                                         "1"},
                             HostileCase{"hundredThousandLinks",
                                         {},
                                         {QStringLiteral("--scenario"), QStringLiteral("links"),
                                          QStringLiteral("--block-after"), QStringLiteral("1")},
                                         3,
                                         100000,
                                         "",
                                         "1"},
                             HostileCase{"windowsAndScriptBoxes",
                                         {QStringLiteral("--engine"), QStringLiteral("google")},
                                         {QStringLiteral("--form"), QStringLiteral("google"),
                                          QStringLiteral("--scenario"), QStringLiteral("popups")},
                                         0,
                                         4,
                                         "",
                                         "1"},
                             HostileCase{"permissionRequests",
                                         {QStringLiteral("--engine"), QStringLiteral("google")},
                                         {QStringLiteral("--form"), QStringLiteral("google"),
                                          QStringLiteral("--scenario"), QStringLiteral("permissions")},
                                         0,
                                         4,
                                         "",
                                         "1"},
                             HostileCase{"download",
                                         {},
                                         {QStringLiteral("--scenario"), QStringLiteral("download")},
                                         4,
                                         0,
                                         "网页载入失败：网址给出的是一个要下载的文件，不是网页（download）",
                                         "0"},
                             HostileCase{"redirectLoop",
                                         {},
                                         {QStringLiteral("--scenario"), QStringLiteral("redirect-loop")},
                                         4,
                                         0,
                                         "网页载入失败：网页重定向次数过多（net::ERR_TOO_MANY_REDIRECTS）",
                                         "0"},
                             HostileCase{"endlessBody",
                                         {},
                                         {QStringLiteral("--scenario"), QStringLiteral("endless")},
                                         4,
                                         0,
                                         "网页载入失败：网页在 60 秒内没有载入完成",
                                         "0"}),
                         [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// Ctrl-C while the engine does not answer at all ends the run within an interval.
TEST_F(CommandLine, StopDuringAPageThatNeverComesEndsWithinAnInterval)
{
    test::writeBytes(dir / "kw.txt", "a\r\nb\r\n");
    DemoEngineProcess engine({QStringLiteral("--scenario"), QStringLiteral("hang"), QStringLiteral("--log"),
                              qStringFromPath(dir / "requests.log")});
    harvest(common(engine));
    // The logged request shows that the child is past its start and has asked for a page that will
    // not be answered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !readBytes(dir / "requests.log").empty(); }, 30000));
    // Lets more than the one second interval pass, so that the signal meets a run that is waiting
    // for the page itself.
    QTest::qWait(1500);
    QElapsedTimer clock;
    clock.start();
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    EXPECT_EQ(finish(), 130) << err;
    // Three seconds are far below the 60 second limit on loading, so the stop cannot have waited
    // for that limit.
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_EQ(lines(readBytes(dir / "quembry.ini"), "\r\n")[1], "0");
}

// CSV rows with where each came from; a second run appends its rows under the one header.
TEST_F(CommandLine, CsvRowsAppendUnderOneHeaderAndOnePerSiteKeepsTheFirstOfEachSite)
{
    test::writeBytes(dir / "kw.txt", "a\r\n");
    DemoEngineProcess engine(
        {QStringLiteral("--pages"), QStringLiteral("2"), QStringLiteral("--results"), QStringLiteral("2")});
    // --from 0 makes the second run search the keyword again, whatever position the first has
    // saved. Both runs write to the same file.
    const QStringList csvArgs{QStringLiteral("--format"),        QStringLiteral("csv"),    QStringLiteral("--out"),
                              qStringFromPath(dir / "rows.csv"), QStringLiteral("--from"), QStringLiteral("0")};
    harvest(common(engine) + csvArgs);
    EXPECT_EQ(finish(), 0) << err;
    harvest(common(engine) + csvArgs);
    EXPECT_EQ(finish(), 0) << err;
    const std::vector<std::string> rows = lines(readBytes(dir / "rows.csv"), "\r\n");
    // One header and four rows from each of the two runs; a second header would make it ten.
    ASSERT_EQ(rows.size(), 9u);
    // The byte order mark stands once, at the very start of the file, in front of the header.
    EXPECT_EQ(rows[0], "\xEF\xBB\xBF网址,标题,关键字,页,序号,时间");
    // The groups catch the address, the number in the title, the page and the place on the page.
    // The time is checked for its form only: date, time and offset from UTC.
    const std::regex record("(http://www\\.61-[0-9]+\\.example\\.com/),结果 ([0-9]+)：a,a,([12]),([12]),"
                            "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}");
    const std::vector<std::string> numbers = {"1", "2", "101", "102"};
    for (size_t i = 1; i < rows.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(rows[i], m, record)) << rows[i];
        // Maps both runs onto the same four results. Rows 1 and 5 give 0, the first result; row 7
        // gives 2, which is number 101, page 2, place 1.
        const size_t k = (i - 1) % 4;
        EXPECT_EQ(m[1].str(), demoTarget("a", std::stoi(numbers[k])));
        EXPECT_EQ(m[2].str(), numbers[k]);
        EXPECT_EQ(m[3].str(), k < 2 ? "1" : "2");
        EXPECT_EQ(m[4].str(), k % 2 == 0 ? "1" : "2");
    }

    // The demo's addresses all lie under example.com, one site: only the first is written.
    harvest(common(engine) +
            QStringList{QStringLiteral("--one-per-site"), QStringLiteral("--from"), QStringLiteral("0")});
    EXPECT_EQ(finish(), 0) << err;
    EXPECT_EQ(process.readAllStandardOutput().toStdString(), demoTarget("a", 1) + "\r\n");
}

// An engine name that is no profile ends the command with status 2 before any search, so the test
// needs no demo engine. The message lists the names that would be accepted.
TEST_F(CommandLine, UnknownEngineIsABadArgument)
{
    test::writeBytes(dir / "kw.txt", "a\r\n");
    harvest({qStringFromPath(dir / "kw.txt"), QStringLiteral("--app-dir"), qStringFromPath(dir.path()),
             QStringLiteral("--engine"), QStringLiteral("yahoo")});
    EXPECT_EQ(finish(), 2) << err;
    EXPECT_EQ(lines(err)[0],
              "quembry harvest: --engine yahoo is not a profile (classic, baidu, bing, bingcn, google, so360, sogou)");
}

// Positions count from 0, so with two keywords 2 is the first value beyond the list. The empty log
// shows that the check comes before any request.
TEST_F(CommandLine, FromBeyondTheListIsABadArgumentAndSearchesNothing)
{
    test::writeBytes(dir / "kw.txt", "a\r\nb\r\n");
    DemoEngineProcess engine({QStringLiteral("--pages"), QStringLiteral("1"), QStringLiteral("--results"),
                              QStringLiteral("1"), QStringLiteral("--log"), qStringFromPath(dir / "requests.log")});
    harvest(common(engine) + QStringList{QStringLiteral("--from"), QStringLiteral("2")});
    EXPECT_EQ(finish(), 2) << err;
    EXPECT_EQ(lines(err)[0], "quembry harvest: --from 2 is beyond the keyword list (2 keywords)");
    EXPECT_EQ(process.readAllStandardOutput().toStdString(), "");
    EXPECT_EQ(readBytes(dir / "requests.log"), "");
}

// The engine gets exactly the bytes the query builder wrote, unreserved escapes included.
TEST_F(CommandLine, RequestOnTheWireIsTheBuiltUrl)
{
    // Holds the characters that a URL class might write back unescaped, along with a space. The
    // request must still carry them as %2D, %2E, %5F, %7E, %2A and %21, and the space as +.
    test::writeBytes(dir / "kw.txt", "e-mail x.y_z~*!\r\n");
    DemoEngineProcess engine({QStringLiteral("--pages"), QStringLiteral("1"), QStringLiteral("--results"),
                              QStringLiteral("1"), QStringLiteral("--log"), qStringFromPath(dir / "requests.log")});
    harvest(common(engine));
    EXPECT_EQ(finish(), 0) << err;
    EXPECT_EQ(lines(readBytes(dir / "requests.log")),
              std::vector<std::string>{kQuery + "e%2Dmail+x%2Ey%5Fz%7E%2A%21&start=0&cl=3"});
}

// One place where rows cannot be written, with the error text expected on standard error.
struct RowSink {
    const char* name;
    bool toDevFull; // else standard output, its pipe closed by the reader
    const char* message;
};

class RowsNotWritten : public CommandLine, public testing::WithParamInterface<RowSink> {};

// The first row that cannot be written ends the run; its keyword is where a resume starts.
TEST_P(RowsNotWritten, StopTheRunWithThePositionAtThatKeyword)
{
    test::writeBytes(dir / "kw.txt", "a\r\nb\r\nc\r\n");
    DemoEngineProcess engine({QStringLiteral("--pages"), QStringLiteral("3"), QStringLiteral("--results"),
                              QStringLiteral("2"), QStringLiteral("--log"), qStringFromPath(dir / "requests.log")});
    // Starting at the second keyword makes the expected position 1, which differs from the 0 a run
    // from the start would leave.
    QStringList args = common(engine) + QStringList{QStringLiteral("--from"), QStringLiteral("1")};
    QProcess reader; // reads nothing and exits: the rows' pipe is closed
    // Writes to /dev/full fail as on a full disk. In the other case the output is tied to the
    // reader's input, which has to be arranged before the child starts.
    if (GetParam().toDevFull)
        args << QStringLiteral("--out") << QStringLiteral("/dev/full");
    else
        process.setStandardOutputProcess(&reader);
    harvest(args);
    // The command "true" exits without reading, so the pipe has no reader left when the harvest
    // writes its first row.
    if (!GetParam().toDevFull)
        reader.start(QStringLiteral("true"), QStringList{});
    EXPECT_EQ(finish(), 1) << err;
    EXPECT_NE(err.find(GetParam().message), std::string::npos) << err;
    // A single request in the log: the run ends at the first row it cannot write and does not go
    // on to the further pages or to "c".
    EXPECT_EQ(lines(readBytes(dir / "requests.log")), std::vector<std::string>{kQuery + "b&start=0&cl=3"});
    EXPECT_EQ(lines(readBytes(dir / "quembry.ini"), "\r\n")[1], "1");
}

// Error 32 is EPIPE on Linux, a write to a pipe that no one reads.
INSTANTIATE_TEST_SUITE_P(Table, RowsNotWritten,
                         testing::Values(RowSink{"diskFull", true, "Disk full"},
                                         RowSink{"closedPipe", false, "I/O error 32"}),
                         [](const testing::TestParamInfo<RowSink>& info) { return std::string(info.param.name); });

// The host name of many machines resolves to 127.0.0.1; a run still goes out when an interface
// has an address. A closed port at this machine's own address fails at once, after the test.
TEST_F(CommandLine, HostNameOnLoopbackStillPassesTheConnectivityTest)
{
    // Without an address other than loopback there is nothing to test here.
    const std::string address = HostConnectivity().GetLocalIPAddress();
    if (address == "127.0.0.1" || address.empty())
        GTEST_SKIP() << "this machine has no network interface";
    test::writeBytes(dir / "kw.txt", "a\r\n");
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    // The port is one the system has just found free, and it is read before close() gives it up.
    // The address is the machine's own, not loopback.
    const QString host = QStringLiteral("%1:%2").arg(QString::fromStdString(address)).arg(closed.serverPort());
    closed.close();
    harvest({qStringFromPath(dir / "kw.txt"), QStringLiteral("--app-dir"), qStringFromPath(dir.path()),
             QStringLiteral("--search-host"), host, QStringLiteral("--interval"), QStringLiteral("1")});
    EXPECT_EQ(finish(), 4) << err;
    // The run must not report a missing network. The load failure checked next shows that it got
    // past that test and really tried the page.
    EXPECT_EQ(err.find("您还没有连接到网上！"), std::string::npos) << err;
    EXPECT_NE(err.find("网页载入失败："), std::string::npos) << err;
    EXPECT_EQ(lines(readBytes(dir / "quembry.ini"), "\r\n")[1], "0");
}

TEST_F(CommandLine, VerboseLetsTheEnginesMessagesThrough)
{
    test::writeBytes(dir / "kw.txt", "a\r\n");
    DemoEngineProcess engine(
        {QStringLiteral("--pages"), QStringLiteral("1"), QStringLiteral("--results"), QStringLiteral("1")});
    harvest(common(engine) + QStringList{QStringLiteral("--verbose")});
    EXPECT_EQ(finish(), 0) << err;
    // A quiet run of one page prints two lines, the page and the closing message. More than two
    // means that further messages came through.
    EXPECT_GT(lines(err).size(), 2u) << err;
}

// Merges the same two files from the command line and from the window and requires the same bytes,
// then goes through arguments that merge must refuse.
TEST_F(CommandLine, MergeGivesTheWindowsBytes)
{
    const test::LocaleGuard locale("");
    // The inputs mix all that a line reader must cope with: an empty line, a last line without an
    // end, LF and CR alone, a space before a line end, and an address that differs only in case.
    test::writeBytes(dir / "a.txt", "http://B.example/\r\n\r\nhttp://a.example/\r\nhttp://\xB1\xB1.example/");
    test::writeBytes(dir / "b.txt", "http://b.EXAMPLE/\nhttp://c.example/ \rhttp://c.example/\r\n");
    process.start(QStringLiteral(QUEMBRY_PROGRAM),
                  {QStringLiteral("merge"), QStringLiteral("-o"), qStringFromPath(dir / "cli.txt"),
                   qStringFromPath(dir / "a.txt"), qStringFromPath(dir / "b.txt")});
    EXPECT_EQ(finish(), 0) << err;
    // The two files hold seven lines. Two of them differ only in upper and lower case and count as
    // one, while the empty line and the line with the closing space count for themselves, which
    // leaves 6.
    EXPECT_EQ(process.readAllStandardOutput().toStdString(), "文件合并整理完毕！共计：6\n");

    boxes::setAnswerer([](const boxes::Request&) { return QVariant(); });
    // The window asks twice: first for the files to merge, then for the output, so the answers
    // stand in that order.
    std::vector<QStringList> answers = {{qStringFromPath(dir / "a.txt"), qStringFromPath(dir / "b.txt")},
                                        {qStringFromPath(dir / "window.txt")}};
    filedialogs::setAnswerer([&](const filedialogs::Options&) {
        QStringList next = answers.front();
        answers.erase(answers.begin());
        return next;
    });
    {
        TForm1 form(dir.path() / "", TForm1::Options{"127.0.0.1:9"});
        form.SpeedButton1Click();
    }
    // The answerers are shared by the whole program and one of them refers to the local list of
    // answers, so they are taken out before the test ends.
    boxes::setAnswerer(nullptr);
    filedialogs::setAnswerer(nullptr);
    EXPECT_EQ(readBytes(dir / "cli.txt"), readBytes(dir / "window.txt"));
    // The empty line sorts to the front, so the merged file begins with a bare line end.
    EXPECT_EQ(readBytes(dir / "cli.txt").substr(0, 2), "\r\n");

    // An output that is also an input is refused, since writing it would destroy what is still to
    // be read.
    process.start(QStringLiteral(QUEMBRY_PROGRAM), {QStringLiteral("merge"), QStringLiteral("-o"),
                                                    qStringFromPath(dir / "a.txt"), qStringFromPath(dir / "a.txt")});
    EXPECT_EQ(finish(), 2);
    process.start(QStringLiteral(QUEMBRY_PROGRAM), {QStringLiteral("merge"), qStringFromPath(dir / "a.txt")});
    EXPECT_EQ(finish(), 2);
    EXPECT_NE(err.find("Usage: quembry merge"), std::string::npos);
    // Zero threads is outside the permitted 1 to 256. The command stops before it creates its
    // output file.
    process.start(QStringLiteral(QUEMBRY_PROGRAM),
                  {QStringLiteral("merge"), QStringLiteral("--threads"), QStringLiteral("0"), QStringLiteral("-o"),
                   qStringFromPath(dir / "none.txt"), qStringFromPath(dir / "a.txt")});
    EXPECT_EQ(finish(), 2);
    EXPECT_NE(err.find("--threads takes 1 to 256"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(dir / "none.txt"));
}

TEST_F(CommandLine, MergeChecksEveryInputBeforeTouchingTheOutput)
{
    test::writeBytes(dir / "a.txt", "b\r\na\r\n");
    test::writeBytes(dir / "out.txt", "old\r\n");
    std::filesystem::create_directory(dir / "folder");
    // The bad input stands between two good ones, so the command has to look at the whole list. A
    // folder exists like a file but cannot be read as one.
    for (const char* bad : {"missing.txt", "folder"}) {
        SCOPED_TRACE(bad);
        process.start(QStringLiteral(QUEMBRY_PROGRAM),
                      {QStringLiteral("merge"), QStringLiteral("-o"), qStringFromPath(dir / "out.txt"),
                       qStringFromPath(dir / "a.txt"), qStringFromPath(dir / bad), qStringFromPath(dir / "a.txt")});
        EXPECT_EQ(finish(), 2);
        EXPECT_EQ(err, "Cannot open file " + (dir / bad).string() + "\n");
        EXPECT_EQ(process.readAllStandardOutput().toStdString(), "");
        EXPECT_EQ(readBytes(dir / "out.txt"), "old\r\n");
        // The directory must hold exactly what it held before, which rules out leftover temporary
        // files. The names are sorted because a directory iterator gives no fixed order.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "folder", "out.txt"}));
    }
}

// Merges the same inputs without a budget, in 4 KB, with one and three threads and under a
// terminal, and compares each output with the first.
TEST_F(CommandLine, MergeInASmallBudgetGivesTheSameBytesAndShowsProgressOnATerminal)
{
    QStringList inputs;
    for (int f = 0; f < 3; ++f) {
        std::string bytes;
        for (int i = 0; i < 700; ++i)
            bytes += (i % 3 == f ? "HTTP://WWW.SITE" : "http://www.site") + std::to_string(i * 37 % 500) + ".com/" +
                     (i % 5 == 0 ? gbk("北京") : "") + "\r\n";
        test::writeBytes(dir / ("in" + std::to_string(f) + ".txt"), bytes);
        inputs << qStringFromPath(dir / ("in" + std::to_string(f) + ".txt"));
    }
    // Puts the options in front of the inputs and waits for the end. Output and err can then be
    // read for this call, until the next one replaces them.
    const auto merge = [&](const QStringList& options) {
        process.start(QStringLiteral(QUEMBRY_PROGRAM), QStringList{QStringLiteral("merge")} + options + inputs);
        return finish();
    };
    ASSERT_EQ(merge({QStringLiteral("-o"), qStringFromPath(dir / "whole.txt")}), 0) << err;
    const std::string count = process.readAllStandardOutput().toStdString();
    EXPECT_EQ(count.rfind("文件合并整理完毕！共计：", 0), 0u) << count;
    ASSERT_EQ(merge({QStringLiteral("--memory"), QStringLiteral("4K"), QStringLiteral("-o"),
                     qStringFromPath(dir / "small.txt")}),
              0)
        << err;
    EXPECT_EQ(process.readAllStandardOutput().toStdString(), count);
    EXPECT_EQ(err, "") << "no progress when standard error is not a terminal";
    // Compared inside EXPECT_TRUE, so that a difference does not print two whole files.
    EXPECT_TRUE(readBytes(dir / "small.txt") == readBytes(dir / "whole.txt"));
    for (const char* threads : {"1", "3"}) {
        ASSERT_EQ(merge({QStringLiteral("--threads"), QString::fromLatin1(threads), QStringLiteral("--memory"),
                         QStringLiteral("4K"), QStringLiteral("-o"), qStringFromPath(dir / "threads.txt")}),
                  0)
            << err;
        EXPECT_TRUE(readBytes(dir / "threads.txt") == readBytes(dir / "whole.txt")) << threads;
    }

    // The same under a terminal: progress lines rewritten in place, then the count.
    std::vector<std::string> args{QUEMBRY_PROGRAM, "merge", "--memory", "4K", "-o", (dir / "tty.txt").string()};
    for (const QString& input : inputs)
        args.push_back(input.toStdString());
    // These point into the strings of args, so args must not be changed from here until the child
    // has started.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    // execv finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    int terminal = -1;
    // Gives the child a terminal of its own for input, output and standard error, which is what
    // makes merge show its progress; QProcess would connect pipes.
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    // The child does nothing but start the program, with arguments prepared before the fork. If
    // that fails, _exit ends it at once, without running the test program's cleanup a second time.
    if (child == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    std::string shown;
    char buffer[4096];
    // Read until the child is done: on Linux the read fails once the other end of the terminal is
    // closed. Reading comes before waitpid because a full terminal buffer would hold up the child.
    for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, static_cast<size_t>(n));
    ::close(terminal);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    // The carriage return in front shows that each progress line is written over the one before.
    EXPECT_NE(shown.find("\r正在排序："), std::string::npos) << shown;
    EXPECT_NE(shown.find("\r正在合并：100%"), std::string::npos) << shown;
    // The last character of the count is its newline, which a terminal turns into carriage return
    // and newline, so it is left out of the search.
    EXPECT_NE(shown.find(count.substr(0, count.size() - 1)), std::string::npos) << shown;
    EXPECT_TRUE(readBytes(dir / "tty.txt") == readBytes(dir / "whole.txt"));
}

// Help that was asked for goes to standard output with status 0; usage shown because of a mistake
// goes to standard error with status 2.
TEST_F(CommandLine, BadArgumentsExitTwoWithUsage)
{
    process.start(QStringLiteral(QUEMBRY_PROGRAM), {QStringLiteral("--help")});
    EXPECT_EQ(finish(), 0);
    const std::string help = process.readAllStandardOutput().toStdString();
    EXPECT_NE(help.find("quembry harvest KEYWORD_FILE"), std::string::npos) << help;
    EXPECT_NE(help.find("quembry merge -o OUT IN..."), std::string::npos) << help;
    harvest({QStringLiteral("--help")});
    EXPECT_EQ(finish(), 0);
    EXPECT_NE(process.readAllStandardOutput().toStdString().find("Exit status: 0 all keywords searched"),
              std::string::npos);

    // In order: no keyword file, an unknown option, an interval of zero, a start that is no number
    // and a host with a slash in it.
    for (const QStringList& args :
         {QStringList{}, QStringList{QStringLiteral("kw.txt"), QStringLiteral("--bogus")},
          QStringList{QStringLiteral("kw.txt"), QStringLiteral("--interval"), QStringLiteral("0")},
          QStringList{QStringLiteral("kw.txt"), QStringLiteral("--from"), QStringLiteral("x")},
          QStringList{QStringLiteral("kw.txt"), QStringLiteral("--search-host"), QStringLiteral("a/b")}}) {
        harvest(args);
        EXPECT_EQ(finish(), 2) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_NE(err.find("Usage: quembry harvest"), std::string::npos) << err;
    }
}

// The installed program's --version: one line on standard output, nothing else, exit 0.
TEST_F(CommandLine, VersionIsOneLineForEveryCommand)
{
    for (const QStringList& args :
         {QStringList{QStringLiteral("--version")}, QStringList{QStringLiteral("harvest"), QStringLiteral("--version")},
          QStringList{QStringLiteral("merge"), QStringLiteral("--version")}}) {
        process.start(QStringLiteral(QUEMBRY_PROGRAM), args);
        EXPECT_EQ(finish(), 0) << args.join(QLatin1Char(' ')).toStdString();
        // The version is a string literal from the build, joined here with the texts around it.
        // The whole output is compared, so a second line would fail.
        EXPECT_EQ(process.readAllStandardOutput().toStdString(), "quembry " QUEMBRY_PROJECT_VERSION "\n");
        EXPECT_EQ(err, "");
    }
}

} // namespace

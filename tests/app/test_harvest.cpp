#include "app/resultlistmodel.h"
#include "app/tform1.h"
#include "core/codepage.h"
#include "core/collate.h"
#include "enginefixture.h"
#include "files/journal.h"
#include "search/connectivity.h"
#include "testutil.h"
#include "ui/boxes.h"
#include "ui/filedialogs.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QSpinBox>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>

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

const std::string kQuery = "/search?complete=1&hl=zh-CN&lr=lang_zh-CN&num=100&newwindow=1&q=";

std::vector<std::string> lines(const std::string& bytes, const std::string& end = "\n")
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t at; (at = bytes.find(end, start)) != std::string::npos; start = at + end.size())
        out.push_back(bytes.substr(start, at - start));
    if (start < bytes.size())
        out.push_back(bytes.substr(start));
    return out;
}

// The window's whole run through Qt WebEngine against the demo engine.
class WindowRun : public testing::Test {
protected:
    void SetUp() override
    {
        boxes::setAnswerer([this](const boxes::Request& r) -> QVariant {
            shown.push_back(r);
            if (r.kind == boxes::Kind::Input)
                return r.value;
            return static_cast<int>(boxes::Confirm::Yes);
        });
        filedialogs::setAnswerer(
            [this](const filedialogs::Options&) { return QStringList{qStringFromPath(dir / "kw.txt")}; });
    }
    void TearDown() override
    {
        form.reset();
        boxes::setAnswerer(nullptr);
        filedialogs::setAnswerer(nullptr);
    }

    void runWith(const QStringList& engineOptions, const QString& profile = QStringLiteral("classic"))
    {
        test::writeBytes(dir / "kw.txt", "mp3 player\r\n\xB1\xB1\xBE\xA9\r\n");
        engine = std::make_unique<DemoEngineProcess>(
            QStringList{QStringLiteral("--log"), qStringFromPath(dir / "requests.log")} + engineOptions);
        ASSERT_NE(engine->port(), 0);
        form = std::make_unique<TForm1>(dir.path() / "", TForm1::Options{engine->host()});
        form->show();
        form->findChild<QSpinBox*>(QStringLiteral("SpinEdit1"))->setValue(1);
        auto* engineBox = form->findChild<QComboBox*>(QStringLiteral("EngineBox"));
        engineBox->setCurrentIndex(engineBox->findData(profile));
        QTest::mouseClick(form->findChild<QToolButton*>(QStringLiteral("SpeedButton4")), Qt::LeftButton);
        QTest::mouseClick(form->findChild<QToolButton*>(QStringLiteral("SpeedButton2")), Qt::LeftButton);
        EXPECT_EQ(form->statusText(StatusPanel::Message), QStringLiteral("正在搜索..."));
        auto* cleaner = form->findChild<QToolButton*>(QStringLiteral("SpeedButton11"));
        EXPECT_FALSE(cleaner->isEnabled()) << "清理 waits for the end of the run";
        QElapsedTimer clock;
        clock.start();
        while (form->statusText(StatusPanel::Message) != QStringLiteral("搜索已经结束！") && clock.elapsed() < 90000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        EXPECT_EQ(form->statusText(StatusPanel::Message), QStringLiteral("搜索已经结束！"));
        EXPECT_TRUE(cleaner->isEnabled());
    }

    TempDir dir;
    std::unique_ptr<DemoEngineProcess> engine;
    std::unique_ptr<TForm1> form;
    std::vector<boxes::Request> shown;
};

TEST_F(WindowRun, TwoKeywordsOfThreePagesEach)
{
    runWith({QStringLiteral("--pages"), QStringLiteral("3"), QStringLiteral("--results"), QStringLiteral("4"),
             QStringLiteral("--iframe")});
    const std::vector<std::string> expected = {
        kQuery + "mp3+player&start=0&cl=3",     kQuery + "mp3+player&start=100&sa=N",
        kQuery + "mp3+player&start=200&sa=N",   kQuery + "%B1%B1%BE%A9&start=0&sa=N",
        kQuery + "%B1%B1%BE%A9&start=100&sa=N", kQuery + "%B1%B1%BE%A9&start=200&sa=N"};
    EXPECT_EQ(lines(readBytes(dir / "requests.log")), expected);

    ResultListModel& rows = form->results();
    ASSERT_EQ(rows.rowCount(), 24);
    int row = 0;
    for (const std::string& keyword : {std::string("mp3 player"), std::string("\xB1\xB1\xBE\xA9")}) {
        for (int n = 1; n <= 300; n += (n % 100 == 4) ? 97 : 1) {
            ASSERT_LT(row, 24);
            EXPECT_EQ(rows.target(row), demoTarget(keyword, n));
            EXPECT_EQ(rows.title(row), gbk("结果 " + std::to_string(n) + "：") + keyword);
            ++row;
        }
    }
    EXPECT_EQ(form->statusText(StatusPanel::LinkCount), QStringLiteral("24"));
    EXPECT_EQ(form->statusText(StatusPanel::KeywordNumber), QStringLiteral("2"));
    EXPECT_TRUE(form->findChild<QToolButton*>(QStringLiteral("SpeedButton2"))->isEnabled());
    EXPECT_FALSE(form->findChild<QToolButton*>(QStringLiteral("SpeedButton3"))->isEnabled());
    EXPECT_TRUE(form->findChild<QToolButton*>(QStringLiteral("SpeedButton4"))->isEnabled());
    EXPECT_EQ(lines(readBytes(dir / "quembry.ini"), "\r\n"),
              (std::vector<std::string>{(dir / "kw.txt").string(), "1", "qcno", "1", "classic", "no"}));
}

// A whole run in the window saved as CSV reads back in Python's csv module, Chinese intact.
TEST_F(WindowRun, SavedAsCsvReadsBackInPythonsCsvModule)
{
    runWith({QStringLiteral("--pages"), QStringLiteral("1"), QStringLiteral("--results"), QStringLiteral("2")});
    filedialogs::setAnswerer([this](const filedialogs::Options& options) {
        if (options.selectedFilter)
            *options.selectedFilter = QStringLiteral("CSV 文件 (*.csv)");
        return QStringList{qStringFromPath(dir / "rows.csv")};
    });
    form->N5Click();
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import csv, sys\n"
                                 "for r in csv.reader(open(sys.argv[1], encoding='utf-8-sig', newline='')):\n"
                                 "    sys.stdout.buffer.write(('|'.join(r[:5]) + '\\n').encode('utf-8'))\n"),
                  qStringFromPath(dir / "rows.csv")});
    if (!python.waitForStarted(10000))
        GTEST_SKIP() << "no python3";
    ASSERT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    std::string expected = "网址|标题|关键字|页|序号\n";
    for (const std::string& keyword : {std::string("mp3 player"), std::string("北京")})
        for (int n : {1, 2})
            expected += demoTarget(gbk(keyword), n) + "|结果 " + std::to_string(n) + "：" + keyword + "|" + keyword +
                        "|1|" + std::to_string(n) + "\n";
    EXPECT_EQ(python.readAllStandardOutput().toStdString(), expected);
}

class WindowEngineRuns : public WindowRun, public testing::WithParamInterface<const char*> {};

// Each engine chosen in the window reads the demo engine's pages of that form.
TEST_P(WindowEngineRuns, ListEveryRow)
{
    runWith({QStringLiteral("--pages"), QStringLiteral("2"), QStringLiteral("--results"), QStringLiteral("3"),
             QStringLiteral("--form"), QString::fromLatin1(GetParam())},
            QString::fromLatin1(GetParam()));
    ResultListModel& rows = form->results();
    ASSERT_EQ(rows.rowCount(), 12);
    // The classic form numbers results by the offset (hundreds), today's forms page after page.
    const std::vector<int> numbers = GetParam() == std::string("classic") ? std::vector<int>{1, 2, 3, 101, 102, 103}
                                                                          : std::vector<int>{1, 2, 3, 4, 5, 6};
    int row = 0;
    for (const std::string& keyword : {std::string("mp3 player"), std::string("\xB1\xB1\xBE\xA9")}) {
        for (const int n : numbers) {
            EXPECT_EQ(rows.target(row), demoTarget(keyword, n));
            EXPECT_EQ(rows.title(row), gbk("结果 " + std::to_string(n) + "：") + keyword);
            ++row;
        }
    }
    EXPECT_EQ(lines(readBytes(dir / "quembry.ini"), "\r\n")[4], GetParam());
    EXPECT_TRUE(shown.empty() || shown.back().kind != boxes::Kind::Error);
}

INSTANTIATE_TEST_SUITE_P(Engines, WindowEngineRuns, testing::Values("classic", "google", "bing"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_F(WindowRun, BlockedRunSavesThePositionOfTheBlockedKeyword)
{
    runWith({QStringLiteral("--pages"), QStringLiteral("3"), QStringLiteral("--results"), QStringLiteral("2"),
             QStringLiteral("--block-after"), QStringLiteral("4")});
    EXPECT_EQ(lines(readBytes(dir / "requests.log")).size(), 5u);
    EXPECT_EQ(form->results().rowCount(), 8);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().text, QStringLiteral("已经保存当前网址搜索进程"));
    EXPECT_EQ(lines(readBytes(dir / "quembry.ini"), "\r\n")[1], "1");
}

// Not a test by itself: the window's run in a process of its own, for the test below to kill.
TEST(JournalChild, RunsTheWindowUntilKilled)
{
    const QByteArray dirText = qgetenv("QUEMBRY_CHILD_APP_DIR");
    if (dirText.isEmpty())
        GTEST_SKIP() << "runs only as the child of KilledRunOffersItsRowsAtTheNextStart";
    const std::filesystem::path appDir = pathFromQString(QString::fromLocal8Bit(dirText));
    boxes::setAnswerer([](const boxes::Request& r) -> QVariant {
        return r.kind == boxes::Kind::Input ? QVariant(r.value) : QVariant(static_cast<int>(boxes::Confirm::Yes));
    });
    filedialogs::setAnswerer(
        [&](const filedialogs::Options&) { return QStringList{qStringFromPath(appDir / "kw.txt")}; });
    TForm1 form(appDir / "", TForm1::Options{qgetenv("QUEMBRY_CHILD_HOST").toStdString()});
    form.show();
    form.findChild<QSpinBox*>(QStringLiteral("SpinEdit1"))->setValue(1);
    QTest::mouseClick(form.findChild<QToolButton*>(QStringLiteral("SpeedButton4")), Qt::LeftButton);
    QTest::mouseClick(form.findChild<QToolButton*>(QStringLiteral("SpeedButton2")), Qt::LeftButton);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// Killed in the middle of a run, the window offers the rows at its next start: exactly those of
// the pages it had listed, which are the pages served but perhaps the last.
TEST_F(WindowRun, KilledRunOffersItsRowsAtTheNextStart)
{
    test::writeBytes(dir / "kw.txt", "a\r\n\xB1\xB1\r\nc\r\n");
    DemoEngineProcess engine({QStringLiteral("--pages"), QStringLiteral("5"), QStringLiteral("--results"),
                              QStringLiteral("3"), QStringLiteral("--log"), qStringFromPath(dir / "requests.log")});
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUEMBRY_CHILD_APP_DIR"), qStringFromPath(dir.path()));
    env.insert(QStringLiteral("QUEMBRY_CHILD_HOST"), QString::fromStdString(engine.host()));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=JournalChild.RunsTheWindowUntilKilled")});
    ASSERT_TRUE(child.waitForStarted(10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines(readBytes(dir / "requests.log")).size() >= 7; }, 60000));
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    child.waitForFinished(10000);

    // The rows of every page served, in order: the journal holds those of all or all but the last.
    const std::vector<std::string> served = lines(readBytes(dir / "requests.log"));
    std::vector<std::vector<std::string>> pages;
    for (const std::string& request : served) {
        const std::string q =
            request.substr(request.find("&q=") + 3, request.find("&start=") - request.find("&q=") - 3);
        const std::string keyword = q == "%B1%B1" ? "\xB1\xB1" : q;
        const int start = std::stoi(request.substr(request.find("&start=") + 7));
        std::vector<std::string> rows;
        for (int n = start + 1; n <= start + 3; ++n)
            rows.push_back(demoTarget(keyword, n) + "|" + gbk("结果 " + std::to_string(n) + "：") + keyword);
        pages.push_back(rows);
    }
    std::vector<std::string> all, allButLast;
    for (size_t i = 0; i < pages.size(); ++i) {
        all.insert(all.end(), pages[i].begin(), pages[i].end());
        if (i + 1 < pages.size())
            allButLast.insert(allButLast.end(), pages[i].begin(), pages[i].end());
    }

    form = std::make_unique<TForm1>(dir.path() / "", TForm1::Options{engine.host()});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, boxes::Kind::Confirmation);
    std::vector<std::string> restored;
    for (int row = 0; row < form->results().rowCount(); ++row)
        restored.push_back(form->results().target(row) + "|" + form->results().title(row));
    EXPECT_TRUE(restored == all || restored == allButLast) << restored.size() << " rows of " << all.size();
    EXPECT_EQ(shown[0].text, QStringLiteral("上次搜索的 %1 条结果没有保存，是否恢复？").arg(restored.size()));
    EXPECT_EQ(form->statusText(StatusPanel::LinkCount), QString::number(restored.size()));

    // Saved, they are offered no more.
    filedialogs::setAnswerer(
        [this](const filedialogs::Options&) { return QStringList{qStringFromPath(dir / "saved.txt")}; });
    form->N5Click();
    form.reset();
    shown.clear();
    form = std::make_unique<TForm1>(dir.path() / "", TForm1::Options{engine.host()});
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(form->results().rowCount(), 0);
}

TEST_F(WindowRun, AnsweringNoDropsTheUnsavedRows)
{
    test::writeBytes(dir / kJournalFileName, "http://a/\tA\r\nhttp://b/\tB\r\nhttp://c/\tC-cut-");
    boxes::setAnswerer([this](const boxes::Request& r) -> QVariant {
        shown.push_back(r);
        return static_cast<int>(boxes::Confirm::No);
    });
    form = std::make_unique<TForm1>(dir.path() / "", TForm1::Options{"127.0.0.1:9"});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("上次搜索的 2 条结果没有保存，是否恢复？"));
    EXPECT_EQ(form->results().rowCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / kJournalFileName));
}

// The same run from the command line.
class CommandLine : public testing::Test {
protected:
    QProcess& harvest(const QStringList& args)
    {
        process.setWorkingDirectory(qStringFromPath(dir.path()));
        process.setProgram(QStringLiteral(QUEMBRY_PROGRAM));
        process.setArguments(QStringList{QStringLiteral("harvest")} + args);
        process.start();
        process.waitForStarted(10000);
        return process;
    }
    int finish()
    {
        process.waitForFinished(120000);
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
                seen += process.readAllStandardError().toStdString();
                return seen.find(text) != std::string::npos;
            },
            60000);
    }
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

    TempDir dir;
    QProcess process;
    std::string err;
};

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
    ASSERT_EQ(progress.size(), 5u) << err;
    const std::vector<std::string> pages = {"关键字 1/2  第 1 页  共 3 条", "关键字 1/2  第 2 页  共 6 条",
                                            "关键字 2/2  第 1 页  共 9 条"};
    for (size_t i = 0; i < pages.size(); ++i)
        EXPECT_TRUE(std::regex_match(progress[i], std::regex(pages[i] + "  剩余约 [0-9]+秒"))) << progress[i];
    EXPECT_EQ(progress[3], "关键字 2/2  第 2 页  共 12 条");
    EXPECT_EQ(progress[4], "搜索已经结束！");
    std::string expected;
    for (const std::string& keyword : {std::string("mp3 player"), std::string("\xB1\xB1\xBE\xA9")})
        for (int n : {1, 2, 3, 101, 102, 103})
            expected += demoTarget(keyword, n) + "\t" + gbk("结果 " + std::to_string(n) + "：") + keyword + "\r\n";
    EXPECT_EQ(readBytes(dir / "out.txt"), expected);
    EXPECT_NE(err.find("关键字 2/2  第 2 页  共 12 条"), std::string::npos) << err;
    EXPECT_EQ(lines(readBytes(dir / "quembry.ini"), "\r\n"),
              (std::vector<std::string>{(dir / "kw.txt").string(), "1", "qcno", "1", "classic", "no"}));
}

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

TEST_F(CommandLine, UnreachableEngineExitsFourWithThePositionSaved)
{
    test::writeBytes(dir / "kw.txt", "a\r\nb\r\n");
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const QString host = QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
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
    ASSERT_TRUE(waitForProgress("第 3 页"));
    ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
    process.waitForFinished(10000);
    const std::string expected = demoTarget("a", 1) + "\r\n" + demoTarget("a", 2) + "\r\n" + demoTarget("a", 101) +
                                 "\r\n" + demoTarget("a", 102) + "\r\n" + demoTarget("a", 201) + "\r\n" +
                                 demoTarget("a", 202) + "\r\n";
    EXPECT_EQ(readBytes(dir / "out.txt").substr(0, expected.size()), expected);
}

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
    EXPECT_LE(rows.size(), 3u);
    EXPECT_EQ(lines(readBytes(dir / "quembry.ini"), "\r\n")[1], "0");
}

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

std::vector<std::pair<std::string, int>> numbered(const std::string& keyword, std::initializer_list<int> numbers)
{
    std::vector<std::pair<std::string, int>> out;
    for (int n : numbers)
        out.push_back({keyword, n});
    return out;
}

template <class T> std::vector<T> operator+(std::vector<T> a, const std::vector<T>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Whole runs from the command line against the demo engine in each engine's form.
TEST_P(EngineRuns, RequestInTheProfilesFormAndListEveryRow)
{
    const EngineRun& c = GetParam();
    test::writeBytes(dir / "kw.txt", "a\r\n\xB1\xB1\r\n");
    DemoEngineProcess engine(QStringList{QStringLiteral("--log"), qStringFromPath(dir / "requests.log"),
                                         QStringLiteral("--results"), QStringLiteral("2")} +
                             c.engineArgs);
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

std::vector<std::string> pagesOf(const std::string& head, const std::string& parameter, int first, int step, int count,
                                 const std::string& firstSuffix = "")
{
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(head + parameter + "=" + std::to_string(first + i * step) + (i == 0 ? firstSuffix : ""));
    return out;
}

const std::string kGoogleA = "/search?q=a&hl=zh-CN&";
const std::string kGoogleBei = "/search?q=%E5%8C%97&hl=zh-CN&";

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
                  "请改用其他搜索引擎配置（google、bing）再搜索。"}),
    [](const testing::TestParamInfo<EngineRun>& info) { return std::string(info.param.name); });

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
    DemoEngineProcess engine(QStringList{QStringLiteral("--pages"), QStringLiteral("1"), QStringLiteral("--results"),
                                         QStringLiteral("2"), QStringLiteral("--log"),
                                         qStringFromPath(dir / "requests.log")} +
                             c.engineArgs);
    QElapsedTimer clock;
    clock.start();
    harvest(common(engine) + c.harvestArgs + QStringList{QStringLiteral("--out"), qStringFromPath(dir / "out.txt")});
    EXPECT_EQ(finish(), c.exitStatus) << err;
    EXPECT_LT(clock.elapsed(), 100000);
    EXPECT_EQ(lines(readBytes(dir / "out.txt"), "\r\n").size(), static_cast<size_t>(c.rows));
    if (!c.message.empty()) {
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    // A run that ends at the hostile page keeps its keyword's position.
    EXPECT_EQ(lines(readBytes(dir / "quembry.ini"), "\r\n")[1], c.position);
    // Every process of the run (the harvest and Chromium's) stayed under 2 GB.
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    EXPECT_LT(usage.ru_maxrss, 2L * 1024 * 1024);
}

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
    ASSERT_TRUE(QTest::qWaitFor([&] { return !readBytes(dir / "requests.log").empty(); }, 30000));
    QTest::qWait(1500);
    QElapsedTimer clock;
    clock.start();
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    EXPECT_EQ(finish(), 130) << err;
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_EQ(lines(readBytes(dir / "quembry.ini"), "\r\n")[1], "0");
}

// CSV rows with where each came from; a second run appends its rows under the one header.
TEST_F(CommandLine, CsvRowsAppendUnderOneHeaderAndOnePerSiteKeepsTheFirstOfEachSite)
{
    test::writeBytes(dir / "kw.txt", "a\r\n");
    DemoEngineProcess engine(
        {QStringLiteral("--pages"), QStringLiteral("2"), QStringLiteral("--results"), QStringLiteral("2")});
    const QStringList csvArgs{QStringLiteral("--format"),        QStringLiteral("csv"),    QStringLiteral("--out"),
                              qStringFromPath(dir / "rows.csv"), QStringLiteral("--from"), QStringLiteral("0")};
    harvest(common(engine) + csvArgs);
    EXPECT_EQ(finish(), 0) << err;
    harvest(common(engine) + csvArgs);
    EXPECT_EQ(finish(), 0) << err;
    const std::vector<std::string> rows = lines(readBytes(dir / "rows.csv"), "\r\n");
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[0], "\xEF\xBB\xBF网址,标题,关键字,页,序号,时间");
    const std::regex record("(http://www\\.61-[0-9]+\\.example\\.com/),结果 ([0-9]+)：a,a,([12]),([12]),"
                            "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}");
    const std::vector<std::string> numbers = {"1", "2", "101", "102"};
    for (size_t i = 1; i < rows.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(rows[i], m, record)) << rows[i];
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

TEST_F(CommandLine, UnknownEngineIsABadArgument)
{
    test::writeBytes(dir / "kw.txt", "a\r\n");
    harvest({qStringFromPath(dir / "kw.txt"), QStringLiteral("--app-dir"), qStringFromPath(dir.path()),
             QStringLiteral("--engine"), QStringLiteral("yahoo")});
    EXPECT_EQ(finish(), 2) << err;
    EXPECT_EQ(lines(err)[0], "quembry harvest: --engine yahoo is not a profile (classic, google, bing)");
}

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
    test::writeBytes(dir / "kw.txt", "e-mail x.y_z~*!\r\n");
    DemoEngineProcess engine({QStringLiteral("--pages"), QStringLiteral("1"), QStringLiteral("--results"),
                              QStringLiteral("1"), QStringLiteral("--log"), qStringFromPath(dir / "requests.log")});
    harvest(common(engine));
    EXPECT_EQ(finish(), 0) << err;
    EXPECT_EQ(lines(readBytes(dir / "requests.log")),
              std::vector<std::string>{kQuery + "e%2Dmail+x%2Ey%5Fz%7E%2A%21&start=0&cl=3"});
}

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
    QStringList args = common(engine) + QStringList{QStringLiteral("--from"), QStringLiteral("1")};
    QProcess reader; // reads nothing and exits: the rows' pipe is closed
    if (GetParam().toDevFull)
        args << QStringLiteral("--out") << QStringLiteral("/dev/full");
    else
        process.setStandardOutputProcess(&reader);
    harvest(args);
    if (!GetParam().toDevFull)
        reader.start(QStringLiteral("true"), QStringList{});
    EXPECT_EQ(finish(), 1) << err;
    EXPECT_NE(err.find(GetParam().message), std::string::npos) << err;
    EXPECT_EQ(lines(readBytes(dir / "requests.log")), std::vector<std::string>{kQuery + "b&start=0&cl=3"});
    EXPECT_EQ(lines(readBytes(dir / "quembry.ini"), "\r\n")[1], "1");
}

INSTANTIATE_TEST_SUITE_P(Table, RowsNotWritten,
                         testing::Values(RowSink{"diskFull", true, "Disk full"},
                                         RowSink{"closedPipe", false, "I/O error 32"}),
                         [](const testing::TestParamInfo<RowSink>& info) { return std::string(info.param.name); });

// The host name of many machines resolves to 127.0.0.1; a run still goes out when an interface
// has an address. A closed port at this machine's own address fails at once, after the test.
TEST_F(CommandLine, HostNameOnLoopbackStillPassesTheConnectivityTest)
{
    const std::string address = HostConnectivity().GetLocalIPAddress();
    if (address == "127.0.0.1" || address.empty())
        GTEST_SKIP() << "this machine has no network interface";
    test::writeBytes(dir / "kw.txt", "a\r\n");
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const QString host = QStringLiteral("%1:%2").arg(QString::fromStdString(address)).arg(closed.serverPort());
    closed.close();
    harvest({qStringFromPath(dir / "kw.txt"), QStringLiteral("--app-dir"), qStringFromPath(dir.path()),
             QStringLiteral("--search-host"), host, QStringLiteral("--interval"), QStringLiteral("1")});
    EXPECT_EQ(finish(), 4) << err;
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
    EXPECT_GT(lines(err).size(), 2u) << err;
}

TEST_F(CommandLine, MergeGivesTheWindowsBytes)
{
    const test::LocaleGuard locale("");
    test::writeBytes(dir / "a.txt", "http://B.example/\r\n\r\nhttp://a.example/\r\nhttp://\xB1\xB1.example/");
    test::writeBytes(dir / "b.txt", "http://b.EXAMPLE/\nhttp://c.example/ \rhttp://c.example/\r\n");
    process.start(QStringLiteral(QUEMBRY_PROGRAM),
                  {QStringLiteral("merge"), QStringLiteral("-o"), qStringFromPath(dir / "cli.txt"),
                   qStringFromPath(dir / "a.txt"), qStringFromPath(dir / "b.txt")});
    EXPECT_EQ(finish(), 0) << err;
    EXPECT_EQ(process.readAllStandardOutput().toStdString(), "文件合并整理完毕！共计：6\n");

    boxes::setAnswerer([](const boxes::Request&) { return QVariant(); });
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
    boxes::setAnswerer(nullptr);
    filedialogs::setAnswerer(nullptr);
    EXPECT_EQ(readBytes(dir / "cli.txt"), readBytes(dir / "window.txt"));
    EXPECT_EQ(readBytes(dir / "cli.txt").substr(0, 2), "\r\n");

    process.start(QStringLiteral(QUEMBRY_PROGRAM), {QStringLiteral("merge"), QStringLiteral("-o"),
                                                    qStringFromPath(dir / "a.txt"), qStringFromPath(dir / "a.txt")});
    EXPECT_EQ(finish(), 2);
    process.start(QStringLiteral(QUEMBRY_PROGRAM), {QStringLiteral("merge"), qStringFromPath(dir / "a.txt")});
    EXPECT_EQ(finish(), 2);
    EXPECT_NE(err.find("Usage: quembry merge"), std::string::npos);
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
    for (const char* bad : {"missing.txt", "folder"}) {
        SCOPED_TRACE(bad);
        process.start(QStringLiteral(QUEMBRY_PROGRAM),
                      {QStringLiteral("merge"), QStringLiteral("-o"), qStringFromPath(dir / "out.txt"),
                       qStringFromPath(dir / "a.txt"), qStringFromPath(dir / bad), qStringFromPath(dir / "a.txt")});
        EXPECT_EQ(finish(), 2);
        EXPECT_EQ(err, "Cannot open file " + (dir / bad).string() + "\n");
        EXPECT_EQ(process.readAllStandardOutput().toStdString(), "");
        EXPECT_EQ(readBytes(dir / "out.txt"), "old\r\n");
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "folder", "out.txt"}));
    }
}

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
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int terminal = -1;
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    std::string shown;
    char buffer[4096];
    for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, static_cast<size_t>(n));
    ::close(terminal);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    EXPECT_NE(shown.find("\r正在排序："), std::string::npos) << shown;
    EXPECT_NE(shown.find("\r正在合并：100%"), std::string::npos) << shown;
    EXPECT_NE(shown.find(count.substr(0, count.size() - 1)), std::string::npos) << shown;
    EXPECT_TRUE(readBytes(dir / "tty.txt") == readBytes(dir / "whole.txt"));
}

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
        EXPECT_EQ(process.readAllStandardOutput().toStdString(), "quembry " QUEMBRY_PROJECT_VERSION "\n");
        EXPECT_EQ(err, "");
    }
}

} // namespace

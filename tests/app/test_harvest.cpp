#include "app/resultlistmodel.h"
#include "app/tform1.h"
#include "core/codepage.h"
#include "core/collate.h"
#include "enginefixture.h"
#include "testutil.h"
#include "ui/boxes.h"
#include "ui/filedialogs.h"

#include <QElapsedTimer>
#include <QSpinBox>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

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

    void runWith(const QStringList& engineOptions)
    {
        test::writeBytes(dir / "kw.txt", "mp3 player\r\n\xB1\xB1\xBE\xA9\r\n");
        engine = std::make_unique<DemoEngineProcess>(
            QStringList{QStringLiteral("--log"), qStringFromPath(dir / "requests.log")} + engineOptions);
        ASSERT_NE(engine->port(), 0);
        form = std::make_unique<TForm1>(dir.path() / "", TForm1::Options{engine->host()});
        form->show();
        form->findChild<QSpinBox*>(QStringLiteral("SpinEdit1"))->setValue(1);
        QTest::mouseClick(form->findChild<QToolButton*>(QStringLiteral("SpeedButton4")), Qt::LeftButton);
        QTest::mouseClick(form->findChild<QToolButton*>(QStringLiteral("SpeedButton2")), Qt::LeftButton);
        EXPECT_EQ(form->statusText(StatusPanel::Message), QStringLiteral("正在搜索..."));
        QElapsedTimer clock;
        clock.start();
        while (form->statusText(StatusPanel::Message) != QStringLiteral("搜索已经结束！") && clock.elapsed() < 90000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        EXPECT_EQ(form->statusText(StatusPanel::Message), QStringLiteral("搜索已经结束！"));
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
              (std::vector<std::string>{(dir / "kw.txt").string(), "1", "qcno", "1"}));
}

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

// The same run from the command line.
class CommandLine : public testing::Test {
protected:
    QProcess& harvest(const QStringList& args)
    {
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
    harvest(common(engine) +
            QStringList{QStringLiteral("--out"), qStringFromPath(dir / "out.txt"), QStringLiteral("--titles")});
    EXPECT_EQ(finish(), 0) << err;
    std::string expected;
    for (const std::string& keyword : {std::string("mp3 player"), std::string("\xB1\xB1\xBE\xA9")})
        for (int n : {1, 2, 3, 101, 102, 103})
            expected += demoTarget(keyword, n) + "\t" + gbk("结果 " + std::to_string(n) + "：") + keyword + "\r\n";
    EXPECT_EQ(readBytes(dir / "out.txt"), expected);
    EXPECT_NE(err.find("关键字 2/2  第 2 页  共 12 条"), std::string::npos) << err;
    EXPECT_EQ(lines(readBytes(dir / "quembry.ini"), "\r\n"),
              (std::vector<std::string>{(dir / "kw.txt").string(), "1", "qcno", "1"}));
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
             QStringLiteral("--search-host"), host, QStringLiteral("--interval"), QStringLiteral("1")});
    EXPECT_EQ(finish(), 4) << err;
    EXPECT_NE(err.find("网页载入失败：net::ERR_CONNECTION_REFUSED"), std::string::npos) << err;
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

TEST_F(CommandLine, FromBeyondTheListStartsAtTheFirstKeyword)
{
    test::writeBytes(dir / "kw.txt", "a\r\nb\r\n");
    DemoEngineProcess engine(
        {QStringLiteral("--pages"), QStringLiteral("1"), QStringLiteral("--results"), QStringLiteral("1")});
    harvest(common(engine) + QStringList{QStringLiteral("--from"), QStringLiteral("2")});
    EXPECT_EQ(finish(), 0) << err;
    EXPECT_NE(err.find("搜索断点位置超过关键字文件行数！"), std::string::npos) << err;
    EXPECT_EQ(process.readAllStandardOutput().toStdString(), demoTarget("a", 1) + "\r\n" + demoTarget("b", 1) + "\r\n");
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

} // namespace

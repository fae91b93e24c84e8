#include "app/resultlistmodel.h"
#include "core/codepage.h"
#include "enginefixture.h"
#include "qtwait.h"
#include "testutil.h"
#include "tinyproxy.h"
#include "ui/filedialogs.h"
#include "windowfixture.h"

#include <QProcess>
#include <QTest>

#include <csignal>
#include <map>
#include <set>

#include <gtest/gtest.h>

using namespace quembry;
using namespace quembry::test;

namespace {

// The search requests among a proxy's or the engine's requests (Baidu's search path).
std::vector<std::string> searches(const std::vector<std::string>& requests)
{
    std::vector<std::string> out;
    for (const std::string& r : requests)
        if (r.find("/s?wd=") != std::string::npos)
            out.push_back(r);
    return out;
}

std::string baiduSearch(const std::string& keyword, int page)
{
    return "http://www.baidu.com/s?wd=" + keyword + "&pn=" + std::to_string(page * 50) + "&rn=50&ie=utf-8";
}

// The demo engine in Baidu form, two results a page, with a port for proxies to send to.
QStringList demo(const QStringList& more)
{
    return QStringList{QStringLiteral("--form"), QStringLiteral("baidu"),     QStringLiteral("--proxy-port"),
                       QStringLiteral("0"),      QStringLiteral("--results"), QStringLiteral("2")} +
           more;
}

bool tinyproxyMissing()
{
    if (TinyProxy::available())
        return false;
    if (std::getenv("CI"))
        ADD_FAILURE() << "tinyproxy is not installed";
    return true;
}

// Whole runs of harvest through real proxies (Debian's tinyproxy) in front of the demo engine's
// proxy port, with the engines' real host names over http.
class Proxies : public testing::Test {
protected:
    void SetUp() override
    {
        if (tinyproxyMissing())
            GTEST_SKIP() << "tinyproxy is not installed";
    }
    QStringList common(const QStringList& more) const
    {
        return QStringList{QStringLiteral("harvest"),       qStringFromPath(dir / "kw.txt"),
                           QStringLiteral("--app-dir"),     qStringFromPath(dir.path()),
                           QStringLiteral("--engine"),      QStringLiteral("baidu"),
                           QStringLiteral("--search-host"), QStringLiteral("http://www.baidu.com"),
                           QStringLiteral("--interval"),    QStringLiteral("1"),
                           QStringLiteral("--from"),        QStringLiteral("0")} +
               more;
    }
    void start(const QStringList& more, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
    {
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(QUEMBRY_PROGRAM), common(more));
        process.waitForStarted(10000);
    }
    int finish(int ms = 120000)
    {
        process.waitForFinished(ms);
        err = process.readAllStandardError().toStdString();
        out = process.readAllStandardOutput().toStdString();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    std::string rowsOf(const std::vector<std::pair<std::string, std::vector<int>>>& keywords) const
    {
        std::string text;
        for (const auto& [keyword, numbers] : keywords)
            for (const int n : numbers)
                text += demoTarget(keyword, n) + "\r\n";
        return text;
    }

    TempDir dir;
    QProcess process;
    std::string out, err;
};

TEST_F(Proxies, EveryRequestGoesThroughTheProxyAndNoneAroundIt)
{
    test::writeBytes(dir / "kw.txt", "a\r\n\xB1\xB1\r\n");
    DemoEngineProcess engine(demo({QStringLiteral("--pages"), QStringLiteral("2"), QStringLiteral("--bare-redirects"),
                                   QStringLiteral("2"), QStringLiteral("--log"), qStringFromPath(dir / "engine.log")}));
    TinyProxy proxy(dir.path(), "proxy", engine.proxyPort());
    start({QStringLiteral("--proxy"), QString::fromStdString(proxy.address())});
    EXPECT_EQ(finish(), 0) << err;
    EXPECT_EQ(out, rowsOf({{"a", {1, 2, 3, 4}}, {"\xB1\xB1", {1, 2, 3, 4}}}));
    const std::vector<std::string> carried = proxy.requests();
    // The searches and the hidden redirects alike; the engine saw nothing but what the proxy carried.
    EXPECT_EQ(searches(carried), (std::vector<std::string>{baiduSearch("a", 0), baiduSearch("a", 1),
                                                           baiduSearch("a", 2), baiduSearch("%E5%8C%97", 0),
                                                           baiduSearch("%E5%8C%97", 1), baiduSearch("%E5%8C%97", 2)}));
    EXPECT_EQ(std::count_if(carried.begin(), carried.end(),
                            [](const std::string& r) { return r.starts_with("http://www.baidu.com/link?url="); }),
              4);
    EXPECT_EQ(lines(readBytes(dir / "engine.log")), carried);
}

TEST_F(Proxies, APasswordFromTheEnvironmentOpensTheProxyAndAWrongOneEndsTheRunUnshown)
{
    test::writeBytes(dir / "kw.txt", "a\r\n");
    DemoEngineProcess engine(demo({QStringLiteral("--pages"), QStringLiteral("1")}));
    TinyProxy proxy(dir.path(), "proxy", engine.proxyPort(),
                    std::pair{std::string("quembry"), std::string("s3cr3t-pw")});
    const QString address = QStringLiteral("http://quembry@127.0.0.1:%1").arg(proxy.port());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUEMBRY_PROXY_PASSWORD"), QStringLiteral("s3cr3t-pw"));
    start({QStringLiteral("--proxy"), address}, env);
    EXPECT_EQ(finish(), 0) << err;
    EXPECT_EQ(out, rowsOf({{"a", {1, 2}}}));

    env.insert(QStringLiteral("QUEMBRY_PROXY_PASSWORD"), QStringLiteral("wrong-pw-42"));
    QElapsedTimer clock;
    clock.start();
    start({QStringLiteral("--proxy"), address}, env);
    EXPECT_EQ(finish(30000), 4) << err;
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_NE(err.find("127.0.0.1:" + std::to_string(proxy.port())), std::string::npos) << err;
    EXPECT_NE(err.find("已停用代理 127.0.0.1:" + std::to_string(proxy.port()) + "："), std::string::npos) << err;
    EXPECT_TRUE(out.empty()) << out;
    // No password in any output or any file the runs left.
    for (const std::string& secret : {std::string("s3cr3t-pw"), std::string("wrong-pw-42")}) {
        EXPECT_EQ(err.find(secret), std::string::npos);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
            if (entry.is_regular_file() && entry.path().filename() != "proxy.conf") {
                EXPECT_EQ(readBytes(entry.path()).find(secret), std::string::npos) << entry.path();
            }
        }
    }
}

// A block through the first proxy: the next one asks the same page again at once, and really
// carries that request.
TEST_F(Proxies, ABlockSwitchesToTheNextProxyWhichAsksThePageAgain)
{
    test::writeBytes(dir / "kw.txt", "a\r\nb\r\n");
    DemoEngineProcess first(
        demo({QStringLiteral("--pages"), QStringLiteral("2"), QStringLiteral("--block-after"), QStringLiteral("2")}));
    DemoEngineProcess second(demo({QStringLiteral("--pages"), QStringLiteral("2")}));
    TinyProxy one(dir.path(), "one", first.proxyPort());
    TinyProxy two(dir.path(), "two", second.proxyPort());
    test::writeBytes(dir / "proxies.txt", "# two proxies\n" + one.address() + "\n\n" + two.address() + "\n");
    start({QStringLiteral("--proxy-list"), qStringFromPath(dir / "proxies.txt")});
    EXPECT_EQ(finish(), 0) << err;
    // Baidu's last page shows a next link and repeats: a, then b, three pages each.
    EXPECT_EQ(out, rowsOf({{"a", {1, 2, 3, 4}}, {"b", {1, 2, 3, 4}}}));
    EXPECT_EQ(searches(one.requests()),
              (std::vector<std::string>{baiduSearch("a", 0), baiduSearch("a", 1), baiduSearch("a", 2)}));
    EXPECT_EQ(searches(two.requests()), (std::vector<std::string>{baiduSearch("a", 2), baiduSearch("b", 0),
                                                                  baiduSearch("b", 1), baiduSearch("b", 2)}));
    EXPECT_NE(err.find("代理：127.0.0.1:" + std::to_string(two.port())), std::string::npos) << err;
}

TEST_F(Proxies, ADeadProxyIsSetAsideAndTheRunFinishesThroughTheNext)
{
    test::writeBytes(dir / "kw.txt", "a\r\n");
    DemoEngineProcess engine(demo({QStringLiteral("--pages"), QStringLiteral("1")}));
    TinyProxy alive(dir.path(), "alive", engine.proxyPort());
    const quint16 dead = freePort();
    test::writeBytes(dir / "proxies.txt", "http://127.0.0.1:" + std::to_string(dead) + "\n" + alive.address() + "\n");
    start({QStringLiteral("--proxy-list"), qStringFromPath(dir / "proxies.txt")});
    EXPECT_EQ(finish(), 0) << err;
    EXPECT_EQ(out, rowsOf({{"a", {1, 2}}}));
    EXPECT_NE(err.find("已停用代理 127.0.0.1:" + std::to_string(dead) + "：网页载入失败：无法连接到代理服务器"),
              std::string::npos)
        << err;
}

// Workers: each keyword's rows together and in page order, every row once; Ctrl-C in the middle
// and the same command again: no finished keyword searched twice, none missed.
TEST_F(Proxies, WorkersShareTheKeywordsAndAResumeRepeatsNothingFinished)
{
    std::string list;
    std::vector<std::string> keywords;
    for (int k = 1; k <= 9; ++k) {
        keywords.push_back("k" + std::to_string(k));
        list += keywords.back() + "\r\n";
    }
    test::writeBytes(dir / "kw.txt", list);
    DemoEngineProcess engine(demo({QStringLiteral("--pages"), QStringLiteral("2"), QStringLiteral("--log"),
                                   qStringFromPath(dir / "engine.log")}));
    std::vector<std::unique_ptr<TinyProxy>> proxies;
    std::string addresses;
    for (int i = 0; i < 3; ++i) {
        proxies.push_back(std::make_unique<TinyProxy>(dir.path(), "p" + std::to_string(i), engine.proxyPort()));
        addresses += proxies.back()->address() + "\n";
    }
    test::writeBytes(dir / "proxies.txt", addresses);
    const QStringList workers{QStringLiteral("--workers"), QStringLiteral("3"), QStringLiteral("--proxy-list"),
                              qStringFromPath(dir / "proxies.txt")};

    start(workers);
    // Stopped once some keywords are done.
    std::string seen;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            process.waitForReadyRead(50);
            seen += process.readAllStandardError().toStdString();
            return seen.find("已完成 3/9") != std::string::npos;
        },
        120000))
        << seen;
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    EXPECT_EQ(finish(), 130) << seen << err;
    const std::string firstOut = out;
    ASSERT_TRUE(std::filesystem::exists(dir / "quembry-workers.txt"));

    const auto requestsOfKeyword = [&](const std::string& keyword) {
        int n = 0;
        for (const std::string& r : lines(readBytes(dir / "engine.log")))
            n += r.find("wd=" + keyword + "&") != std::string::npos ? 1 : 0;
        return n;
    };
    std::map<std::string, int> before;
    for (const std::string& k : keywords)
        before[k] = requestsOfKeyword(k);

    start(workers);
    EXPECT_EQ(finish(), 0) << err;
    const std::string all = firstOut + out;
    // Every keyword's rows once, together and in page order (a keyword's last page repeats
    // the page before: three pages, two results each, numbers 1 to 4).
    std::vector<std::string> rows = lines(all, "\r\n");
    ASSERT_EQ(rows.size(), 9u * 4u) << all;
    std::set<std::string> keywordsSeen;
    for (size_t i = 0; i < rows.size(); i += 4) {
        const std::string keyword = rows[i].substr(11, rows[i].find('-') - 11);
        std::string name;
        for (size_t c = 0; c + 1 < keyword.size(); c += 2)
            name.push_back(static_cast<char>(std::stoi(keyword.substr(c, 2), nullptr, 16)));
        EXPECT_TRUE(keywordsSeen.insert(name).second) << name << " twice";
        for (int n = 1; n <= 4; ++n)
            EXPECT_EQ(rows[i + static_cast<size_t>(n) - 1], demoTarget(name, n));
    }
    EXPECT_EQ(keywordsSeen, std::set<std::string>(keywords.begin(), keywords.end()));
    // A keyword finished before the stop was not asked again.
    for (const std::string& k : keywords) {
        if (firstOut.find(demoTarget(k, 1)) != std::string::npos) {
            EXPECT_EQ(requestsOfKeyword(k), before[k]) << k;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "quembry-workers.txt"));
    // Each worker its own proxy.
    for (const auto& proxy : proxies)
        EXPECT_FALSE(searches(proxy->requests()).empty());
}

// The parent writes what the workers find in the chosen form, each once; the workers leave out
// what the exclusion file names, and the suggested searches reach one file.
TEST_F(Proxies, WorkersShapeTheirRowsAsOneRunDoes)
{
    test::writeBytes(dir / "kw.txt", "a\r\nb\r\na\r\n");
    test::writeBytes(dir / "exclude.txt", "62-2.example.com\ntitle:结果 3：\n");
    DemoEngineProcess engine(demo({QStringLiteral("--pages"), QStringLiteral("2")}));
    std::vector<std::unique_ptr<TinyProxy>> proxies;
    std::string addresses;
    for (int i = 0; i < 2; ++i) {
        proxies.push_back(std::make_unique<TinyProxy>(dir.path(), "p" + std::to_string(i), engine.proxyPort()));
        addresses += proxies.back()->address() + "\n";
    }
    test::writeBytes(dir / "proxies.txt", addresses);
    start({QStringLiteral("--workers"), QStringLiteral("2"), QStringLiteral("--proxy-list"),
           qStringFromPath(dir / "proxies.txt"), QStringLiteral("--exclude"), qStringFromPath(dir / "exclude.txt"),
           QStringLiteral("--address"), QStringLiteral("host"), QStringLiteral("--unique"), QStringLiteral("--related"),
           qStringFromPath(dir / "related.txt")});
    EXPECT_EQ(finish(), 0) << err;
    // Which "a" comes first is the workers' race; either way each host is written once.
    const std::vector<std::string> rows = lines(out, "\r\n");
    EXPECT_EQ(std::multiset<std::string>(rows.begin(), rows.end()),
              (std::multiset<std::string>{"www.61-1.example.com", "www.61-2.example.com", "www.61-4.example.com",
                                          "www.62-1.example.com", "www.62-4.example.com"}))
        << out;
    const std::vector<std::string> related = lines(readBytes(dir / "related.txt"), "\r\n");
    std::multiset<std::string> expected;
    for (const char* keyword : {"a", "b"})
        for (const char* word : {"价格", "厂家", "图片", "哪家好"})
            expected.insert(gbk(std::string(keyword) + " " + word));
    EXPECT_EQ(std::multiset<std::string>(related.begin(), related.end()), expected);
    EXPECT_NE(err.find("\n排除 4 条，新增相关搜索词 8 个\n"), std::string::npos) << err;
}

TEST_F(Proxies, AWorkerGoesThroughTheOneProxyItIsGiven)
{
    test::writeBytes(dir / "kw.txt", "a\r\n");
    DemoEngineProcess engine(demo({QStringLiteral("--pages"), QStringLiteral("2"), QStringLiteral("--log"),
                                   qStringFromPath(dir / "engine.log")}));
    TinyProxy proxy(dir.path(), "proxy", engine.proxyPort());
    start({QStringLiteral("--workers"), QStringLiteral("1"), QStringLiteral("--proxy"),
           QString::fromStdString(proxy.address())});
    EXPECT_EQ(finish(), 0) << err;
    EXPECT_EQ(out, rowsOf({{"a", {1, 2, 3, 4}}}));
    EXPECT_EQ(searches(proxy.requests()),
              (std::vector<std::string>{baiduSearch("a", 0), baiduSearch("a", 1), baiduSearch("a", 2)}));
    EXPECT_EQ(lines(readBytes(dir / "engine.log")), proxy.requests());
}

TEST_F(Proxies, MoreWorkersThanProxiesIsABadArgument)
{
    test::writeBytes(dir / "kw.txt", "a\r\n");
    test::writeBytes(dir / "proxies.txt", "http://127.0.0.1:1\n");
    start({QStringLiteral("--workers"), QStringLiteral("2"), QStringLiteral("--proxy-list"),
           qStringFromPath(dir / "proxies.txt")});
    EXPECT_EQ(finish(), 2);
    EXPECT_NE(err.find("--workers 2 needs a proxy list of at least 2 proxies"), std::string::npos) << err;
}

// The window's runs through the proxy list its options name.
class WindowProxies : public AnsweredWindow {
protected:
    void SetUp() override
    {
        if (tinyproxyMissing())
            GTEST_SKIP() << "tinyproxy is not installed";
        AnsweredWindow::SetUp();
        test::writeBytes(dir / "kw.txt", "a\r\n");
        test::writeBytes(dir / "quembry-options.ini", "[proxy]\r\nlist=" + (dir / "proxies.txt").string() + "\r\n");
    }
};

TEST_F(WindowProxies, ARunGoesThroughTheListAndAnEmptyListSearchesNothing)
{
    DemoEngineProcess engine(demo({QStringLiteral("--pages"), QStringLiteral("2")}));
    TinyProxy proxy(dir.path(), "proxy", engine.proxyPort());
    test::writeBytes(dir / "proxies.txt", "# the office's proxy\n" + proxy.address() + "\n");
    startSearch("http://www.baidu.com", QStringLiteral("baidu"));
    const std::string searching = "正在搜索...（代理 127.0.0.1:" + std::to_string(proxy.port()) + "）";
    EXPECT_TRUE(waitUntil([&] { return form->statusText(StatusPanel::Message).toStdString() == searching; }, 30000))
        << form->statusText(StatusPanel::Message).toStdString();
    ASSERT_TRUE(waitUntil([&] { return !form->run().running(); }, 90000));
    EXPECT_EQ(form->statusText(StatusPanel::Message), QStringLiteral("搜索已经结束！"));
    std::vector<std::string> listed;
    for (int row = 0; row < form->results().rowCount(); ++row)
        listed.push_back(form->results().target(row));
    EXPECT_EQ(listed, (std::vector<std::string>{demoTarget("a", 1), demoTarget("a", 2), demoTarget("a", 3),
                                                demoTarget("a", 4)}));
    EXPECT_EQ(searches(proxy.requests()),
              (std::vector<std::string>{baiduSearch("a", 0), baiduSearch("a", 1), baiduSearch("a", 2)}));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, boxes::Kind::Input); // where the run starts

    // A list with no proxy in it: the run would go out unproxied, so none starts.
    test::writeBytes(dir / "proxies.txt", "# the office's proxy, gone\n");
    const size_t carried = proxy.requests().size();
    shown.clear();
    QTest::mouseClick(form->findChild<QToolButton*>(QStringLiteral("SpeedButton2")), Qt::LeftButton);
    EXPECT_FALSE(form->run().running());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, boxes::Kind::Error);
    EXPECT_EQ(shown[0].text.toStdString(), "代理列表中没有代理：" + (dir / "proxies.txt").string() + ".");
    EXPECT_TRUE(form->findChild<QToolButton*>(QStringLiteral("SpeedButton2"))->isEnabled());
    QTest::qWait(1500);
    EXPECT_EQ(proxy.requests().size(), carried);
}

} // namespace

#include "app/resultlistmodel.h"
#include "app/tform1.h"
#include "core/codepage.h"
#include "enginefixture.h"
#include "files/journal.h"
#include "httpserver.h"
#include "qtwait.h"
#include "testutil.h"
#include "ui/boxes.h"
#include "ui/filedialogs.h"
#include "windowfixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <set>

using namespace quembry;
using namespace quembry::test;

// Whole runs that shape what they keep: the exclusion file, the address forms, and the engine's
// suggested searches collected for the next run.
namespace {

// `quembry harvest`, waited for with the event loop running, so that a server of the test's own
// can answer it.
class Harvest : public testing::Test {
protected:
    int harvest(const QStringList& args)
    {
        QProcess process;
        process.setWorkingDirectory(qStringFromPath(dir.path()));
        process.setProgram(QStringLiteral(QUEMBRY_PROGRAM));
        process.setArguments(QStringList{QStringLiteral("harvest")} + args);
        process.start();
        process.waitForStarted(10000);
        waitUntil([&] { return process.state() == QProcess::NotRunning; }, 120000);
        out = process.readAllStandardOutput().toStdString();
        err = process.readAllStandardError().toStdString();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    TempDir dir;
    std::string out;
    std::string err;
};

// "a" is 61 in hex, "b" 62: the demo engine's result N of keyword "a" is www.61-N.example.com.
TEST_F(Harvest, ExclusionsLeaveRowsOutAndUniqueHostsAreWrittenOnce)
{
    writeBytes(dir / "kw.txt", "a\r\nb\r\na\r\n");
    writeBytes(dir / "exclude.txt", "# never these\r\n"
                                    "WWW.62-2.example.com\r\n"
                                    "61-3.example.com\r\n"
                                    "title:结果 101：\r\n");
    DemoEngineProcess engine(
        {QStringLiteral("--pages"), QStringLiteral("2"), QStringLiteral("--results"), QStringLiteral("3")});
    EXPECT_EQ(
        harvest({qStringFromPath(dir / "kw.txt"), QStringLiteral("--app-dir"), qStringFromPath(dir.path()),
                 QStringLiteral("--search-host"), QString::fromStdString(engine.host()), QStringLiteral("--interval"),
                 QStringLiteral("1"), QStringLiteral("--exclude"), qStringFromPath(dir / "exclude.txt"),
                 QStringLiteral("--address"), QStringLiteral("host"), QStringLiteral("--unique")}),
        0)
        << err;
    // The second "a" finds only hosts already written.
    EXPECT_EQ(out, "www.61-1.example.com\r\nwww.61-2.example.com\r\nwww.61-102.example.com\r\n"
                   "www.61-103.example.com\r\nwww.62-1.example.com\r\nwww.62-3.example.com\r\n"
                   "www.62-102.example.com\r\nwww.62-103.example.com\r\n");
    // 61-3 and 61-101 twice, 62-2 and 62-101 once; 数量 counts the 12 rows listed.
    const std::vector<std::string> said = lines(err);
    EXPECT_NE(std::find(said.begin(), said.end(), "排除 6 条"), said.end()) << err;
    EXPECT_NE(std::find(said.begin(), said.end(), "关键字 3/3  第 2 页  共 12 条"), said.end()) << err;
}

TEST_F(Harvest, ALineTheExclusionReaderCannotUseIsNamedAndNothingIsSearched)
{
    writeBytes(dir / "kw.txt", "a\r\n");
    writeBytes(dir / "exclude.txt", "zhihu.com\nzhihu.com/question\ntitle:\n");
    EXPECT_EQ(harvest({qStringFromPath(dir / "kw.txt"), QStringLiteral("--app-dir"), qStringFromPath(dir.path()),
                       QStringLiteral("--search-host"), QStringLiteral("127.0.0.1:9"), QStringLiteral("--exclude"),
                       qStringFromPath(dir / "exclude.txt")}),
              2);
    EXPECT_EQ(err, "排除文件第 2 行无法使用：“zhihu.com/question”（只写域名，不能带路径、查询或片段）\n"
                   "排除文件第 3 行无法使用：“title:”（title: 后面缺少词语）\n");
    EXPECT_EQ(out, "");
    EXPECT_FALSE(std::filesystem::exists(dir / "quembry.ini"));
}

// Saved pages of the engines, each the first page of a keyword of its own; the next page of each
// is an empty one. Their suggested searches are derived from the engines' rules, without the
// program (tests/browser/data/*/derive.py).
struct SavedSearches {
    const char* name;
    const char* engine;
    bool chinese;
    std::vector<std::string> files;
};

class RelatedSearches : public Harvest, public testing::WithParamInterface<SavedSearches> {
protected:
    std::filesystem::path page(const std::string& file) const
    {
        return std::filesystem::path(GetParam().chinese ? QUEMBRY_SERP_CN : QUEMBRY_SERP_PAGES) / (file + ".html");
    }
    std::filesystem::path expected(const std::string& file) const
    {
        return std::filesystem::path(GetParam().chinese ? QUEMBRY_SERP_CN_EXPECTED : QUEMBRY_SERP_EXPECTED) /
               (file + ".related");
    }
    // Answers each keyword's first search with its saved page, every later one with a page
    // that has neither results nor a next page.
    void serve(StaticHttpServer& server, std::set<QString>& seen)
    {
        server.handler = [this, &seen](const QByteArray& target) -> std::optional<StaticHttpServer::Response> {
            const QUrlQuery query(QUrl(QString::fromLatin1(target)).query());
            QString keyword;
            for (const char* name : {"q", "wd", "query"})
                if (query.hasQueryItem(QLatin1String(name)))
                    keyword = query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
            const int index = keyword.startsWith(QLatin1Char('k')) ? keyword.mid(1).toInt() - 1 : -1;
            if (index < 0 || index >= static_cast<int>(GetParam().files.size()))
                return std::nullopt;
            if (!seen.insert(keyword).second)
                return StaticHttpServer::Response{
                    200, "text/html; charset=UTF-8", "<html><head><title>end</title></head><body></body></html>", {}};
            return StaticHttpServer::Response{
                200,
                "text/html; charset=UTF-8",
                QByteArray::fromStdString(readBytes(page(GetParam().files[static_cast<size_t>(index)]))),
                {}};
        };
    }
};

TEST_P(RelatedSearches, AreAppendedOnceInPageOrderAndASecondRunAddsNothing)
{
    const SavedSearches& c = GetParam();
    if (!std::filesystem::exists(page(c.files.front())))
        GTEST_SKIP() << "no saved pages";
    std::string keywords;
    for (size_t i = 0; i < c.files.size(); ++i)
        keywords += "k" + std::to_string(i + 1) + "\r\n";
    writeBytes(dir / "kw.txt", keywords);
    // What the file already holds, in another letter case, is not added again.
    const std::string firstSuggestion = lines(readBytes(expected(c.files.front()))).front();
    const std::string held = QString::fromStdString(firstSuggestion).toUpper().toStdString() + "\r\n";
    writeBytes(dir / "related.txt", gbk(held));

    std::string bytes = gbk(held);
    std::set<QString> written{QString::fromStdString(firstSuggestion).toCaseFolded()};
    int added = 0;
    int unwritable = 0;
    for (const std::string& file : c.files) {
        if (!std::filesystem::exists(expected(file)))
            continue;
        for (const std::string& suggestion : lines(readBytes(expected(file)))) {
            if (utf8FromAnsi(gbk(suggestion)) != suggestion) {
                ++unwritable; // GBK lacks one of its characters
                continue;
            }
            if (written.insert(QString::fromStdString(suggestion).toCaseFolded()).second) {
                bytes += gbk(suggestion) + "\r\n";
                ++added;
            }
        }
    }
    const auto said = [](int count, int left) {
        return "新增相关搜索词 " + std::to_string(count) + " 个" +
               (left ? "（" + std::to_string(left) + " 个含 GBK 没有的字，未写入）" : std::string());
    };

    for (int run = 1; run <= 2; ++run) {
        StaticHttpServer server;
        std::set<QString> seen;
        serve(server, seen);
        EXPECT_EQ(
            harvest({qStringFromPath(dir / "kw.txt"), QStringLiteral("--app-dir"), qStringFromPath(dir.path()),
                     QStringLiteral("--search-host"), QString::fromLatin1(server.host()), QStringLiteral("--interval"),
                     QStringLiteral("1"), QStringLiteral("--from"), QStringLiteral("0"), QStringLiteral("--engine"),
                     QString::fromLatin1(c.engine), QStringLiteral("--related"), qStringFromPath(dir / "related.txt")}),
            0)
            << err;
        EXPECT_EQ(seen.size(), c.files.size()) << "run " << run;
        EXPECT_EQ(readBytes(dir / "related.txt"), bytes) << "run " << run;
        const std::string summary = said(run == 1 ? added : 0, unwritable);
        EXPECT_TRUE(err.find(summary + "\n") != std::string::npos || err.find(summary + "，") != std::string::npos)
            << summary << "\n"
            << err;
    }
}

INSTANTIATE_TEST_SUITE_P(Saved, RelatedSearches,
                         testing::Values(SavedSearches{"baidu", "baidu", true, {"baidu-2026-mcp"}},
                                         SavedSearches{"sogou", "sogou", true, {"sogou-2026-mcp"}},
                                         SavedSearches{"so360", "so360", true, {"so360-2026-mcp"}},
                                         SavedSearches{"google",
                                                       "google",
                                                       false,
                                                       {"google-2023-en-matrix", "google-2023-de-bonn",
                                                        "google-2023-pl-matejko", "google-2024-en-president"}}),
                         [](const testing::TestParamInfo<SavedSearches>& info) { return info.param.name; });

// The window: the options file's exclusions, address form and related searches' file, set
// before 搜索 as the 设置 dialog writes them.
class WindowOptions : public AnsweredWindow {
protected:
    // Imports kw.txt and searches with the chosen engine; the status text at the end.
    QString search(const DemoEngineProcess& engine, const QString& profile)
    {
        startSearch(engine.host(), profile);
        waitUntil([&] { return !form->run().running(); }, 90000);
        return form->statusText(StatusPanel::Message);
    }
};

TEST_F(WindowOptions, SaveWritesTheHostFormOnceEachWhileTheJournalKeepsWholeAddresses)
{
    writeBytes(dir / "kw.txt", "a\r\nb\r\na\r\n");
    writeBytes(dir / "exclude.txt", "62-1.example.com\n");
    writeBytes(dir / kOptionsFileName,
               "[filter]\r\nexclude=" + (dir / "exclude.txt").string() + "\r\naddress=host\r\n");
    DemoEngineProcess engine(
        {QStringLiteral("--pages"), QStringLiteral("1"), QStringLiteral("--results"), QStringLiteral("2")});
    EXPECT_EQ(search(engine, QStringLiteral("classic")), QStringLiteral("搜索已经结束！排除 1 条"));
    // The list shows what was found, whole: a-1, a-2, b-2, a-1, a-2.
    ASSERT_EQ(form->results().rowCount(), 5);
    EXPECT_EQ(form->results().target(2), demoTarget("b", 2));
    EXPECT_NE(readBytes(dir / kJournalFileName).find(demoTarget("b", 2)), std::string::npos);

    form->findChild<QCheckBox*>(QStringLiteral("CheckBox1"))->setChecked(true); // 去重
    filedialogs::setAnswerer(
        [this](const filedialogs::Options&) { return QStringList{qStringFromPath(dir / "out.txt")}; });
    form->N5Click();
    EXPECT_EQ(readBytes(dir / "out.txt"), "www.61-1.example.com\r\nwww.61-2.example.com\r\nwww.62-2.example.com\r\n");

    filedialogs::setAnswerer([this](const filedialogs::Options& options) {
        if (options.selectedFilter)
            *options.selectedFilter = QStringLiteral("CSV 文件 (*.csv)");
        return QStringList{qStringFromPath(dir / "out.csv")};
    });
    form->N5Click();
    const std::vector<std::string> csv = lines(readBytes(dir / "out.csv"));
    ASSERT_EQ(csv.size(), 4u);
    EXPECT_TRUE(csv[1].starts_with("www.61-1.example.com,")) << csv[1];
    EXPECT_TRUE(csv[3].starts_with("www.62-2.example.com,")) << csv[3];
}

TEST_F(WindowOptions, ABrokenExclusionLineIsShownAndNothingIsSearched)
{
    writeBytes(dir / "kw.txt", "a\r\n");
    writeBytes(dir / "exclude.txt", "ok.example\n\nhttp://x.example/path\n");
    writeBytes(dir / kOptionsFileName, "[filter]\nexclude=" + (dir / "exclude.txt").string() + "\n");
    DemoEngineProcess engine({});
    search(engine, QStringLiteral("classic"));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().text.toStdString(),
              "排除文件第 3 行无法使用：“http://x.example/path”（只写域名，不能带路径、查询或片段）.");
    EXPECT_EQ(form->results().rowCount(), 0);
    EXPECT_TRUE(form->findChild<QToolButton*>(QStringLiteral("SpeedButton2"))->isEnabled());
}

// The demo engine's Baidu form suggests "<keyword> 价格", "厂家", "图片" and "哪家好" on every page.
TEST_F(WindowOptions, RelatedSearchesGoToTheFileAndTheStatusBarSaysHowMany)
{
    writeBytes(dir / "kw.txt", "a b\r\n\xB1\xB1\xBE\xA9\r\n");
    writeBytes(dir / "related.txt", "A B \xBC\xDB\xB8\xF1\r\n"); // "A B 价格"
    writeBytes(dir / kOptionsFileName, "[related]\ncollect=yes\nfile=" + (dir / "related.txt").string() + "\n");
    DemoEngineProcess engine({QStringLiteral("--form"), QStringLiteral("baidu"), QStringLiteral("--pages"),
                              QStringLiteral("2"), QStringLiteral("--results"), QStringLiteral("1")});
    EXPECT_EQ(search(engine, QStringLiteral("baidu")), QStringLiteral("搜索已经结束！新增相关搜索词 7 个"));
    std::string expected = "A B \xBC\xDB\xB8\xF1\r\n";
    for (const char* word : {"厂家", "图片", "哪家好"})
        expected += gbk(std::string("a b ") + word) + "\r\n";
    for (const char* word : {"价格", "厂家", "图片", "哪家好"})
        expected += gbk(std::string("北京 ") + word) + "\r\n";
    EXPECT_EQ(readBytes(dir / "related.txt"), expected);
}

} // namespace

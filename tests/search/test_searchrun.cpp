#include "fakes.h"
#include "testutil.h"

#include "core/errors.h"
#include "search/pageprofile.h"

#include <gtest/gtest.h>

using namespace quembry;
using namespace quembry::test;

namespace {

const std::string kHead = "http://127.0.0.1:9/search?complete=1&hl=zh-CN&lr=lang_zh-CN&num=100&newwindow=1&q=";

// The run alone, as every caller sees it: its verbs in, its observer's events out.
class RunEvents : public testing::Test {
protected:
    RunEvents() : run(browser, timer, settings, observer, std::string("127.0.0.1:9"))
    {
        browser.events = &run;
        browser.pageFor = [this](const std::string& url) { return engine.page(url); };
    }

    void drive()
    {
        for (int i = 0; i < 1000 && timer.on; ++i) {
            if (browser.pending)
                browser.complete();
            run.tick();
        }
    }

    test::LocaleGuard locale{"zh_CN"};
    Engine engine;
    FakeBrowser browser;
    FakeTimer timer;
    FakeSettings settings;
    RecordingObserver observer;
    SearchRun run;
};

TEST_F(RunEvents, AWholeRunTellsEachStepInOrder)
{
    engine.links = 2;
    engine.pagesOf = {{"a", 2}, {"b", 1}};
    run.setKeywords({"a", "b"});
    run.start(0);
    EXPECT_EQ(run.state(), RunState::Running);
    drive();
    const std::vector<std::string> expected = {"started",
                                               "keyword 1",
                                               "row 1",
                                               "row 2",
                                               "page 1/2 p1 rows 2 more",
                                               "row 3",
                                               "row 4",
                                               "page 1/2 p2 rows 4 more",
                                               "keyword 2",
                                               "row 5",
                                               "row 6",
                                               "page 2/2 p1 rows 6",
                                               "ended 1"};
    EXPECT_EQ(observer.events, expected);
    EXPECT_EQ(run.state(), RunState::Idle);
    EXPECT_EQ(run.lastEnd(), RunEnd::KeywordsUsedUp);
    EXPECT_EQ(settings.writtenPositions, std::vector<int>{1});
    EXPECT_EQ(observer.rows[2],
              (ResultRow{"http://a-101.example/", "标题 http://a-101.example/", "a", 2, 1, observer.rows[2].foundAt}));
}

TEST_F(RunEvents, TheBlockPageSavesThePositionTwiceAndEndsWithoutItsRows)
{
    engine.pagesOf = {{"a", 1}};
    engine.blocked = {kHead + "b&start=0&sa=N"};
    run.setKeywords({"a", "b", "c"});
    run.start(0);
    drive();
    EXPECT_EQ(observer.events.back(), "ended " + std::to_string(static_cast<int>(RunEnd::Blocked)));
    EXPECT_EQ(observer.rows.size(), 3u);
    // The progress command's save and the end's save, both at keyword "b" (counted from 0).
    EXPECT_EQ(settings.writtenPositions, (std::vector<int>{1, 1}));
    EXPECT_TRUE(positionSavedOnEnd(RunEnd::Blocked));
    EXPECT_FALSE(positionSavedOnEnd(RunEnd::KeywordsUsedUp));
}

TEST_F(RunEvents, ARowTheObserverCannotKeepEndsTheRunAtItsKeyword)
{
    run.setKeywords({"a", "b", "c"});
    engine.pagesOf = {{"a", 1}, {"b", 3}};
    run.start(0);
    EXPECT_TRUE(run.running());
    browser.complete();
    run.tick(); // "a" is listed
    observer.keepRows = false;
    browser.complete();
    run.tick(); // "b" cannot be
    EXPECT_EQ(run.lastEnd(), RunEnd::RowsNotKept);
    EXPECT_FALSE(timer.on);
    EXPECT_FALSE(run.running());
    EXPECT_EQ(browser.navigations.size(), 2u);
    EXPECT_EQ(settings.writtenPositions, std::vector<int>{1});
    EXPECT_EQ(run.linkCount(), 3);
}

TEST_F(RunEvents, ASettingsFileThatCannotBeWrittenEndsTheRunSayingWhy)
{
    run.setKeywords({"a"});
    engine.pagesOf = {{"a", 1}};
    run.start(0);
    settings.fail = true;
    browser.complete();
    run.tick();
    EXPECT_FALSE(run.running());
    EXPECT_EQ(run.lastEnd(), RunEnd::PositionNotSaved);
    EXPECT_EQ(observer.events.back(),
              "ended " + std::to_string(static_cast<int>(RunEnd::PositionNotSaved)) + " File access denied");
}

// Result elements of a made-up Chinese engine under the baidu profile: page p of keyword k holds
// "real" results with their address and "bare" ones behind the engine's /link redirect.
class HiddenRedirects : public RunEvents {
protected:
    HiddenRedirects()
    {
        run.setProfile(*profiles.find("baidu"));
        run.setResolver(&resolver);
        browser.pageFor = [this](const std::string& url) {
            PageSnapshot p;
            p.location = fromAnsi(url);
            p.bodyText = u"结果";
            const std::string pn = param(url, "pn");
            for (const auto& [name, real] : pageItems[pn]) {
                const std::u16string link = u"http://127.0.0.1:9/link?url=" + fromAnsi(name);
                p.results.push_back(real ? PageResult{{u"http://" + fromAnsi(name) + u".example/", link}, u"t"}
                                         : PageResult{{link}, u"t"});
            }
            p.nextMark = pageItems.contains(std::to_string(std::stoi(pn) + 50));
            return p;
        };
    }
    std::vector<std::string> targets() const
    {
        std::vector<std::string> out;
        for (const ResultRow& row : observer.rows)
            out.push_back(row.target);
        return out;
    }

    const ProfileSet profiles;
    FakeResolver resolver;
    std::map<std::string, std::vector<std::pair<std::string, bool>>> pageItems; // pn -> (name, real)
};

TEST_F(HiddenRedirects, AreAskedOnceEachAndStandForWhereTheyLead)
{
    pageItems = {{"0", {{"a", true}, {"b", false}, {"c", false}}}, {"50", {{"b", false}, {"d", false}}}};
    resolver.targets = {{"http://127.0.0.1:9/link?url=b", "http://b.example/"},
                        {"http://127.0.0.1:9/link?url=d", "https://www.baidu.com/own"}};
    run.setKeywords({"k"});
    run.start(0);
    drive();
    // c leads nowhere and stays as it is; d leads to the engine itself and is no row.
    EXPECT_EQ(targets(), (std::vector<std::string>{"http://a.example/", "http://b.example/",
                                                   "http://127.0.0.1:9/link?url=c", "http://b.example/"}));
    EXPECT_EQ(resolver.asked,
              (std::vector<std::string>{"http://127.0.0.1:9/link?url=b", "http://127.0.0.1:9/link?url=c",
                                        "http://127.0.0.1:9/link?url=d"}));
    EXPECT_EQ(run.summary().unresolvedRedirects, 1);
    EXPECT_EQ(summaryText(run.summary()), "1 个跳转地址未能解析");
    EXPECT_EQ(run.lastEnd(), RunEnd::KeywordsUsedUp);
}

TEST_F(HiddenRedirects, RowsWaitForTheNextTickAndStopListsWhatIsKnown)
{
    pageItems = {{"0", {{"a", true}, {"b", false}, {"c", false}}}, {"50", {{"d", true}}}};
    resolver.targets = {{"http://127.0.0.1:9/link?url=b", "http://b.example/"}};
    resolver.deferred = true;
    run.setKeywords({"k"});
    run.start(0);
    browser.complete();
    run.tick();
    EXPECT_EQ(run.state(), RunState::Resolving);
    EXPECT_TRUE(timer.on);
    EXPECT_TRUE(observer.rows.empty());
    resolver.answer(); // b
    run.tick();        // c still asked
    EXPECT_TRUE(observer.rows.empty());
    EXPECT_EQ(browser.navigations.size(), 1u);
    run.stop();
    run.tick();
    EXPECT_EQ(resolver.cancels, 1);
    EXPECT_EQ(targets(),
              (std::vector<std::string>{"http://a.example/", "http://b.example/", "http://127.0.0.1:9/link?url=c"}));
    EXPECT_EQ(run.lastEnd(), RunEnd::Stopped);
    EXPECT_EQ(browser.navigations.size(), 1u);
}

TEST_F(HiddenRedirects, APageThatRepeatsThePageBeforeEndsTheKeywordUnlisted)
{
    pageItems = {{"0", {{"a", true}}},
                 {"50", {{"b", true}, {"c", true}}},
                 {"100", {{"b", true}, {"c", true}}},
                 {"150", {{"e", true}}}};
    run.setKeywords({"k", "l"});
    run.start(0);
    drive();
    EXPECT_EQ(targets(), (std::vector<std::string>{"http://a.example/", "http://b.example/", "http://c.example/",
                                                   "http://a.example/", "http://b.example/", "http://c.example/"}));
    // Three pages of each keyword: the repeat ends it, the fourth is never asked.
    EXPECT_EQ(browser.navigations.size(), 6u);
    EXPECT_EQ(run.lastEnd(), RunEnd::KeywordsUsedUp);
}

TEST_F(RunEvents, StartingWithoutKeywordsIsRefused)
{
    EXPECT_THROW(run.start(0), Error);
    EXPECT_FALSE(run.running());
    EXPECT_TRUE(observer.events.empty());
}

} // namespace

#include "fakes.h"
#include "testutil.h"

#include "core/errors.h"
#include "search/pageprofile.h"

#include <algorithm>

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

// Rows a user never wants (here by address) are neither listed nor counted; the summary says
// how many were left out.
class AddressFilter final : public RowFilter {
public:
    explicit AddressFilter(std::set<std::string> targets) : targets_(std::move(targets)) {}
    bool excluded(const ResultRow& row) const override { return targets_.contains(row.target); }

private:
    std::set<std::string> targets_;
};

TEST_F(RunEvents, ExcludedRowsAreNeitherListedNorCounted)
{
    engine.links = 2;
    engine.pagesOf = {{"a", 2}};
    const AddressFilter filter({"http://a-2.example/", "http://a-101.example/"});
    run.setRowFilter(&filter);
    run.setKeywords({"a"});
    run.start(0);
    drive();
    const std::vector<std::string> expected = {"started", "keyword 1",          "row 1",  "page 1/1 p1 rows 1 more",
                                               "row 2",   "page 1/1 p2 rows 2", "ended 1"};
    EXPECT_EQ(observer.events, expected);
    ASSERT_EQ(observer.rows.size(), 2u);
    EXPECT_EQ(observer.rows[0].target, "http://a-1.example/");
    EXPECT_EQ(observer.rows[1].target, "http://a-102.example/");
    EXPECT_EQ(run.linkCount(), 2);
    EXPECT_EQ(summaryText(run.summary()), "排除 2 条");

    // The next run counts afresh.
    run.setRowFilter(nullptr);
    run.start(0);
    drive();
    EXPECT_EQ(run.linkCount(), 4);
    EXPECT_EQ(summaryText(run.summary()), "");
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

// An exclusion meets the address a redirect leads to, not the engine's redirect.
TEST_F(HiddenRedirects, AreExcludedByWhereTheyLead)
{
    pageItems = {{"0", {{"a", true}, {"b", false}, {"c", false}}}};
    resolver.targets = {{"http://127.0.0.1:9/link?url=b", "http://b.example/"}};
    const AddressFilter filter({"http://b.example/"});
    run.setRowFilter(&filter);
    run.setKeywords({"k"});
    run.start(0);
    drive();
    EXPECT_EQ(targets(), (std::vector<std::string>{"http://a.example/", "http://127.0.0.1:9/link?url=c"}));
    EXPECT_EQ(summaryText(run.summary()), "排除 1 条，1 个跳转地址未能解析");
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

// Waits, run on the fake timer: a tick is the end of whatever the timer was armed for.
class Waits : public RunEvents {
protected:
    Waits()
    {
        run.setClocks([] { return std::chrono::system_clock::now(); }, [this] { return now; });
    }
    // Completes pending pages and ticks, the fake steady clock moving by the armed interval.
    void driveTimed(int maxSteps = 200)
    {
        for (int i = 0; i < maxSteps && timer.on; ++i) {
            if (browser.pending)
                browser.complete();
            now += std::chrono::milliseconds(timer.intervalMs);
            run.tick();
        }
    }
    RunEstimate::Clock::time_point now{};
    const std::string first = kHead + "a&start=0&cl=3";
};

TEST_F(Waits, ABlockWaitedOutDoublesAndThePageIsAskedAgain)
{
    engine.pagesOf = {{"a", 1}};
    engine.blockFor = {{first, 2}};
    settings.interval = 1;
    run.setPolicy({true, std::chrono::seconds(2), 3, {}, 0, false});
    run.setKeywords({"a"});
    run.start(0);
    driveTimed();
    EXPECT_EQ(browser.navigations, (std::vector<std::string>{first, first, first}));
    EXPECT_EQ(observer.rows.size(), 3u);
    EXPECT_EQ(run.lastEnd(), RunEnd::KeywordsUsedUp);
    // The timer armed for the page, the 2 s wait, the page asked again, twice the wait, the page.
    EXPECT_EQ(timer.armed, (std::vector<int>{1000, 2000, 1000, 4000, 1000}));
    EXPECT_EQ(std::count(observer.events.begin(), observer.events.end(), "block wait 2s 1/3"), 1);
    EXPECT_EQ(std::count(observer.events.begin(), observer.events.end(), "block wait 4s 2/3"), 1);
    // Saved at once on each block, then at the end.
    EXPECT_EQ(settings.writtenPositions, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(run.summary().blockedAt, (std::vector<int>{1, 2}));
    EXPECT_EQ(run.summary().waited, std::chrono::seconds(6));
    EXPECT_EQ(summaryText(run.summary()), "遇到验证页 2 次（第 1、2 次请求），共等待 6 秒");
}

TEST_F(Waits, ABlockForGoodEndsAfterTheRetriesWithThePositionAtItsKeyword)
{
    engine.pagesOf = {{"a", 1}};
    const std::string second = kHead + "b&start=0&sa=N";
    engine.blocked = {second};
    run.setPolicy({true, std::chrono::seconds(60), 2, {}, 0, false});
    run.setKeywords({"a", "b"});
    run.start(0);
    driveTimed();
    EXPECT_EQ(browser.navigations, (std::vector<std::string>{first, second, second, second}));
    EXPECT_EQ(run.lastEnd(), RunEnd::Blocked);
    EXPECT_EQ(settings.writtenPositions.back(), 1);
    EXPECT_EQ(durationText(run.summary().waited), "3 分钟");
}

TEST_F(Waits, ByDefaultABlockEndsTheRunAsAlways)
{
    engine.blocked = {first};
    run.setKeywords({"a"});
    run.start(0);
    driveTimed();
    EXPECT_EQ(browser.navigations.size(), 1u);
    EXPECT_EQ(run.lastEnd(), RunEnd::Blocked);
    EXPECT_EQ(summaryText(run.summary()), "");
}

TEST_F(Waits, ALoadFailureIsAskedAgainAfterTheErrorWait)
{
    engine.pagesOf = {{"a", 1}};
    engine.failFor = {{first, 1}};
    run.setPolicy({false, std::chrono::seconds(300), 3, std::chrono::seconds(1), 0, false});
    run.setKeywords({"a"});
    run.start(0);
    driveTimed();
    EXPECT_EQ(browser.navigations, (std::vector<std::string>{first, first}));
    EXPECT_EQ(observer.rows.size(), 3u);
    EXPECT_EQ(run.lastEnd(), RunEnd::KeywordsUsedUp);
    EXPECT_EQ(std::count(observer.events.begin(), observer.events.end(), "failure wait 1s 1/3"), 1);
    EXPECT_EQ(run.summary().failedAt, std::vector<int>{1});
}

TEST_F(Waits, StopDuringAWaitEndsTheRunAtOnceWithThePosition)
{
    engine.blocked = {first};
    run.setPolicy({true, std::chrono::seconds(300), 3, {}, 0, false});
    run.setKeywords({"a", "b"});
    run.start(0);
    browser.complete();
    run.tick();
    EXPECT_EQ(run.state(), RunState::CoolingDown);
    run.stop();
    EXPECT_FALSE(run.running());
    EXPECT_EQ(run.lastEnd(), RunEnd::Stopped);
    EXPECT_EQ(settings.writtenPositions, (std::vector<int>{0, 0}));
    EXPECT_FALSE(timer.on);
}

// In the window the user may solve the captcha in the pane: the run goes on with the page the
// pane then shows, when it is the blocked request's result page.
TEST_F(Waits, ASolveInThePaneGoesOnWithTheBlockedRequestsPage)
{
    engine.pagesOf = {{"a", 2}};
    engine.blocked = {first};
    run.setPolicy({true, std::chrono::seconds(0), 3, {}, 0, true});
    run.setKeywords({"a"});
    run.start(0);
    browser.complete();
    run.tick();
    EXPECT_EQ(run.state(), RunState::WaitingForSolve);
    EXPECT_FALSE(timer.on); // no wait-out: the solve only
    EXPECT_EQ(observer.events.back(), "block wait 0s 1/3 solvable");
    // Another page of the user's browsing is not it; the blocked request's results are.
    browser.current = engine.page(kHead + "a&start=100&sa=N");
    browser.current->location = u"http://127.0.0.1:9/demo/solve?back=x";
    run.NavigateComplete2(browser.top, u"");
    run.DocumentComplete(browser.top, u"");
    EXPECT_EQ(run.state(), RunState::WaitingForSolve);
    engine.blocked.clear();
    browser.current = engine.page(first);
    run.NavigateComplete2(browser.top, u"");
    run.DocumentComplete(browser.top, u"");
    EXPECT_EQ(run.state(), RunState::Running);
    EXPECT_TRUE(timer.on);
    driveTimed();
    EXPECT_EQ(browser.navigations, (std::vector<std::string>{first, kHead + "a&start=100&sa=N"}));
    EXPECT_EQ(observer.rows.size(), 6u);
    EXPECT_EQ(observer.rows[0].target, "http://a-1.example/");
    EXPECT_EQ(run.lastEnd(), RunEnd::KeywordsUsedUp);
}

TEST_F(Waits, JitterVariesEachIntervalWithinItsShare)
{
    engine.pagesOf = {{"a", 10}};
    settings.interval = 1;
    std::vector<double> randoms = {0.0, 0.999, 0.5, 0.25, 0.75, 0.1, 0.9, 0.6, 0.4, 0.3};
    size_t next = 0;
    run.setRandom([&] { return randoms[next++ % randoms.size()]; });
    run.setPolicy({false, std::chrono::seconds(300), 3, {}, 20, false});
    run.setKeywords({"a"});
    run.start(0);
    driveTimed();
    ASSERT_EQ(browser.navigations.size(), 10u);
    // The timer armed after each request: 1 s varied by up to a fifth either way.
    std::vector<int> gaps(timer.armed.begin(), timer.armed.begin() + 10);
    EXPECT_EQ(gaps, (std::vector<int>{800, 1200, 1000, 900, 1100, 840, 1160, 1040, 960, 920}));
}

TEST_F(RunEvents, StartingWithoutKeywordsIsRefused)
{
    EXPECT_THROW(run.start(0), Error);
    EXPECT_FALSE(run.running());
    EXPECT_TRUE(observer.events.empty());
}

} // namespace

/*
 * Plays whole searches on a SearchRun and its RunPresenter against fakes, with no browser, network
 * or real waiting. presenter.search() asks for the start position and requests the first page;
 * browser.complete() delivers a requested page, and the next tick reads it, lists its rows and
 * then requests another page or ends the run. So a test has to complete a page before the tick
 * meant to read it. The results are read back from the fakes as navigations, rows, boxes and
 * written positions, and lastEnd() tells why the run ended.
 */
#include "fakewindow.h"
#include "search/fakes.h"
#include "testutil.h"

#include "core/collate.h"
#include "core/errors.h"
#include "search/pageprofile.h"

#include <tuple>

#include <gtest/gtest.h>

using namespace quembry;
using namespace quembry::test;

namespace {

// Must match the host in kHead and in the /url links that tests build by hand, because the classic
// profile lists no /url link of another host.
const std::string kHost = "127.0.0.1:9";
// A classic request up to its keyword. Tests add the escaped keyword and the start value; the
// first request of a run ends in &cl=3 and later ones in &sa=N, also when a new keyword begins.
const std::string kHead = "http://127.0.0.1:9/search?complete=1&hl=zh-CN&lr=lang_zh-CN&num=100&newwindow=1&q=";

// Runs the ticks until the run ends; the error box's text, when the end showed one.
std::string driveToTheEnd(FakeBrowser& browser, FakeTimer& timer, SearchRun& run, const FakeView& view)
{
    // A finished run leaves the timer off, which ends the loop. The bound keeps a run that does
    // not finish from hanging the test; the checks on lastEnd() fail instead.
    for (int i = 0; i < 200 && timer.on; ++i) {
        // With nothing pending the tick still happens, and the run takes it as an interval without
        // a page.
        if (browser.pending)
            browser.complete();
        run.tick();
    }
    return view.lastError();
}

// Many expected counts rest on the engine's defaults: three results a page, and two pages for a
// keyword that pagesOf does not name.
class RunTest : public testing::Test {
protected:
    RunTest() : presenter(view), run(browser, timer, settings, presenter, kHost)
    {
        // The presenter is built first and handed to run, so it can learn of run only here. This
        // has to happen before any search().
        presenter.attach(run, connectivity);
        browser.events = &run;
        // The lambda looks at the engine when a page is wanted, so a test may set pagesOf, links
        // or blocked after construction. A test that replaces pageFor can still call engine.page
        // and change the result.
        browser.pageFor = [this](const std::string& url) { return engine.page(url); };
    }

    // Loads each requested page and ticks the timer until the run stops asking.
    void drive(int maxSteps = 1000)
    {
        for (int i = 0; i < maxSteps && timer.on; ++i) {
            if (browser.pending)
                browser.complete();
            run.tick();
        }
    }

    // Members are built from top to bottom: the locale is set first, and the fakes and the
    // presenter exist before run is built from them. Destruction goes the other way, so run is
    // gone before anything it was given.
    test::LocaleGuard locale{"zh_CN"};
    Engine engine;
    FakeBrowser browser;
    FakeTimer timer;
    FakeView view;
    FakeSettings settings;
    FakeConnectivity connectivity;
    RunPresenter presenter;
    SearchRun run;
};

TEST_F(RunTest, WholeRunRequestsEveryPageInOrderAndListsEveryResult)
{
    // The second keyword is 北京 in GBK with a blank on each side. The outer blanks are trimmed and
    // the bytes escaped to %B1%B1%BE%A9, while the blank inside "mp3 player" becomes a plus.
    run.setKeywords({"mp3 player", " \xB1\xB1\xBE\xA9 "});
    engine.pagesOf = {{"mp3+player", 3}, {"%B1%B1%BE%A9", 2}};
    settings.interval = 7;
    presenter.search();
    EXPECT_EQ(view.offered, std::vector<std::string>{"0"});
    EXPECT_EQ(timer.intervalMs, 7000);
    EXPECT_EQ(view.status[StatusPanel::LinkCount], "0");
    EXPECT_FALSE(view.searchEnabled);
    EXPECT_TRUE(view.stopEnabled);
    EXPECT_FALSE(view.importEnabled);
    EXPECT_EQ(view.status[StatusPanel::Message], "正在搜索...");
    EXPECT_EQ(view.pauses, 1);
    drive();
    // num=100 makes a step of 100, so three pages start at 0, 100 and 200; the next keyword begins
    // again at 0.
    const std::vector<std::string> expected = {kHead + "mp3+player&start=0&cl=3", kHead + "mp3+player&start=100&sa=N",
                                               kHead + "mp3+player&start=200&sa=N", kHead + "%B1%B1%BE%A9&start=0&sa=N",
                                               kHead + "%B1%B1%BE%A9&start=100&sa=N"};
    EXPECT_EQ(browser.navigations, expected);
    // Five pages of three results. The last row is the third result of the page that starts at
    // 100, hence 103 in its address.
    ASSERT_EQ(view.rows.size(), 15u);
    EXPECT_EQ(view.rows.front(), (Row{"http://mp3+player-1.example/", "标题 http://mp3+player-1.example/"}));
    EXPECT_EQ(view.rows.back().target, "http://%B1%B1%BE%A9-103.example/");
    EXPECT_EQ(run.linkCount(), 15);
    EXPECT_EQ(view.status[StatusPanel::LinkCount], "15");
    EXPECT_EQ(view.status[StatusPanel::KeywordNumber], "2");
    EXPECT_EQ(view.status[StatusPanel::Message], "搜索已经结束！");
    EXPECT_TRUE(view.searchEnabled);
    EXPECT_FALSE(view.stopEnabled);
    EXPECT_TRUE(view.importEnabled);
    // The written position counts from 0 and the keyword number in the panel from 1, so the second
    // keyword is 1 here and 2 there.
    EXPECT_EQ(settings.writtenPositions, std::vector<int>{1});
    EXPECT_EQ(run.lastEnd(), RunEnd::KeywordsUsedUp);
    EXPECT_TRUE(view.boxes.size() == 1 &&
                view.boxes[0].starts_with("input:搜索参数设置|请输入关键字搜索断点位置        "));
}

TEST_F(RunTest, TenPagesAtMostEvenWhenTheTenthOffersANextPage)
{
    run.setKeywords({"a", "b"});
    // Two pages more than the limit: a's tenth page, at start 900, still offers a next one, and
    // the run must go on with b instead of asking for start 1000.
    engine.pagesOf = {{"a", 12}, {"b", 1}};
    presenter.search();
    drive();
    ASSERT_EQ(browser.navigations.size(), 11u);
    EXPECT_EQ(browser.navigations[9], kHead + "a&start=900&sa=N");
    EXPECT_EQ(browser.navigations[10], kHead + "b&start=0&sa=N");
}

TEST_F(RunTest, BlockPageSavesThePositionOfItsKeywordAndListsNothingFromIt)
{
    run.setKeywords({"a", "b", "c"});
    engine.pagesOf = {{"a", 1}};
    engine.blocked = {kHead + "b&start=0&sa=N"};
    std::vector<bool> timerDuringMessage;
    // Notes whether the timer runs while the box is open. A real modal box handles events while it
    // waits, so a running timer could tick inside it and carry on a run that is ending.
    view.onMessage = [&] { timerDuringMessage.push_back(timer.on); };
    presenter.search();
    drive();
    EXPECT_EQ(browser.navigations.back(), kHead + "b&start=0&sa=N");
    EXPECT_EQ(view.rows.size(), 3u); // the first keyword's page only
    EXPECT_EQ(view.boxes.back(), "message:已经保存当前网址搜索进程");
    EXPECT_EQ(timerDuringMessage, std::vector<bool>{false});
    // A run that ends on a page it cannot use writes its position twice; one that is stopped or
    // has used up its keywords writes it once.
    EXPECT_EQ(settings.writtenPositions, (std::vector<int>{1, 1})); // keyword "b", counted from 0
    EXPECT_EQ(view.status[StatusPanel::Message], "搜索已经结束！");
    EXPECT_EQ(run.lastEnd(), RunEnd::Blocked);
    EXPECT_FALSE(timer.on);
}

TEST_F(RunTest, StopWhileAPageLoadsListsThatPageThenEnds)
{
    run.setKeywords({"a", "b"});
    engine.pagesOf = {{"a", 5}};
    presenter.search();
    browser.complete();
    run.tick(); // first page analysed, second requested
    // stop() changes the buttons at once but leaves the timer on, because a later tick still has
    // to take the page under way and then end the run.
    presenter.stop();
    EXPECT_EQ(view.status[StatusPanel::Message], "终止搜索...");
    EXPECT_TRUE(view.searchEnabled);
    EXPECT_FALSE(view.stopEnabled);
    EXPECT_TRUE(timer.on);
    drive();
    // Keyword a has five pages, yet there is no third request; the two pages read give six rows.
    EXPECT_EQ(browser.navigations.size(), 2u);
    EXPECT_EQ(view.rows.size(), 6u);
    EXPECT_EQ(view.status[StatusPanel::Message], "搜索已经结束！");
    EXPECT_EQ(run.lastEnd(), RunEnd::Stopped);
    EXPECT_EQ(settings.writtenPositions, std::vector<int>{0});
}

TEST_F(RunTest, StopOnAKeywordsLastPageEndsInsteadOfTakingTheNextKeyword)
{
    run.setKeywords({"a", "b"});
    engine.pagesOf = {{"a", 1}};
    presenter.search();
    // The stop falls while a's only page is loading. That page is still listed, but the stop
    // counts before the step to the next keyword, so b is not requested.
    presenter.stop();
    drive();
    EXPECT_EQ(browser.navigations.size(), 1u);
    EXPECT_EQ(view.rows.size(), 3u);
}

TEST_F(RunTest, PagesAreAnalysedOnlyOnTheTickAfterTheTopFrameCompleted)
{
    run.setKeywords({"a"});
    presenter.search();
    run.tick(); // nothing loaded yet: the interval starts again
    EXPECT_TRUE(timer.on);
    EXPECT_EQ(browser.navigations.size(), 1u);
    // An inner frame commits first: it is taken as the top frame, so only its completion counts.
    const FrameRef inner = std::make_shared<BrowserFrame>();
    // The frame events are sent by hand here instead of through browser.complete(), so the page
    // has to be put in place first for the later tick to read.
    browser.current = engine.page(*browser.pending);
    run.NavigateComplete2(inner, u"about:blank");
    run.NavigateComplete2(browser.top, u"x");
    run.DocumentComplete(browser.top, u"x");
    // The browser's own top frame has completed, but the run holds the frame that committed first,
    // so the page is not ready yet.
    EXPECT_FALSE(run.pageReady());
    run.DocumentComplete(inner, u"about:blank");
    EXPECT_TRUE(run.pageReady());
    // The held frame is let go once it completes, so the next navigation can hold its own first
    // frame.
    EXPECT_FALSE(run.holdsTopFrame());
    settings.interval = 3;
    run.tick();
    EXPECT_EQ(timer.intervalMs, 3000); // the interval is read at every tick
    EXPECT_FALSE(run.pageReady());
    EXPECT_EQ(browser.navigations.size(), 2u);
}

TEST_F(RunTest, TheIntervalIsBroughtIntoOneToAThousandSeconds)
{
    run.setKeywords({"a"});
    settings.interval = 0;
    presenter.search();
    EXPECT_EQ(timer.intervalMs, 1000);
    // 5000 is cut to 1000 seconds, which is 1000000 ms. No page has loaded, but the tick starts
    // the timer again with the new interval all the same.
    settings.interval = 5000;
    run.tick();
    EXPECT_EQ(timer.intervalMs, 1000000);
}

// One resume with the six keywords k0 to k5. The index counts keywords taken, so 5 means k4 was
// the last, while the position offered and answered counts from 0. Hence 5 is offered as 4, and
// the answer 4 takes k4 again and leaves the index at 5.
struct ResumeCase {
    // Becomes part of the test's name, where gtest wants only ASCII letters, digits and
    // underscores.
    const char* name;
    int keywordIndex;
    // No value stands for a cancelled prompt.
    std::optional<std::string> answer;
    std::string offered;
    bool starts;
    int indexAfter;         // KeywordIndex after Search (the keyword taken, counted from 1, when it starts)
    std::string firstQuery; // q of the first request
    bool beyondMessage;
};

class ResumePrompt : public RunTest, public testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumePrompt, OffersLowersAndChecksThePosition)
{
    const ResumeCase& c = GetParam();
    run.setKeywords({"k0", "k1", "k2", "k3", "k4", "k5"});
    run.setKeywordIndex(c.keywordIndex);
    view.answers.push_back(c.answer);
    if (c.starts) {
        presenter.search();
    } else {
        // A row that does not start may return quietly, as after a cancel, or throw, as for text
        // that is no number. Both are let through so that the same checks follow; the error's text
        // has its own test.
        try {
            presenter.search();
        } catch (const Error&) {
        }
    }
    EXPECT_EQ(view.offered, std::vector<std::string>{c.offered});
    EXPECT_EQ(run.keywordIndex(), c.indexAfter);
    if (c.starts) {
        ASSERT_EQ(browser.navigations.size(), 1u);
        EXPECT_EQ(browser.navigations[0], kHead + c.firstQuery + "&start=0&cl=3");
    } else {
        EXPECT_TRUE(browser.navigations.empty());
        EXPECT_TRUE(view.searchEnabled);
    }
    // A position past the last keyword is not an error: this message is shown and the run starts
    // at k0.
    const bool beyond =
        std::find(view.boxes.begin(), view.boxes.end(), "message:搜索断点位置超过关键字文件行数！") != view.boxes.end();
    EXPECT_EQ(beyond, c.beyondMessage);
}

// 3 is offered as 2 and 5 as 4, but 0 and 1 as they are. The lowered index is stored before the
// answer counts, so it stays after a cancel or a bad answer. Of six keywords 5 is the last
// position, and 6 is already beyond.
INSTANTIATE_TEST_SUITE_P(
    Table, ResumePrompt,
    testing::Values(ResumeCase{"zeroOffered", 0, std::nullopt, "0", false, 0, "", false},
                    ResumeCase{"oneOfferedUnchanged", 1, std::string("1"), "1", true, 2, "k1", false},
                    ResumeCase{"fiveOffersFour", 5, std::string("4"), "4", true, 5, "k4", false},
                    ResumeCase{"cancelKeepsTheLowering", 5, std::nullopt, "4", false, 4, "", false},
                    ResumeCase{"negativeStartsAtFirst", 0, std::string("-3"), "0", true, 1, "k0", false},
                    ResumeCase{"zeroStartsAtFirst", 3, std::string("0"), "2", true, 1, "k0", false},
                    ResumeCase{"lastLine", 0, std::string("5"), "0", true, 6, "k5", false},
                    ResumeCase{"lineCountIsBeyond", 0, std::string("6"), "0", true, 1, "k0", true},
                    ResumeCase{"notANumberKeepsLowering", 3, std::string("x"), "2", false, 2, "", false}),
    [](const testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.name); });

TEST_F(RunTest, NotANumberRaisesTheConversionError)
{
    run.setKeywords({"a"});
    view.answers.push_back(std::string("4x"));
    try {
        presenter.search();
        // Reached only when search() returns normally; without it a missing exception would pass
        // unnoticed.
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "'4x' is not a valid integer value");
    }
}

TEST_F(RunTest, EmptyKeywordListAndNoConnectionStopSearch)
{
    try {
        presenter.search();
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "请先导入关键字列表文件");
    }
    // A search host on this machine needs no network, so the test is skipped.
    EXPECT_EQ(connectivity.calls, 0);

    RunPresenter remotePresenter(view);
    SearchRun remote(browser, timer, settings, remotePresenter, "www.google.com");
    remotePresenter.attach(remote, connectivity);
    remote.setKeywords({"a"});
    connectivity.address = "127.0.0.1";
    remotePresenter.search();
    EXPECT_EQ(view.boxes.back(), "info:您还没有连接到网上！");
    EXPECT_TRUE(browser.navigations.empty());
    // An empty address passes the check, and the search gets as far as the position prompt. The
    // cancel queued next keeps the run from starting.
    connectivity.address = "";
    view.answers.push_back(std::nullopt);
    remotePresenter.search();
    EXPECT_EQ(view.boxes.back().substr(0, 6), "input:");
}

TEST_F(RunTest, NavigationErrorsAreDroppedAndTheTimerRunsOn)
{
    run.setKeywords({"a"});
    // The exception must not leave search(). The timer stays on, so ticks go on as for a page that
    // has not come yet.
    browser.throwOnNavigate = true;
    presenter.search();
    EXPECT_TRUE(timer.on);
    EXPECT_EQ(view.status[StatusPanel::Message], "正在搜索...");
}

TEST_F(RunTest, NetworkFailureSavesThePositionEndsTheRunAndSaysWhatFailed)
{
    run.setKeywords({"a", "b", "c"});
    engine.pagesOf = {{"a", 1}};
    browser.pageFor = [this](const std::string& url) {
        PageSnapshot p = engine.page(url);
        // Only b's page fails. An error page has a body text of its own, so the failure has to be
        // known by networkError and not by a missing body.
        if (param(url, "q") == "b") {
            p = PageSnapshot{};
            p.bodyText = u"无法访问此网站";
            p.networkError = "net::ERR_CONNECTION_REFUSED";
        }
        return p;
    };
    presenter.search();
    EXPECT_EQ(driveToTheEnd(browser, timer, run, view), "网页载入失败：服务器拒绝连接（net::ERR_CONNECTION_REFUSED）");
    EXPECT_EQ(settings.writtenPositions, (std::vector<int>{1, 1}));
    EXPECT_EQ(run.lastEnd(), RunEnd::NetworkFailure);
    EXPECT_EQ(view.rows.size(), 3u);
    EXPECT_EQ(browser.navigations.size(), 2u);
    EXPECT_EQ(view.status[StatusPanel::Message], "搜索已经结束！");
}

TEST_F(RunTest, PageWithoutBodyIsAnErrorThatLeavesTheRunStalled)
{
    run.setKeywords({"a"});
    // A page with neither a body nor a network error. Here the error leaves tick() instead of
    // ending the run in the usual way: the timer is off by then, the buttons stay as during a
    // search and no position is written.
    browser.pageFor = [](const std::string&) { return PageSnapshot{}; };
    presenter.search();
    browser.complete();
    EXPECT_THROW(run.tick(), Error);
    EXPECT_FALSE(timer.on);
    EXPECT_FALSE(view.searchEnabled);
    EXPECT_TRUE(settings.writtenPositions.empty());
}

TEST_F(RunTest, SettingsWriteFailureAtTheEndLeavesTheButtonsRunning)
{
    run.setKeywords({"a"});
    engine.pagesOf = {{"a", 1}};
    presenter.search();
    // Set after search(), so the write that fails is the one at the end of a's only page. tick()
    // does not throw here: the error goes to the box, and the final message and the buttons are
    // not reached.
    settings.fail = true;
    browser.complete();
    run.tick();
    EXPECT_EQ(view.lastError(), "File access denied");
    EXPECT_EQ(run.lastEnd(), RunEnd::PositionNotSaved);
    EXPECT_FALSE(timer.on);
    EXPECT_EQ(view.status[StatusPanel::Message], "正在搜索...");
    EXPECT_FALSE(view.searchEnabled);
}

TEST_F(RunTest, DuplicatesAreDroppedPerPageOnly)
{
    run.setKeywords({"a"});
    engine.pagesOf = {{"a", 2}};
    browser.pageFor = [this](const std::string& url) {
        PageSnapshot p = engine.page(url);
        // Six links give three rows. Targets are compared without regard to case, and the first
        // spelling and title stay; an empty target counts as a value, so one of the two remains; a
        // link without sa= keeps its escapes; the link on another host is left out.
        p.links = {{u"http://127.0.0.1:9/url?q=http://Same.example/&sa=U", u"first"},
                   {u"http://127.0.0.1:9/url?q=http://same.EXAMPLE/&sa=X", u"second"},
                   {u"http://127.0.0.1:9/url?q=&sa=U", u""},
                   {u"http://127.0.0.1:9/url?q=&sa=U", u"again"},
                   {u"http://127.0.0.1:9/url?q=http://x.example/%3Fa%26b", u"no sa"},
                   {u"http://www.google.com/url?q=http://other.example/&sa=U", u"other host"}};
        return p;
    };
    presenter.search();
    drive();
    const std::vector<Row> page = {{"http://Same.example/", "first"}, {"", ""}, {"http://x.example/%3Fa%26b", "no sa"}};
    std::vector<Row> expected = page;
    // Both pages carry the same links, and all three rows come twice, since the comparison starts
    // afresh with each page.
    expected.insert(expected.end(), page.begin(), page.end());
    EXPECT_EQ(view.rows, expected);
    EXPECT_EQ(run.linkCount(), 6);
}

TEST_F(RunTest, EveryRowOfARunStaysInTheList)
{
    run.setKeywords({"a", "b", "c"});
    engine.links = 100;
    engine.pagesOf = {{"a", 1}, {"b", 1}, {"c", 1}};
    presenter.search();
    drive();
    EXPECT_EQ(view.rows.size(), 300u);
    EXPECT_EQ(run.linkCount(), 300);
}

TEST_F(RunTest, EmptyLocationListsNothing)
{
    run.setKeywords({"a"});
    engine.pagesOf = {{"a", 1}};
    presenter.search();
    browser.complete();
    // Cleared between completion and tick: the tick reads the page as it is then, and lists
    // nothing from a page without an address although its links are there.
    browser.current->location.clear();
    run.tick();
    EXPECT_TRUE(view.rows.empty());
}

TEST_F(RunTest, StopWhileIdleOnlyShowsTheTextAndTheNextSearchClearsIt)
{
    // With no run going the request is still remembered. search() has to clear it, or the new run
    // would stop at its first page.
    presenter.stop();
    EXPECT_TRUE(run.stopRequested());
    EXPECT_EQ(view.status[StatusPanel::Message], "终止搜索...");
    EXPECT_FALSE(view.stopEnabled);
    run.setKeywords({"a"});
    presenter.search();
    EXPECT_FALSE(run.stopRequested());
}

TEST_F(RunTest, MarkerLinesAreReadInTheirFirst4096Bytes)
{
    run.setKeywords({"a", "b"});
    browser.pageFor = [this](const std::string& url) {
        PageSnapshot p = engine.page(url);
        // The marker 下一页 takes two bytes a character in GBK and an x takes one. For a that is 4091
        // + 6 = 4097, one byte too many; for b 4090 + 6 = 4096 just fits. The line break does not
        // count.
        p.bodyText = std::u16string(4096 - 5, u'x') + u"下一页\n";
        if (param(url, "q") == "b")
            p.bodyText = std::u16string(4096 - 6, u'x') + u"下一页\n";
        return p;
    };
    presenter.search();
    drive();
    // "a": the marker ends past byte 4096, so the keyword ends at once; "b": it fits, and pages go on.
    EXPECT_EQ(browser.navigations[1], kHead + "b&start=0&sa=N");
    // One page of a and ten of b: the marker stands on each of b's pages, so the page limit ends
    // that keyword.
    EXPECT_EQ(browser.navigations.size(), 11u);
}

// A known error name is put into words with the name in brackets behind; an unknown name takes the
// place of the words and gets no brackets.
struct FailureText {
    const char* name;
    const char* error;
    const char* message;
};

class LoadFailureMessages : public testing::TestWithParam<FailureText> {};

TEST_P(LoadFailureMessages, SayInChineseWhatFailedWithTheErrorNameBehind)
{
    EXPECT_EQ(loadFailureMessage(GetParam().error), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Table, LoadFailureMessages,
                         testing::Values(FailureText{"hostNotFound", "net::ERR_NAME_NOT_RESOLVED",
                                                     "网页载入失败：找不到服务器（net::ERR_NAME_NOT_RESOLVED）"},
                                         FailureText{"refused", "net::ERR_CONNECTION_REFUSED",
                                                     "网页载入失败：服务器拒绝连接（net::ERR_CONNECTION_REFUSED）"},
                                         FailureText{"reset", "net::ERR_CONNECTION_RESET",
                                                     "网页载入失败：连接被重置（net::ERR_CONNECTION_RESET）"},
                                         FailureText{"timedOut", "net::ERR_CONNECTION_TIMED_OUT",
                                                     "网页载入失败：连接超时（net::ERR_CONNECTION_TIMED_OUT）"},
                                         FailureText{"noNetwork", "net::ERR_INTERNET_DISCONNECTED",
                                                     "网页载入失败：没有网络连接（net::ERR_INTERNET_DISCONNECTED）"},
                                         FailureText{"unknownStaysAsItIs", "net::ERR_SOMETHING_NEW",
                                                     "网页载入失败：net::ERR_SOMETHING_NEW"}),
                         [](const testing::TestParamInfo<FailureText>& info) { return std::string(info.param.name); });

TEST_F(RunTest, ClassicSorryAddressIsTheBlockPage)
{
    run.setKeywords({"a", "b"});
    browser.pageFor = [this](const std::string& url) {
        PageSnapshot p = engine.page(url);
        if (param(url, "q") == "b") {
            // The links from engine.page stay in the snapshot, and still nothing of b is listed:
            // the six rows are a's two pages.
            p.location = u"http://127.0.0.1:9/sorry/index?continue=x";
            p.bodyText = u"Our systems have detected unusual traffic\n";
        }
        return p;
    };
    presenter.search();
    EXPECT_EQ(driveToTheEnd(browser, timer, run, view), "");
    EXPECT_EQ(run.lastEnd(), RunEnd::Blocked);
    EXPECT_EQ(settings.writtenPositions, (std::vector<int>{1, 1}));
    EXPECT_EQ(view.rows.size(), 6u);
    EXPECT_EQ(view.boxes.back(), "message:已经保存当前网址搜索进程");
}

// A page that says there is more but lists no result in the profile's form ends the run where it
// stands instead of passing the keyword as done.
TEST_F(RunTest, NextPageWithoutAResultIsAnUnknownFormNotAnEmptyKeyword)
{
    run.setKeywords({"a", "b", "c"});
    browser.pageFor = [this](const std::string& url) {
        PageSnapshot p = engine.page(url);
        if (param(url, "q") == "b")
            p.links = {{u"https://www.example.com/direct", u"一个结果"}};
        return p;
    };
    const ProfileSet profiles;
    // The second argument names the profiles that the message recommends, joined there with 、.
    run.setProfile(*profiles.find("classic"), {"google", "bing"});
    presenter.search();
    EXPECT_EQ(driveToTheEnd(browser, timer, run, view),
              "搜索引擎配置“classic”不认识这个网页的格式：网页上有下一页，却找不到一条搜索结果。搜索进程已经保存。"
              "请改用其他搜索引擎配置（google、bing）再搜索。");
    EXPECT_EQ(run.lastEnd(), RunEnd::UnknownPage);
    EXPECT_EQ(settings.writtenPositions, (std::vector<int>{1, 1}));
    // Two pages of a and the first of b; c is not reached.
    EXPECT_EQ(browser.navigations.size(), 3u);
    EXPECT_FALSE(view.running);
}

// Under a profile that reads elements: rows from the browser's result links, page after page.
TEST_F(RunTest, ElementProfileListsTheBrowsersResultsAndStopsAtTenPages)
{
    const ProfileSet profiles;
    // This profile builds its requests in its own way: the keyword is held in GBK but sent in
    // UTF-8, and start moves by 10, so the tenth page is at 90.
    run.setProfile(*profiles.find("google"));
    run.setKeywords({test::gbk("北京")});
    browser.pageFor = [](const std::string& url) {
        PageSnapshot p;
        p.bodyText = u"结果";
        p.results = {{{u"https://a.example/" + fromAnsi(param(url, "start"))}, u"甲"},
                     {{u"https://A.EXAMPLE/" + fromAnsi(param(url, "start"))}, u"repeat"},
                     {{u"https://www.google.com/search?q=x"}, u"own"},
                     {{u"http://127.0.0.1:9/url?q=https%3A%2F%2Fb.example%2F%3Fx%3D1&sa=U"}, u"乙"}};
        p.nextMark = true; // every page says there is more
        return p;
    };
    presenter.search();
    EXPECT_EQ(driveToTheEnd(browser, timer, run, view), "");
    EXPECT_EQ(run.lastEnd(), RunEnd::KeywordsUsedUp);
    ASSERT_EQ(browser.navigations.size(), 10u);
    EXPECT_EQ(browser.navigations[0], "http://127.0.0.1:9/search?q=%E5%8C%97%E4%BA%AC&hl=zh-CN&start=0");
    EXPECT_EQ(browser.navigations[9], "http://127.0.0.1:9/search?q=%E5%8C%97%E4%BA%AC&hl=zh-CN&start=90");
    // Two rows on each of ten pages. 乙 has the same address each time and still comes back, as
    // repeats are dropped within one page only.
    ASSERT_EQ(view.rows.size(), 20u);
    EXPECT_EQ(view.rows[0], (Row{"https://a.example/0", "甲"}));
    EXPECT_EQ(view.rows[1], (Row{"https://b.example/?x=1", "乙"}));
    EXPECT_EQ(view.rows[19], (Row{"https://b.example/?x=1", "乙"}));
}

TEST_F(RunTest, ConsentPageEndsTheRunWithThePositionAndItsOwnMessage)
{
    const ProfileSet profiles;
    run.setProfile(*profiles.find("google"));
    run.setKeywords({"a", "b"});
    // The same page answers any request, so the run ends at a's first page with position 0, and b
    // is not tried.
    browser.pageFor = [](const std::string&) {
        PageSnapshot p;
        p.location = u"https://consent.google.com/ml?continue=x";
        p.bodyText = u"在继续使用 Google 之前";
        return p;
    };
    presenter.search();
    EXPECT_EQ(driveToTheEnd(browser, timer, run, view), consentMessage());
    EXPECT_EQ(run.lastEnd(), RunEnd::Consent);
    EXPECT_EQ(settings.writtenPositions, (std::vector<int>{0, 0}));
    EXPECT_TRUE(view.rows.empty());
}

// At 7 seconds eight ticks make 56 and the ninth 63, so the ninth ends the run. At 30 seconds two
// ticks make 60, but three intervals are 90, so a third is needed.
struct HangCase {
    const char* name;
    int intervalSeconds;
    int ticksToTheEnd; // ticks without a page until the load counts as failed
};

class PageThatNeverComes : public RunTest, public testing::WithParamInterface<HangCase> {};

// A page still not loaded 60 seconds after its request, or three intervals when that is longer,
// ends the run with the position saved at its keyword.
TEST_P(PageThatNeverComes, EndsTheRunAfterItsTime)
{
    run.setKeywords({"a", "b"});
    settings.interval = GetParam().intervalSeconds;
    presenter.search();
    browser.complete();
    run.tick();              // "a" page 1
    browser.pending.reset(); // page 2 never comes
    // These ticks must leave the run alive; the one after the loop has to end it.
    for (int i = 1; i < GetParam().ticksToTheEnd; ++i) {
        run.tick();
        ASSERT_TRUE(timer.on) << "tick " << i;
    }
    run.tick();
    // The message gives the time waited and not the limit: 63 for an interval of 7.
    EXPECT_EQ(view.lastError(), "网页载入失败：网页在 " +
                                    std::to_string(GetParam().ticksToTheEnd * GetParam().intervalSeconds) +
                                    " 秒内没有载入完成");
    EXPECT_EQ(run.lastEnd(), RunEnd::LoadTimeout);
    EXPECT_FALSE(timer.on);
    EXPECT_EQ(settings.writtenPositions, (std::vector<int>{0, 0}));
    EXPECT_EQ(view.status[StatusPanel::Message], "搜索已经结束！");
    // The load that was given up is also stopped in the browser, so it does not go on after the
    // end of the run.
    EXPECT_EQ(browser.stops, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, PageThatNeverComes,
                         testing::Values(HangCase{"oneSecond", 1, 60}, HangCase{"sevenSeconds", 7, 9},
                                         HangCase{"thirtySeconds", 30, 3}),
                         [](const testing::TestParamInfo<HangCase>& info) { return std::string(info.param.name); });

TEST_F(RunTest, StopDuringAPageThatDoesNotComeEndsTheRunAtTheNextTick)
{
    run.setKeywords({"a", "b"});
    presenter.search();
    browser.complete();
    run.tick();
    browser.pending.reset();
    run.tick(); // an interval without the page, not yet stopped
    EXPECT_TRUE(run.running());
    // There is no page to list here, and the run must not wait out the load limit: the tick after
    // stop() ends it.
    presenter.stop();
    run.tick();
    EXPECT_FALSE(run.running());
    EXPECT_EQ(run.lastEnd(), RunEnd::Stopped);
    EXPECT_EQ(view.status[StatusPanel::Message], "搜索已经结束！");
    EXPECT_EQ(settings.writtenPositions, std::vector<int>{0});
}

// Each row keeps its keyword as searched, its page, its place on the page and when it was found.
TEST_F(RunTest, RowsKeepWhereAndWhenTheyWereFound)
{
    // Rows carry the keyword trimmed and in UTF-8, not the bytes given here: B1 B1 is 北 in GBK.
    run.setKeywords({" mp3 player\t", "\xB1\xB1"});
    engine.links = 2;
    engine.pagesOf = {{"mp3+player", 2}, {"%B1%B1", 1}};
    auto now = std::chrono::sys_seconds(std::chrono::seconds(1797400000));
    // The first clock stamps the rows, the second feeds the estimate. The lambda refers to the
    // local variable now, so the run may ask for the time only while this test body runs.
    run.setClocks([&] { return now; }, [] { return RunEstimate::Clock::now(); });
    presenter.search();
    for (int i = 0; i < 50 && timer.on; ++i) {
        if (browser.pending)
            browser.complete();
        run.tick();
        // Moved on after the tick, so the three pages are read at t, t + 7 and t + 14. Both rows
        // of a page share its time, and the rank starts again at 1 on each page.
        now += std::chrono::seconds(7);
    }
    std::vector<std::tuple<std::string, int, int, int64_t>> origins;
    for (const ResultRow& r : view.fullRows)
        origins.emplace_back(r.keyword, r.page, r.rank, r.foundAt.time_since_epoch().count());
    const int64_t t = 1797400000;
    EXPECT_EQ(origins, (std::vector<std::tuple<std::string, int, int, int64_t>>{{"mp3 player", 1, 1, t},
                                                                                {"mp3 player", 1, 2, t},
                                                                                {"mp3 player", 2, 1, t + 7},
                                                                                {"mp3 player", 2, 2, t + 7},
                                                                                {"北", 1, 1, t + 14},
                                                                                {"北", 1, 2, t + 14}}));
}

// The estimate follows the run: ten pages a keyword would be expected, but keywords end after
// two, one page an interval of 5 s.
TEST_F(RunTest, TimeLeftFollowsTheRunWithFakeTime)
{
    run.setKeywords({"a", "b", "c", "d"});
    engine.pagesOf = {{"a", 2}, {"b", 2}, {"c", 2}, {"d", 2}};
    settings.interval = 5;
    RunEstimate::Clock::time_point now{};
    run.setClocks([] { return std::chrono::system_clock::now(); }, [&] { return now; });
    EXPECT_EQ(run.timeLeft(), std::chrono::seconds(0));
    presenter.search();
    // Before any page: 4 keywords of 10 pages at the interval.
    EXPECT_EQ(run.timeLeft(), std::chrono::seconds(200));
    std::vector<int64_t> left;
    for (int i = 0; i < 50 && timer.on; ++i) {
        // Moved on before the tick, so each page is measured as taking 5 seconds.
        now += std::chrono::seconds(5);
        if (browser.pending)
            browser.complete();
        run.tick();
        left.push_back(run.timeLeft().count());
    }
    // After a's first page: 9 more of a and 10 each for b, c and d, as no keyword has finished;
    // once a finished after 2 pages, 2 a keyword; always 5 s a page.
    EXPECT_EQ(left, (std::vector<int64_t>{195, 30, 25, 20, 15, 10, 5, 0}));
}

} // namespace

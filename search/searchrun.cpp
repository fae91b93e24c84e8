/*
 * Runs the keyword search as a chain of one-shot timer ticks. N2Click sets up the run state and
 * Button1Click sends the first request; the browser events then raise PageReadyMark, and the tick
 * that finds it hands the page to AnalyzeResultPage. That method lists the rows and either sends
 * the next request and turns the timer on again, or ends the run through endRun. During a run
 * KeywordIndex counts from 1, so the current keyword is Keywords[KeywordIndex - 1] and the
 * following one is Keywords[KeywordIndex].
 */
#include "search/searchrun.h"

#include "core/codepage.h"
#include "core/errors.h"
#include "core/intconv.h"
#include "core/textfile.h"
#include "search/linkextract.h"
#include "search/resultpage.h"

#include <algorithm>

namespace quembry {

// Names are matched whole, so a name outside the table is shown as it stands. "net::ERR_TIMED_OUT"
// gives "网页载入失败：连接超时（net::ERR_TIMED_OUT）".
std::string loadFailureMessage(const std::string& errorName)
{
    struct Meaning {
        const char* error;
        const char* text;
    };
    static constexpr Meaning meanings[] = {
        {"net::ERR_NAME_NOT_RESOLVED", "找不到服务器"},
        {"net::ERR_NAME_RESOLUTION_FAILED", "找不到服务器"},
        {"net::ERR_CONNECTION_REFUSED", "服务器拒绝连接"},
        {"net::ERR_CONNECTION_RESET", "连接被重置"},
        {"net::ERR_CONNECTION_CLOSED", "连接被关闭"},
        {"net::ERR_CONNECTION_ABORTED", "连接被中断"},
        {"net::ERR_CONNECTION_FAILED", "无法连接到服务器"},
        {"net::ERR_CONNECTION_TIMED_OUT", "连接超时"},
        {"net::ERR_TIMED_OUT", "连接超时"},
        {"net::ERR_ADDRESS_UNREACHABLE", "无法访问服务器地址"},
        {"net::ERR_INTERNET_DISCONNECTED", "没有网络连接"},
        {"net::ERR_NETWORK_CHANGED", "网络连接已改变"},
        {"net::ERR_PROXY_CONNECTION_FAILED", "无法连接到代理服务器"},
        {"net::ERR_EMPTY_RESPONSE", "服务器没有发送任何数据"},
        {"net::ERR_SSL_PROTOCOL_ERROR", "安全连接失败"},
        {"net::ERR_CERT_AUTHORITY_INVALID", "服务器证书不受信任"},
        {"net::ERR_CERT_COMMON_NAME_INVALID", "服务器证书与网址不符"},
        {"net::ERR_CERT_DATE_INVALID", "服务器证书已过期"},
        {"net::ERR_TOO_MANY_REDIRECTS", "网页重定向次数过多"},
        {"download", "网址给出的是一个要下载的文件，不是网页"},
        {"net::ERR_ABORTED", "网页的载入被中止"},
        {"too big", "网页太大"},
    };
    for (const Meaning& m : meanings) {
        if (errorName == m.error)
            return std::string("网页载入失败：") + m.text + "（" + errorName + "）";
    }
    return "网页载入失败：" + errorName;
}

std::string unknownPageMessage(const std::string& profile, const std::vector<std::string>& others)
{
    std::string text = "搜索引擎配置“" + profile +
                       "”不认识这个网页的格式：网页上有下一页，却找不到一条搜索结果。"
                       "搜索进程已经保存。";
    if (!others.empty()) {
        text += "请改用其他搜索引擎配置（";
        // The separator goes in front of every name but the first: A and B give "A、B".
        for (size_t i = 0; i < others.size(); ++i)
            text += (i ? "、" : "") + others[i];
        text += "）再搜索。";
    }
    return text;
}

std::string consentMessage()
{
    return "搜索引擎要求先同意它的使用条款。搜索进程已经保存。请在 Quembry 窗口下方的网页窗格中打开搜索引擎，"
           "点击同意，然后再继续搜索。";
}

// Members are initialised in the order of their declaration, so Query reads searchHost before
// hostOverride_ takes it by move. Declaring hostOverride_ ahead of Query would break this.
SearchRun::SearchRun(BrowserPort& browser, TimerPort& timer, SearchView& view, SettingsPort& settings,
                     ConnectivityPort& connectivity, std::optional<std::string> searchHost)
    : Query(searchHost.value_or(ProfileSet().find(ProfileSet::kDefault)->host)), browser_(browser), timer_(timer),
      view_(view), settings_(settings), connectivity_(connectivity), hostOverride_(std::move(searchHost)),
      profile_(*ProfileSet().find(ProfileSet::kDefault))
{
}

// Query is built anew, which drops its prefix and page count, so this belongs between runs;
// N2Click builds the prefix again.
void SearchRun::setProfile(const PageProfile& profile, std::vector<std::string> others)
{
    profile_ = profile;
    otherProfiles_ = std::move(others);
    Query = QueryUrls(hostOverride_.value_or(profile.host), profile.query);
    browser_.setPageQueries(pageQueries(profile));
    browser_.setScriptsEnabled(profile.scripts);
}

std::chrono::seconds SearchRun::timeLeft() const
{
    return running_ ? estimate_.remaining(steadyClock()) : std::chrono::seconds(0);
}

std::string SearchRun::RedirectPrefix() const
{
    if (!profile_.prefixLinks)
        return {};
    std::string prefix = profile_.prefixLinks->prefix;
    // The 6 is the length of "{host}". Taking the host from Query, not from the profile, makes the
    // prefix follow a host override.
    if (const size_t at = prefix.find("{host}"); at != std::string::npos)
        prefix.replace(at, 6, Query.SearchHost);
    return prefix;
}

// Seconds from the view, held to 1..1000, as milliseconds. It is read afresh at each tick, so a
// change made during a run takes effect.
int SearchRun::pollIntervalMs() { return std::clamp(view_.intervalValue(), 1, 1000) * 1000; }

void SearchRun::N2Click()
{
    // A search host on this machine needs no network.
    if (!isLoopbackHost(Query.SearchHost) && connectivity_.GetLocalIPAddress() == "127.0.0.1") {
        view_.showInformation("您还没有连接到网上！");
        return;
    }
    if (Keywords.empty())
        throw Error("请先导入关键字列表文件");
    // A finished or stopped run leaves the index counted from 1, while the dialog asks for a
    // position counted from 0. After a stop at the fifth keyword, 5 becomes 4, and Keywords[4] is
    // that same keyword.
    if (KeywordIndex > 1)
        --KeywordIndex;
    const auto answer =
        view_.inputQuery("搜索参数设置", "请输入关键字搜索断点位置        ", std::to_string(KeywordIndex));
    if (!answer)
        return;
    KeywordIndex = strToInt(ansiFromUtf8(*answer));
    if (KeywordIndex < 0)
        KeywordIndex = 0;
    // Position 0 needs no check because the list is not empty here. With 10 keywords the last
    // valid answer is 9; 10 brings the message and a start from 0.
    if (KeywordIndex != 0 && static_cast<size_t>(KeywordIndex) >= Keywords.size()) {
        view_.showMessage("搜索断点位置超过关键字文件行数！");
        KeywordIndex = 0;
    }
    view_.repaint();
    view_.clearResults();
    Query.BuildQueryPrefix(Keywords[static_cast<size_t>(KeywordIndex)]);
    // From here on the index counts from 1 and names the keyword being searched.
    ++KeywordIndex;

    Query.resetPages();
    StopRequested = false;
    HasNextPage = true;
    LinkCount = 0;
    view_.clearResults();
    PageLinks.clear();
    lastEnd_ = RunEnd::None;
    running_ = true;
    browser_.setUserBrowsing(false);
    view_.runStateChanged(true);
    estimateInterval_ = std::chrono::seconds(pollIntervalMs() / 1000);
    // KeywordIndex - 1 is the number of keywords passed over before the start.
    estimate_.start(static_cast<int>(Keywords.size()), KeywordIndex - 1, estimateInterval_, steadyClock());

    view_.setSearchEnabled(false);
    view_.setStopEnabled(true);
    view_.setImportEnabled(false);
    timer_.setInterval(pollIntervalMs());
    view_.setStatusText(StatusPanel::LinkCount, std::to_string(LinkCount));
    view_.setStatusText(StatusPanel::Message, "清空IE数据...");
    if (cleaner_) {
        try {
            cleaner_->clearBrowserData();
        } catch (...) {
            // A browser that keeps its history is no reason not to search.
        }
    }
    view_.pause(500);
    view_.setStatusText(StatusPanel::Message, "正在搜索...");
    try {
        Button1Click();
    } catch (...) {
    }
}

// The wait starts from zero for each request. If Navigate throws, no page completes, and the ticks
// go on until pageWait ends the run as a load timeout.
void SearchRun::navigateDroppingErrors()
{
    waitedMs_ = 0;
    try {
        browser_.Navigate(Query.RequestUrl);
    } catch (...) {
    }
}

void SearchRun::Button1Click()
{
    Query.BuildRequestUrl(true);
    view_.setStatusText(StatusPanel::KeywordNumber, std::to_string(KeywordIndex));
    navigateDroppingErrors();
    timer_.setEnabled(true);
}

// Ends the run for every reason. The running_ test keeps the browser hand-back and the state
// notice to once per run, while the position is saved on every call.
void SearchRun::BitBtn1Click()
{
    timer_.setEnabled(false);
    if (running_) {
        running_ = false;
        browser_.setUserBrowsing(true);
        view_.runStateChanged(false);
    }
    settings_.WriteSettingsFile(KeywordIndex);
    view_.setStatusText(StatusPanel::Message, "搜索已经结束！");
    view_.repaint();
    view_.setSearchEnabled(true);
    view_.setStopEnabled(false);
    view_.setImportEnabled(true);
}

void SearchRun::endRun(RunEnd how)
{
    // Set first, so that a view told of the ended run already finds the reason in lastEnd().
    lastEnd_ = how;
    BitBtn1Click();
}

// Only asks for the stop. The run ends at the next tick: in pageWait if no page has come,
// otherwise after the loaded page has been analysed and its rows listed.
void SearchRun::N3Click()
{
    StopRequested = true;
    view_.setStatusText(StatusPanel::Message, "终止搜索...");
    view_.setSearchEnabled(true);
    view_.setStopEnabled(false);
    view_.setImportEnabled(true);
}

void SearchRun::SpeedButton8Click()
{
    settings_.WriteSettingsFile(KeywordIndex);
    view_.showMessage("已经保存当前网址搜索进程");
}

void SearchRun::NavigateComplete2(const FrameRef& frame, const std::u16string&)
{
    // The first frame to complete is taken as the top one; later frames are ignored until
    // DocumentComplete clears it for the next page.
    if (!TopFrame)
        TopFrame = frame;
}

void SearchRun::DocumentComplete(const FrameRef& frame, const std::u16string&)
{
    // Completions of inner frames do not match and leave the mark alone.
    if (TopFrame && frame == TopFrame) {
        PageReadyMark = 9;
        TopFrame.reset();
    }
}

void SearchRun::Timer1Timer()
{
    // Read before the interval is set again, since the time just waited is the old one: after a
    // change from 5 to 20 seconds this tick still adds 5000.
    const int elapsedMs = timer_.interval();
    timer_.setEnabled(false);
    timer_.setInterval(pollIntervalMs());
    if (PageReadyMark == 0) {
        if (running_ && pageWait(elapsedMs))
            return;
        timer_.setEnabled(true);
        return;
    }
    // Cleared before the analysis, which sends the next request. Clearing it afterwards could wipe
    // out the mark of a page that completed meanwhile.
    PageReadyMark = 0;
    AnalyzeResultPage();
}

bool SearchRun::pageWait(int elapsedMs)
{
    waitedMs_ += elapsedMs;
    // Stop does not wait for a page that has not come within an interval of it.
    if (StopRequested) {
        browser_.stopLoading();
        endRun(RunEnd::Stopped);
        return true;
    }
    // An interval of 5 seconds gives a limit of 60 seconds, one of 30 gives 90. Only ticks are
    // counted, so at 7 seconds the wait ends with the ninth tick, at 63.
    if (waitedMs_ < std::max<int64_t>(kLoadTimeoutMs, 3 * int64_t{pollIntervalMs()}))
        return false;
    // A page that never finishes is a load failure: the position is kept at this keyword.
    browser_.stopLoading();
    lastEnd_ = RunEnd::LoadTimeout;
    const int64_t seconds = waitedMs_ / 1000;
    SpeedButton8Click();
    endRun(RunEnd::LoadTimeout);
    throw Error("网页载入失败：网页在 " + std::to_string(seconds) + " 秒内没有载入完成");
}

void SearchRun::AnalyzeResultPage()
{
    const PageSnapshot* document = browser_.Document();
    if (!document)
        throw Error("当前页面不是HTML文档");

    // A page the network never delivered: keep the position at this keyword, like the block page.
    if (document->networkError) {
        // Set ahead of the save, because the save shows a message while the run still counts as
        // running. The error is thrown last, when the run is fully closed.
        lastEnd_ = RunEnd::NetworkFailure;
        SpeedButton8Click();
        endRun(RunEnd::NetworkFailure);
        throw Error(loadFailureMessage(*document->networkError));
    }
    if (!document->bodyText)
        throw Error("当前页面没有正文");

    // The page text and the profile's markers are both brought to the ANSI code page, so that
    // lineHasMarker compares like bytes.
    Memo1 = splitLines(toAnsi(*document->bodyText));
    HasNextPage = false;
    BlockMark = 0;
    bool consent = false;
    std::optional<PageVerdict> verdict;
    if (profile_.classicLinks()) {
        std::vector<std::string> nextTexts, blockTexts;
        for (const std::string& t : profile_.nextTexts)
            nextTexts.push_back(ansiFromUtf8(t));
        for (const std::string& t : profile_.blockTexts)
            blockTexts.push_back(ansiFromUtf8(t));
        for (const std::string& line : Memo1) {
            if (lineHasMarker(line, nextTexts))
                HasNextPage = true;
            if (lineHasMarker(line, blockTexts))
                BlockMark = 9;
        }
        // The engine sends a blocked search to its "sorry" page, whatever that page says.
        if (const auto where = splitUrl(utf8FromUtf16(document->location))) {
            for (const std::string& path : profile_.blockPaths) {
                if (where->path.starts_with(path))
                    BlockMark = 9;
            }
        }
        HasNextPage = HasNextPage || document->nextMark;
        if (document->blockMark)
            BlockMark = 9;
    } else {
        verdict = readResultPage(profile_, *document, Query);
        HasNextPage = verdict->next;
        BlockMark = verdict->block ? 9 : 0;
        consent = verdict->consent;
    }

    // Tested before consent, rows and next page, so a block mark wins over everything else found
    // on the page and none of its rows are listed.
    if (BlockMark != 0) {
        lastEnd_ = RunEnd::Blocked;
        SpeedButton8Click();
        endRun(RunEnd::Blocked);
        return;
    }
    if (consent) {
        lastEnd_ = RunEnd::Consent;
        SpeedButton8Click();
        endRun(RunEnd::Consent);
        throw Error(consentMessage());
    }
    // Keeps what the page itself said. The page limit below clears HasNextPage, but the check for
    // an unknown page form must still work on the tenth page.
    const bool nextMarked = HasNextPage;
    if (Query.pagesRequested() >= kPagesPerKeyword)
        HasNextPage = false;

    int resultLinks = 0;
    bool rowsKept = true;
    const std::string keyword = trimKeyword(Keywords[static_cast<size_t>(KeywordIndex - 1)]);
    const auto foundAt = std::chrono::floor<std::chrono::seconds>(wallClock());
    const int page = Query.pagesRequested();
    const int32_t linksBefore = LinkCount;
    // Counts links found apart from rows kept, so a refused row is not mistaken for a page without
    // results. After the first refusal the remaining rows are skipped.
    const auto addRow = [&](const std::string& target, const std::string& title) {
        ++resultLinks;
        if (!rowsKept)
            return;
        // The place within the page starts at 1: with 20 rows listed before, the first row gets 20
        // - 20 + 1 = 1 and the next 21 - 20 + 1 = 2.
        rowsKept = view_.addResult({target, title, keyword, page, LinkCount - linksBefore + 1, foundAt});
        if (!rowsKept)
            return;
        ++LinkCount;
        view_.setStatusText(StatusPanel::LinkCount, std::to_string(LinkCount));
    };
    if (verdict)
        ListNewRows(verdict->rows, PageLinks, addRow);
    else
        ExtractResultLinks(browser_.LocationURL(), *document, RedirectPrefix(), PageLinks, addRow,
                           profile_.prefixLinks->maxTargetBytes, profile_.prefixLinks->cutBefore);
    // Repeats are judged within one page; a target seen again on the next page counts as new.
    PageLinks.clear();
    // A row that could not be kept: this keyword is searched again by the next run.
    if (!rowsKept) {
        // endRun saves the position too, but here without the confirmation message and without an
        // error.
        endRun(RunEnd::RowsNotKept);
        return;
    }
    // A next page but not one result: the page is not in the form this profile reads. Going on
    // would pass over keywords that were never searched.
    if (nextMarked && resultLinks == 0) {
        lastEnd_ = RunEnd::UnknownPage;
        SpeedButton8Click();
        endRun(RunEnd::UnknownPage);
        throw Error(unknownPageMessage(profile_.name, otherProfiles_));
    }
    if (const auto interval = std::chrono::seconds(pollIntervalMs() / 1000); interval != estimateInterval_) {
        estimate_.setInterval(interval);
        estimateInterval_ = interval;
    }
    estimate_.pageAnalysed(KeywordIndex, page, steadyClock());
    if (!HasNextPage)
        estimate_.keywordFinished(KeywordIndex);
    view_.pageAnalysed(KeywordIndex, static_cast<int>(Keywords.size()), page, LinkCount);

    if (HasNextPage) {
        // The index stays at this keyword, so the next run offers it again from its first page.
        if (StopRequested) {
            endRun(RunEnd::Stopped);
            return;
        }
        Query.BuildRequestUrl(false);
        view_.setStatusText(StatusPanel::KeywordNumber, std::to_string(KeywordIndex));
        navigateDroppingErrors();
        timer_.setEnabled(true);
        return;
    }

    Query.resetPages();
    // Counted from 1, the index equals the list size at the last keyword: 3 of 3 ends the run. A
    // requested stop is reported as Stopped even there.
    if (static_cast<size_t>(KeywordIndex) >= Keywords.size() || StopRequested) {
        endRun(StopRequested ? RunEnd::Stopped : RunEnd::KeywordsUsedUp);
        return;
    }
    // Read before the increment: with the second keyword done the index is 2, and Keywords[2] is
    // the third.
    Query.BuildQueryPrefix(Keywords[static_cast<size_t>(KeywordIndex)]);
    ++KeywordIndex;
    Query.BuildRequestUrl(false);
    view_.setStatusText(StatusPanel::KeywordNumber, std::to_string(KeywordIndex));
    navigateDroppingErrors();
    timer_.setEnabled(true);
}

} // namespace quembry

#include "search/searchrun.h"

#include "core/codepage.h"
#include "core/errors.h"
#include "core/intconv.h"
#include "core/textfile.h"
#include "search/linkextract.h"

#include <algorithm>

namespace quembry {
namespace {

// Each line is looked at in its first 4096 bytes only.
bool lineHas(const std::string& line, std::string_view marker)
{
    const std::string_view head(line.data(), std::min<size_t>(line.size(), SearchRun::kMarkerLineBytes));
    return head.find(marker) != std::string_view::npos;
}

} // namespace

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
    };
    for (const Meaning& m : meanings) {
        if (errorName == m.error)
            return std::string("网页载入失败：") + m.text + "（" + errorName + "）";
    }
    return "网页载入失败：" + errorName;
}

SearchRun::SearchRun(BrowserPort& browser, TimerPort& timer, SearchView& view, SettingsPort& settings,
                     ConnectivityPort& connectivity, std::string searchHost)
    : Query(std::move(searchHost)), browser_(browser), timer_(timer), view_(view), settings_(settings),
      connectivity_(connectivity)
{
}

std::string SearchRun::RedirectPrefix() const { return quembry::RedirectPrefix(Query.SearchHost); }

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
    if (KeywordIndex > 1)
        --KeywordIndex;
    const auto answer =
        view_.inputQuery("搜索参数设置", "请输入关键字搜索断点位置        ", std::to_string(KeywordIndex));
    if (!answer)
        return;
    KeywordIndex = strToInt(ansiFromUtf8(*answer));
    if (KeywordIndex < 0)
        KeywordIndex = 0;
    if (KeywordIndex != 0 && static_cast<size_t>(KeywordIndex) >= Keywords.size()) {
        view_.showMessage("搜索断点位置超过关键字文件行数！");
        KeywordIndex = 0;
    }
    view_.repaint();
    view_.clearResults();
    Query.BuildQueryPrefix(Keywords[static_cast<size_t>(KeywordIndex)]);
    ++KeywordIndex;

    Query.PageStart = 0;
    StopRequested = false;
    HasNextPage = true;
    LinkCount = 0;
    view_.clearResults();
    PageLinks.clear();
    lastEnd_ = RunEnd::None;
    running_ = true;
    view_.runStateChanged(true);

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

void SearchRun::navigateDroppingErrors()
{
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

void SearchRun::BitBtn1Click()
{
    timer_.setEnabled(false);
    if (running_) {
        running_ = false;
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
    lastEnd_ = how;
    BitBtn1Click();
}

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
    if (!TopFrame)
        TopFrame = frame;
}

void SearchRun::DocumentComplete(const FrameRef& frame, const std::u16string&)
{
    if (TopFrame && frame == TopFrame) {
        PageReadyMark = 9;
        TopFrame.reset();
    }
}

void SearchRun::Timer1Timer()
{
    timer_.setEnabled(false);
    timer_.setInterval(pollIntervalMs());
    if (PageReadyMark == 0) {
        timer_.setEnabled(true);
        return;
    }
    PageReadyMark = 0;
    AnalyzeResultPage();
}

void SearchRun::AnalyzeResultPage()
{
    const PageSnapshot* document = browser_.Document();
    if (!document)
        throw Error("当前页面不是HTML文档");

    // A page the network never delivered: keep the position at this keyword, like the block page.
    if (document->networkError) {
        lastEnd_ = RunEnd::NetworkFailure;
        SpeedButton8Click();
        endRun(RunEnd::NetworkFailure);
        throw Error(loadFailureMessage(*document->networkError));
    }
    if (!document->bodyText)
        throw Error("当前页面没有正文");

    Memo1 = splitLines(toAnsi(*document->bodyText));
    HasNextPage = false;
    BlockMark = 0;
    for (const std::string& line : Memo1) {
        if (lineHas(line, "\xCF\xC2\xD2\xBB\xD2\xB3")) // 下一页
            HasNextPage = true;
        if (lineHas(line, "GoogleSorry..."))
            BlockMark = 9;
        if (lineHas(line, "Google\xBA\xDC\xB1\xA7\xC7\xB8...")) // Google很抱歉...
            BlockMark = 9;
    }

    if (BlockMark != 0) {
        lastEnd_ = RunEnd::Blocked;
        SpeedButton8Click();
        endRun(RunEnd::Blocked);
        return;
    }
    if (Query.PageStart >= 1000)
        HasNextPage = false;

    bool rowsKept = true;
    ExtractResultLinks(browser_.LocationURL(), *document, RedirectPrefix(), PageLinks,
                       [&](const std::string& target, const std::string& title) {
                           if (!rowsKept)
                               return;
                           rowsKept = view_.addResult(target, title);
                           if (!rowsKept)
                               return;
                           ++LinkCount;
                           view_.setStatusText(StatusPanel::LinkCount, std::to_string(LinkCount));
                       });
    PageLinks.clear();
    // A row that could not be kept: this keyword is searched again by the next run.
    if (!rowsKept) {
        endRun(RunEnd::RowsNotKept);
        return;
    }
    view_.pageAnalysed(KeywordIndex, static_cast<int>(Keywords.size()), Query.PageStart / 100, LinkCount);

    if (HasNextPage) {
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

    Query.PageStart = 0;
    if (static_cast<size_t>(KeywordIndex) >= Keywords.size() || StopRequested) {
        endRun(StopRequested ? RunEnd::Stopped : RunEnd::KeywordsUsedUp);
        return;
    }
    Query.BuildQueryPrefix(Keywords[static_cast<size_t>(KeywordIndex)]);
    ++KeywordIndex;
    Query.BuildRequestUrl(false);
    view_.setStatusText(StatusPanel::KeywordNumber, std::to_string(KeywordIndex));
    navigateDroppingErrors();
    timer_.setEnabled(true);
}

} // namespace quembry

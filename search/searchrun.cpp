#include "search/searchrun.h"

#include "core/codepage.h"
#include "core/errors.h"
#include "core/intconv.h"
#include "core/textfile.h"
#include "search/linkextract.h"
#include "search/resultpage.h"
#include "search/url.h"

#include <algorithm>
#include <random>

namespace quembry {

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
        {"net::ERR_TUNNEL_CONNECTION_FAILED", "代理服务器无法建立连接"},
        {"net::ERR_PROXY_AUTH_UNSUPPORTED", "代理服务器的身份验证方式不受支持"},
        {"net::ERR_PROXY_AUTH_REQUESTED", "代理服务器要求用户名和密码"},
        {"net::ERR_TOO_MANY_RETRIES", "请求重试次数过多（代理的用户名或密码可能不对）"},
        {"net::ERR_SOCKS_CONNECTION_FAILED", "无法通过 SOCKS 代理连接"},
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

std::string durationText(std::chrono::seconds duration)
{
    const long long total = duration.count();
    const long long hours = total / 3600, minutes = total % 3600 / 60, seconds = total % 60;
    if (hours > 0)
        return std::to_string(hours) + " 小时" + (minutes > 0 ? " " + std::to_string(minutes) + " 分钟" : "");
    if (minutes > 0)
        return seconds > 0 ? std::to_string(minutes) + " 分 " + std::to_string(seconds) + " 秒"
                           : std::to_string(minutes) + " 分钟";
    return std::to_string(seconds) + " 秒";
}

std::string summaryText(const RunSummary& summary)
{
    std::vector<std::string> parts;
    const auto requests = [](const std::vector<int>& numbers) {
        std::string text;
        for (size_t i = 0; i < numbers.size() && i < 10; ++i)
            text += (i ? "、" : "") + std::to_string(numbers[i]);
        return "（第 " + text + (numbers.size() > 10 ? " 等" : "") + " 次请求）";
    };
    if (summary.mayWait && !summary.blockedAt.empty())
        parts.push_back("遇到验证页 " + std::to_string(summary.blockedAt.size()) + " 次" + requests(summary.blockedAt));
    if (summary.mayWait && !summary.failedAt.empty())
        parts.push_back("网页载入失败 " + std::to_string(summary.failedAt.size()) + " 次" + requests(summary.failedAt));
    if (summary.waited.count() > 0)
        parts.push_back("共等待 " + durationText(summary.waited));
    if (summary.excluded > 0)
        parts.push_back("排除 " + std::to_string(summary.excluded) + " 条");
    if (summary.relatedAdded >= 0)
        parts.push_back("新增相关搜索词 " + std::to_string(summary.relatedAdded) + " 个" +
                        (summary.relatedUnwritable > 0
                             ? "（" + std::to_string(summary.relatedUnwritable) + " 个含 GBK 没有的字，未写入）"
                             : std::string()));
    if (summary.unresolvedRedirects > 0)
        parts.push_back(std::to_string(summary.unresolvedRedirects) + " 个跳转地址未能解析");
    if (!summary.setAside.empty()) {
        std::string names;
        for (const auto& [name, why] : summary.setAside)
            names += (names.empty() ? "" : "、") + name;
        parts.push_back("停用的代理：" + names);
    }
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : "，") + part;
    return text;
}

bool positionSavedOnEnd(RunEnd end)
{
    switch (end) {
    case RunEnd::Blocked:
    case RunEnd::Consent:
    case RunEnd::NetworkFailure:
    case RunEnd::LoadTimeout:
    case RunEnd::UnknownPage:
        return true;
    case RunEnd::None:
    case RunEnd::KeywordsUsedUp:
    case RunEnd::Stopped:
    case RunEnd::RowsNotKept:
    case RunEnd::PositionNotSaved:
        break;
    }
    return false;
}

SearchRun::SearchRun(BrowserPort& browser, TimerPort& timer, SettingsPort& settings, RunObserver& observer,
                     std::optional<std::string> searchHost)
    : browser_(browser), timer_(timer), settings_(settings), observer_(observer), hostOverride_(std::move(searchHost)),
      profile_(*ProfileSet().find(ProfileSet::kDefault)), Query(hostOverride_.value_or(profile_.host), profile_.query)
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

void SearchRun::setClocks(WallClock wall, SteadyClock steady)
{
    wallClock_ = std::move(wall);
    steadyClock_ = std::move(steady);
}

std::chrono::seconds SearchRun::timeLeft() const
{
    return running() ? estimate_.remaining(steadyClock_()) : std::chrono::seconds(0);
}

int SearchRun::pollIntervalMs() { return std::clamp(settings_.intervalValue(), 1, 1000) * 1000; }

int32_t SearchRun::offerPosition()
{
    if (KeywordIndex > 1)
        --KeywordIndex;
    return KeywordIndex;
}

bool SearchRun::beyondList(int32_t position) const
{
    return position > 0 && static_cast<size_t>(position) >= Keywords.size();
}

void SearchRun::start(int32_t position)
{
    if (Keywords.empty())
        throw Error("请先导入关键字列表文件");
    KeywordIndex = beyondList(position) ? 0 : std::max(position, 0);
    Query.BuildQueryPrefix(Keywords[static_cast<size_t>(KeywordIndex)]);
    ++KeywordIndex;

    Query.resetPages();
    StopRequested = false;
    HasNextPage = true;
    LinkCount = 0;
    PageLinks.clear();
    previousPage_.clear();
    resolved_.clear();
    if (pending_ && resolver_)
        resolver_->cancel();
    pending_.reset();
    summary_ = {};
    summary_.mayWait = policy_.waitOnBlock || policy_.errorWait.count() > 0;
    proxyNames_ = proxies_ ? proxies_->proxyNames() : std::vector<std::string>{};
    summary_.mayWait = summary_.mayWait || !proxyNames_.empty();
    proxyBlocked_.assign(proxyNames_.size(), false);
    setAside_.assign(proxyNames_.size(), std::nullopt);
    proxy_ = 0;
    requests_ = 0;
    blockRetries_ = 0;
    errorRetries_ = 0;
    PageReadyMark = false;
    lastEnd_ = RunEnd::None;
    state_ = RunState::Running;
    browser_.setUserBrowsing(false);
    estimateInterval_ = std::chrono::seconds(pollIntervalMs() / 1000);
    estimate_.start(static_cast<int>(Keywords.size()), KeywordIndex - 1, estimateInterval_, steadyClock_());
    timer_.setInterval(pollIntervalMs());
    observer_.runStarted();
    if (!proxyNames_.empty())
        takeProxy(proxy_);
    try {
        firstRequest();
    } catch (...) {
        // Whatever fails in the first request, the timer polls as usual.
    }
}

void SearchRun::firstRequest()
{
    observer_.keywordStarted(KeywordIndex);
    Query.BuildRequestUrl(true);
    sendThroughProxy();
}

void SearchRun::takeProxy(size_t index)
{
    proxy_ = index;
    proxySettling_ = proxies_->useProxy(index) && proxies_->settleMs() > 0;
    observer_.proxyInUse(proxyNames_[proxy_]);
}

void SearchRun::sendThroughProxy()
{
    if (!proxySettling_) {
        send();
        return;
    }
    proxySettling_ = false;
    state_ = RunState::SwitchingProxy;
    timer_.setEnabled(false);
    timer_.setInterval(proxies_->settleMs());
    timer_.setEnabled(true);
}

void SearchRun::request(bool firstOfRun)
{
    Query.BuildRequestUrl(firstOfRun);
    send();
}

void SearchRun::send()
{
    ++requests_;
    waitedMs_ = 0;
    try {
        browser_.Navigate(Query.RequestUrl);
    } catch (...) {
        // The browser's refusal shows as a page that never comes.
    }
    if (policy_.jitter > 0)
        timer_.setInterval(jitteredIntervalMs());
    timer_.setEnabled(true);
}

int SearchRun::jitteredIntervalMs()
{
    if (!random_) {
        random_ = [engine = std::mt19937(std::random_device{}())]() mutable {
            return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
        };
    }
    const double share = std::clamp(policy_.jitter, 0, 100) / 100.0;
    const double factor = 1.0 + share * (2.0 * random_() - 1.0);
    return std::max(1, static_cast<int>(pollIntervalMs() * factor + 0.5));
}

std::string SearchRun::proxyInUse() const { return proxy_ < proxyNames_.size() ? proxyNames_[proxy_] : std::string(); }

bool SearchRun::switchProxy(bool avoidBlocked)
{
    for (size_t step = 1; step <= proxyNames_.size(); ++step) {
        const size_t next = (proxy_ + step) % proxyNames_.size();
        if (setAside_[next] || (avoidBlocked && proxyBlocked_[next]) || next == proxy_)
            continue;
        takeProxy(next);
        return true;
    }
    return false;
}

void SearchRun::proxyFailed(const std::string& reason)
{
    summary_.failedAt.push_back(requests_);
    setAside_[proxy_] = reason;
    summary_.setAside.emplace_back(proxyNames_[proxy_], reason);
    if (switchProxy(false)) {
        sendThroughProxy();
        return;
    }
    savePositionAndEnd(RunEnd::NetworkFailure,
                       "没有可用的代理了。代理 " + summary_.setAside.back().first + "：" + reason);
}

void SearchRun::blocked()
{
    summary_.blockedAt.push_back(requests_);
    // Another proxy that has not met the block page asks the same page again at once.
    if (!proxyNames_.empty()) {
        proxyBlocked_[proxy_] = true;
        if (switchProxy(true)) {
            sendThroughProxy();
            return;
        }
    }
    const bool waitsOut = policy_.blockWait.count() > 0;
    const bool solvable = policy_.solveInPane;
    if (!policy_.waitOnBlock || (!waitsOut && !solvable) || (waitsOut && blockRetries_ >= policy_.retries)) {
        savePositionAndEnd(RunEnd::Blocked);
        return;
    }
    startWait(RunWait::Reason::Block, waitsOut ? policy_.blockWait : std::chrono::seconds(0), solvable, {});
}

void SearchRun::loadFailed(RunEnd how, const std::string& message)
{
    summary_.failedAt.push_back(requests_);
    if (policy_.errorWait.count() == 0 || errorRetries_ >= policy_.retries) {
        savePositionAndEnd(how, message);
        return;
    }
    startWait(RunWait::Reason::LoadFailure, policy_.errorWait, false, message);
}

void SearchRun::startWait(RunWait::Reason reason, std::chrono::seconds firstWait, bool solvable,
                          const std::string& error)
{
    // A run that waits must not stop at a box nobody sees: the position is saved at once.
    try {
        savePosition();
    } catch (const std::exception& e) {
        endRun(RunEnd::PositionNotSaved, e.what());
        return;
    }
    // Each retry of the same page waits twice as long as the one before, a day at most.
    int& retries = reason == RunWait::Reason::Block ? blockRetries_ : errorRetries_;
    const auto wait = std::min(firstWait * (int64_t{1} << std::min(retries, 20)), std::chrono::seconds(24 * 3600));
    const int attempt = ++retries;
    state_ = solvable ? RunState::WaitingForSolve : RunState::CoolingDown;
    waitStart_ = steadyClock_();
    waitFor_ = wait;
    timer_.setEnabled(false);
    TopFrame.reset();
    PageReadyMark = false;
    if (wait.count() > 0) {
        timer_.setInterval(static_cast<int>(std::chrono::milliseconds(wait).count()));
        timer_.setEnabled(true);
    }
    if (solvable) {
        // The pane is the user's now: the engine's page, its forms and the scripts a captcha needs.
        browser_.setUserBrowsing(true);
        browser_.setScriptsEnabled(true);
        browser_.setReportUserPages(true);
    }
    observer_.waiting({reason, wait, attempt, policy_.retries, solvable, error});
}

std::optional<std::chrono::seconds> SearchRun::waitLeft() const
{
    if ((state_ != RunState::WaitingForSolve && state_ != RunState::CoolingDown) || waitFor_.count() == 0)
        return std::nullopt;
    const auto passed = std::chrono::duration_cast<std::chrono::seconds>(steadyClock_() - waitStart_);
    return std::max(waitFor_ - passed, std::chrono::seconds(0));
}

void SearchRun::endWait()
{
    summary_.waited += std::chrono::duration_cast<std::chrono::seconds>(steadyClock_() - waitStart_);
    if (state_ == RunState::WaitingForSolve) {
        browser_.setReportUserPages(false);
        browser_.setScriptsEnabled(profile_.scripts);
        browser_.setUserBrowsing(false);
    }
    state_ = RunState::Running;
    timer_.setInterval(pollIntervalMs());
    if (!StopRequested)
        observer_.waitOver();
}

bool SearchRun::isBlockedRequestsPage(const PageSnapshot& page) const
{
    if (page.networkError || !page.bodyText)
        return false;
    const PageVerdict verdict = readResultPage(profile_, page, Query);
    if (verdict.block || verdict.consent)
        return false;
    const std::string location = utf8FromUtf16(page.location);
    if (location == Query.RequestUrl)
        return true;
    // The engine may send the browser back to the same search written otherwise.
    const auto where = splitUrl(location);
    const auto asked = splitUrl(Query.RequestUrl);
    if (!where || !asked || where->path != asked->path)
        return false;
    for (const std::string& parameter : {Query.offsetParameter(), Query.keywordParameter()}) {
        const auto mine = queryParameter(asked->query, parameter);
        const auto theirs = queryParameter(where->query, parameter);
        if (!mine || !theirs || percentDecode(*mine) != percentDecode(*theirs))
            return false;
    }
    return true;
}

void SearchRun::endRun(RunEnd how, const std::string& message)
{
    timer_.setEnabled(false);
    if (running()) {
        state_ = RunState::Idle;
        browser_.setUserBrowsing(true);
    }
    try {
        settings_.WriteSettingsFile(KeywordIndex);
    } catch (const std::exception& e) {
        lastEnd_ = RunEnd::PositionNotSaved;
        observer_.runEnded(lastEnd_, e.what());
        return;
    }
    lastEnd_ = how;
    observer_.runEnded(how, message);
}

void SearchRun::savePositionAndEnd(RunEnd how, const std::string& message)
{
    timer_.setEnabled(false);
    try {
        savePosition();
    } catch (const std::exception& e) {
        endRun(RunEnd::PositionNotSaved, e.what());
        return;
    }
    endRun(how, message);
}

void SearchRun::stop()
{
    StopRequested = true;
    if (state_ == RunState::WaitingForSolve || state_ == RunState::CoolingDown) {
        endWait();
        endRun(RunEnd::Stopped);
    } else if (state_ == RunState::SwitchingProxy) {
        state_ = RunState::Running;
        endRun(RunEnd::Stopped);
    }
}

void SearchRun::savePosition() { settings_.WriteSettingsFile(KeywordIndex); }

void SearchRun::NavigateComplete2(const FrameRef& frame, const std::u16string&)
{
    // The first frame to complete is taken as the top one; later frames are ignored until
    // DocumentComplete clears it for the next page.
    if (!TopFrame)
        TopFrame = frame;
}

void SearchRun::DocumentComplete(const FrameRef& frame, const std::u16string&)
{
    if (!TopFrame || frame != TopFrame)
        return;
    TopFrame.reset();
    if (state_ == RunState::WaitingForSolve) {
        // The user solved the captcha when the pane shows the blocked request's results; the
        // page is read at the next tick, and the next request follows it.
        const PageSnapshot* page = browser_.Document();
        if (!page || !isBlockedRequestsPage(*page))
            return;
        endWait();
        timer_.setEnabled(false);
        timer_.setEnabled(true);
    }
    PageReadyMark = true;
}

void SearchRun::tick()
{
    const int elapsedMs = timer_.interval();
    timer_.setEnabled(false);
    timer_.setInterval(pollIntervalMs());
    if (state_ == RunState::SwitchingProxy) {
        state_ = RunState::Running;
        timer_.setInterval(pollIntervalMs());
        send();
        return;
    }
    if (state_ == RunState::WaitingForSolve || state_ == RunState::CoolingDown) {
        // The wait is over: the same page is asked again.
        endWait();
        send();
        return;
    }
    if (state_ == RunState::Resolving) {
        // Stop lists what is known and asks nothing more.
        if (StopRequested && !pending_->resolved && resolver_)
            resolver_->cancel();
        if (pending_->resolved || StopRequested) {
            finishPage();
            return;
        }
        timer_.setEnabled(true);
        return;
    }
    if (!PageReadyMark) {
        if (running() && pageWait(elapsedMs))
            return;
        timer_.setEnabled(true);
        return;
    }
    PageReadyMark = false;
    readPage();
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
    if (waitedMs_ < std::max<int64_t>(kLoadTimeoutMs, 3 * int64_t{pollIntervalMs()}))
        return false;
    // A page that never finishes is a load failure: the position is kept at this keyword.
    browser_.stopLoading();
    const std::string message = "网页载入失败：网页在 " + std::to_string(waitedMs_ / 1000) + " 秒内没有载入完成";
    if (!proxyNames_.empty())
        proxyFailed(message);
    else
        loadFailed(RunEnd::LoadTimeout, message);
    return true;
}

void SearchRun::readPage()
{
    const PageSnapshot* document = browser_.Document();
    if (!document)
        throw Error("当前页面不是HTML文档");
    // A page the network never delivered: keep the position at this keyword, like the block page.
    if (document->networkError) {
        if (!proxyNames_.empty())
            proxyFailed(loadFailureMessage(*document->networkError));
        else
            loadFailed(RunEnd::NetworkFailure, loadFailureMessage(*document->networkError));
        return;
    }
    // A proxy's own refusal comes as a page: a password it does not take, a site it cannot reach.
    if (!proxyNames_.empty() && document->httpStatus) {
        const int status = *document->httpStatus;
        if (status == 401 || status == 407) {
            proxyFailed("代理不接受用户名或密码（HTTP " + std::to_string(status) + "）");
            return;
        }
        if (status == 502 || status == 504) {
            proxyFailed("代理连接不到搜索引擎（HTTP " + std::to_string(status) + "）");
            return;
        }
    }
    if (!document->bodyText)
        throw Error("当前页面没有正文");

    PageVerdict verdict = readResultPage(profile_, *document, Query);
    HasNextPage = verdict.next;
    if (verdict.block) {
        blocked();
        return;
    }
    blockRetries_ = 0;
    errorRetries_ = 0;
    if (verdict.consent) {
        savePositionAndEnd(RunEnd::Consent, consentMessage());
        return;
    }
    const auto where = splitUrl(utf8FromUtf16(document->location));
    const size_t redirects = verdict.redirects.size();
    pending_ = PendingPage{std::move(verdict),
                           where ? where->host : std::string(),
                           Query.pagesRequested(),
                           std::chrono::floor<std::chrono::seconds>(wallClock_()),
                           std::vector<bool>(redirects),
                           0,
                           false};
    resolveRedirects();
}

void SearchRun::resolveRedirects()
{
    PendingPage& page = *pending_;
    for (; page.nextRedirect < page.verdict.redirects.size(); ++page.nextRedirect) {
        ResultRow& row = page.verdict.rows[page.verdict.redirects[page.nextRedirect]];
        if (const auto known = resolved_.find(row.target); known != resolved_.end()) {
            row.target = known->second;
            page.found[page.nextRedirect] = true;
            continue;
        }
        if (!resolver_)
            continue;
        // One at a time, through the browser's own session; the timer keeps ticking meanwhile.
        state_ = RunState::Resolving;
        timer_.setEnabled(true);
        const std::string redirect = row.target;
        resolver_->resolve(redirect, [this, redirect](std::optional<std::string> target) {
            if (!pending_ || state_ != RunState::Resolving)
                return;
            if (target) {
                resolved_[redirect] = *target;
                pending_->verdict.rows[pending_->verdict.redirects[pending_->nextRedirect]].target = *target;
                pending_->found[pending_->nextRedirect] = true;
            }
            ++pending_->nextRedirect;
            resolveRedirects();
        });
        return;
    }
    // Every redirect asked: the page goes on at the next tick, as a page read then would.
    if (state_ == RunState::Resolving) {
        page.resolved = true;
        return;
    }
    finishPage();
}

void SearchRun::finishPage()
{
    PendingPage page = std::move(*pending_);
    pending_.reset();
    state_ = RunState::Running;
    const bool nextMarked = HasNextPage;
    if (Query.pagesRequested() >= kPagesPerKeyword)
        HasNextPage = false;

    // A redirect asked stands for its target (or for nothing, when it led to the engine itself);
    // one that could not be asked stays as the row's address.
    std::vector<ResultRow> rows;
    rows.reserve(page.verdict.rows.size());
    for (size_t i = 0, k = 0; i < page.verdict.rows.size(); ++i) {
        ResultRow& row = page.verdict.rows[i];
        if (k < page.verdict.redirects.size() && page.verdict.redirects[k] == i) {
            const bool found = page.found[k++];
            if (found) {
                const auto target = resolvedTarget(profile_, row.target, page.pageHost);
                if (!target)
                    continue;
                row.target = *target;
            } else {
                ++summary_.unresolvedRedirects;
            }
        }
        rows.push_back(std::move(row));
    }

    const std::string keyword = utf8FromAnsi(trimKeyword(Keywords[static_cast<size_t>(KeywordIndex - 1)]));
    const int32_t linksBefore = LinkCount;
    bool rowsKept = true;
    std::vector<std::string> pageTargets;
    ListNewRows(rows, pageTargets, [](const ResultRow&) {});
    // An engine that serves an earlier page again past its last one: the keyword ends there.
    const bool repeated = profile_.repeatEnds && !pageTargets.empty() && pageTargets == previousPage_;
    if (repeated) {
        HasNextPage = false;
    } else {
        ListNewRows(rows, PageLinks, [&](const ResultRow& found) {
            if (!rowsKept)
                return;
            if (filter_ && filter_->excluded(found)) {
                ++summary_.excluded;
                return;
            }
            ResultRow row = found;
            row.keyword = keyword;
            row.page = page.number;
            row.rank = LinkCount - linksBefore + 1;
            row.foundAt = page.foundAt;
            rowsKept = observer_.rowFound(row, LinkCount + 1);
            if (rowsKept)
                ++LinkCount;
        });
        previousPage_ = std::move(pageTargets);
        if (!page.verdict.related.empty())
            observer_.relatedSearches(page.verdict.related);
    }
    PageLinks.clear();
    // A row that could not be kept: this keyword is searched again by the next run.
    if (!rowsKept) {
        endRun(RunEnd::RowsNotKept);
        return;
    }
    // A next page but not one result: the page is not in the form this profile reads. Going on
    // would pass over keywords that were never searched.
    if (nextMarked && page.verdict.rows.empty()) {
        savePositionAndEnd(RunEnd::UnknownPage, unknownPageMessage(profile_.name, otherProfiles_));
        return;
    }
    if (const auto interval = std::chrono::seconds(pollIntervalMs() / 1000); interval != estimateInterval_) {
        estimate_.setInterval(interval);
        estimateInterval_ = interval;
    }
    estimate_.pageAnalysed(KeywordIndex, page.number, steadyClock_());
    if (!HasNextPage)
        estimate_.keywordFinished(KeywordIndex);
    const bool more = !StopRequested && (HasNextPage || static_cast<size_t>(KeywordIndex) < Keywords.size());
    observer_.pageDone({KeywordIndex, static_cast<int32_t>(Keywords.size()), page.number, LinkCount, more});

    if (HasNextPage) {
        if (StopRequested) {
            endRun(RunEnd::Stopped);
            return;
        }
        request(false);
        return;
    }
    nextKeyword();
}

void SearchRun::nextKeyword()
{
    Query.resetPages();
    previousPage_.clear();
    if (static_cast<size_t>(KeywordIndex) >= Keywords.size() || StopRequested) {
        endRun(StopRequested ? RunEnd::Stopped : RunEnd::KeywordsUsedUp);
        return;
    }
    Query.BuildQueryPrefix(Keywords[static_cast<size_t>(KeywordIndex)]);
    ++KeywordIndex;
    observer_.keywordStarted(KeywordIndex);
    request(false);
}

} // namespace quembry

#include "app/runpresenter.h"

#include "core/codepage.h"
#include "core/errors.h"
#include "core/intconv.h"

namespace quembry {

void RunPresenter::attach(SearchRun& run, ConnectivityPort& connectivity, BrowserDataCleaner* cleaner)
{
    run_ = &run;
    connectivity_ = &connectivity;
    cleaner_ = cleaner;
}

void RunPresenter::search()
{
    // A search host on this machine needs no network.
    if (!isLoopbackHost(run_->searchHost()) && connectivity_->GetLocalIPAddress() == "127.0.0.1") {
        window_.showInformation("您还没有连接到网上！");
        return;
    }
    if (run_->keywords().empty())
        throw Error("请先导入关键字列表文件");
    const int32_t offered = run_->offerPosition();
    const auto answer = window_.inputQuery("搜索参数设置", "请输入关键字搜索断点位置        ", std::to_string(offered));
    if (!answer)
        return;
    int32_t position = strToInt(ansiFromUtf8(*answer));
    if (run_->beyondList(position)) {
        window_.showMessage("搜索断点位置超过关键字文件行数！");
        position = 0;
    }
    run_->start(position);
}

void RunPresenter::stop()
{
    window_.setStatusText(StatusPanel::Message, "终止搜索...");
    showIdleButtons();
    // A run that waits ends at once, and its end has the last word.
    run_->stop();
}

void RunPresenter::saveProgress()
{
    run_->savePosition();
    window_.showMessage("已经保存当前网址搜索进程");
}

void RunPresenter::showIdleButtons()
{
    window_.setSearchEnabled(true);
    window_.setStopEnabled(false);
    window_.setImportEnabled(true);
}

void RunPresenter::runStarted()
{
    window_.repaint();
    window_.clearResults();
    window_.runStateChanged(true);
    window_.setSearchEnabled(false);
    window_.setStopEnabled(true);
    window_.setImportEnabled(false);
    window_.setStatusText(StatusPanel::LinkCount, "0");
    window_.setStatusText(StatusPanel::Message, "清空IE数据...");
    if (cleaner_) {
        try {
            cleaner_->clearBrowserData();
        } catch (...) {
            // A browser that keeps its history is no reason not to search.
        }
    }
    window_.pause(500);
    proxy_.clear();
    if (related_)
        run_->setRelatedAdded(related_->added(), related_->unwritable());
    window_.setStatusText(StatusPanel::Message, "正在搜索...");
}

void RunPresenter::keywordStarted(int32_t keywordNumber)
{
    window_.setStatusText(StatusPanel::KeywordNumber, std::to_string(keywordNumber));
}

bool RunPresenter::rowFound(const ResultRow& row, int32_t rowNumber)
{
    window_.addResult(row);
    window_.setStatusText(StatusPanel::LinkCount, std::to_string(rowNumber));
    return true;
}

void RunPresenter::pageDone(const RunProgress& progress) { window_.pageDone(progress); }

RunPolicy runPolicy(const RunOptions& options, bool window)
{
    return {options.onBlock == OnBlock::Wait,
            options.blockWait,
            options.retries,
            options.errorWait,
            options.jitter,
            window};
}

std::string waitText(const RunWait& wait)
{
    const std::string attempt = "（第 " + std::to_string(wait.attempt) + "/" + std::to_string(wait.retries) + " 次）";
    if (wait.reason == RunWait::Reason::LoadFailure)
        return wait.error + "，" + durationText(wait.wait) + "后重试" + attempt;
    return "遇到验证页，" + durationText(wait.wait) + "后重试" + attempt;
}

std::string waitStatusText(const RunWait& wait, std::chrono::seconds left)
{
    const auto shown = left.count() >= 60 ? std::chrono::seconds((left.count() + 59) / 60 * 60) : left;
    const std::string retry = "，" + durationText(shown) + "后重试（" + std::to_string(wait.attempt) + "/" +
                              std::to_string(wait.retries) + "）";
    if (wait.reason == RunWait::Reason::LoadFailure)
        return "网页载入失败" + retry;
    return "遇到验证页：请在下方网页中完成验证" + (wait.wait.count() > 0 ? retry : std::string());
}

void RunPresenter::waiting(const RunWait& wait)
{
    wait_ = wait;
    window_.setStatusText(StatusPanel::Message, waitStatusText(wait, wait.wait));
    window_.repaint();
}

void RunPresenter::showWaitLeft()
{
    const auto left = run_->waitLeft();
    if (wait_ && left)
        window_.setStatusText(StatusPanel::Message, waitStatusText(*wait_, *left));
}

void RunPresenter::waitOver()
{
    wait_.reset();
    window_.setStatusText(StatusPanel::Message, searchingText());
}

void RunPresenter::proxyInUse(const std::string& name)
{
    proxy_ = name;
    if (run_->running() && !wait_)
        window_.setStatusText(StatusPanel::Message, searchingText());
}

void RunPresenter::relatedSearches(const std::vector<std::string>& suggestions)
{
    if (!related_)
        return;
    try {
        related_->add(suggestions);
        run_->setRelatedAdded(related_->added(), related_->unwritable());
    } catch (const std::exception& e) {
        // Said once; the run goes on without collecting.
        related_ = nullptr;
        window_.showError(e.what());
    }
}

std::string RunPresenter::searchingText() const
{
    return proxy_.empty() ? "正在搜索..." : "正在搜索...（代理 " + proxy_ + "）";
}

void RunPresenter::runEnded(RunEnd how, const std::string& message)
{
    wait_.reset();
    window_.runStateChanged(false);
    // The run has ended, but its position is not in the file: the texts stay as they were.
    if (how == RunEnd::PositionNotSaved) {
        window_.showError(message);
        return;
    }
    if (positionSavedOnEnd(how))
        window_.showMessage("已经保存当前网址搜索进程");
    const std::string summary = summaryText(run_->summary());
    window_.setStatusText(StatusPanel::Message, "搜索已经结束！" + summary);
    window_.repaint();
    showIdleButtons();
    if (!message.empty())
        window_.showError(message);
}

} // namespace quembry

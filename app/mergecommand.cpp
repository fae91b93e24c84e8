#include "app/cli.h"

#include "files/merge.h"

#include <cstdio>
#include <string>

#include <unistd.h>

namespace quembry {
namespace {

// The command line shows no busy cursor and no status texts: the count is the output. On a
// terminal one line on standard error shows how far the merge got, rewritten in place.
class TerminalProgress final : public MergeProgress {
public:
    TerminalProgress() : terminal_(::isatty(STDERR_FILENO) == 1) {}
    void setBusy(bool busy) override
    {
        if (!busy && shown_) {
            std::fputs("\r                              \r", stderr);
            std::fflush(stderr);
        }
    }
    void setStatus(const std::string&) override {}
    void setProgress(MergeStage stage, uint64_t done, uint64_t total) override
    {
        if (!terminal_ || total == 0)
            return;
        const int percent = static_cast<int>(done * 100 / total);
        if (shown_ && stage == stage_ && percent == percent_)
            return;
        stage_ = stage;
        percent_ = percent;
        shown_ = true;
        std::fprintf(stderr, "\r%s%3d%%", stage == MergeStage::Sorting ? "正在排序：" : "正在合并：", percent);
        std::fflush(stderr);
    }

private:
    bool terminal_;
    bool shown_ = false;
    MergeStage stage_ = MergeStage::Sorting;
    int percent_ = -1;
};

} // namespace

int runMergeCommand(const CommandLine& options)
{
    // Nothing is touched before every input is known to be there: a half-done merge would
    // replace a good output.
    if (outputIsAmongInputs(options.mergeInputs, *options.mergeOutput)) {
        printLine(stderr, "合并后的数据文件不能是待合并的数据文件之一，请另选一个文件名。");
        return kExitUsage;
    }
    try {
        checkMergeInputs(options.mergeInputs);
    } catch (const std::exception& e) {
        printLine(stderr, e.what());
        return kExitUsage;
    }
    TerminalProgress progress;
    MergeOptions mergeOptions;
    if (options.mergeMemory)
        mergeOptions.memoryBudget = *options.mergeMemory;
    if (options.mergeThreads)
        mergeOptions.threads = *options.mergeThreads;
    try {
        const int64_t count = mergeFiles(options.mergeInputs, *options.mergeOutput, progress, mergeOptions);
        printLine(stdout, "文件合并整理完毕！共计：" + std::to_string(count));
    } catch (const std::exception& e) {
        printLine(stderr, e.what());
        return kExitError;
    }
    return kExitDone;
}

} // namespace quembry

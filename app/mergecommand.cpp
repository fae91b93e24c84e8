#include "app/cli.h"

#include "files/merge.h"

#include <cstdio>
#include <string>

namespace quembry {
namespace {

// The command line shows no busy cursor and no intermediate texts: the count is the output.
class QuietMerge final : public MergeProgress {
public:
    void setBusy(bool) override {}
    void setStatus(const std::string&) override {}
};

} // namespace

int runMergeCommand(const CommandLine& options)
{
    if (outputIsAmongInputs(options.mergeInputs, *options.mergeOutput)) {
        printLine(stderr, "合并后的数据文件不能是待合并的数据文件之一，请另选一个文件名。");
        return kExitError;
    }
    QuietMerge progress;
    try {
        const int64_t count = mergeFiles(options.mergeInputs, *options.mergeOutput, progress);
        printLine(stdout, "文件合并整理完毕！共计：" + std::to_string(count));
    } catch (const std::exception& e) {
        printLine(stderr, e.what());
        return kExitError;
    }
    return kExitDone;
}

} // namespace quembry

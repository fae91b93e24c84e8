#include "app/cli.h"

#include "files/merge.h"

#include <cstdio>
#include <string>

namespace quembry {
namespace {

void printLine(std::FILE* out, const std::string& text)
{
    std::fputs(text.c_str(), out);
    std::fputc('\n', out);
    std::fflush(out);
}

// The command line shows no busy cursor and no intermediate texts: the count is the output.
class QuietMerge final : public MergeProgress {
public:
    void setBusy(bool) override {}
    void setStatus(const std::string&) override {}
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

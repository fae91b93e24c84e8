// The merge of result files: one to three inputs from the fuzz input. The output holds, in
// strictly ascending order of the comparison, the first of each set of equal input lines,
// byte for byte, CR LF after each; the inputs are joined with a line end after a last line
// that has none; the same for 1 to 4 threads, in memory or through sorted runs.
#include "files/merge.h"
#include "core/collate.h"
#include "core/errors.h"
#include "fuzzcheck.h"

#include <map>

using namespace quembry;
using namespace quembry::fuzz;

namespace {

struct Progress final : MergeProgress {
    std::vector<std::string> events;
    void setBusy(bool busy) override { events.push_back(busy ? "busy" : "idle"); }
    void setStatus(const std::string& text) override { events.push_back(text); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // First byte: the locale, the threads (1 to 4) and whether the budget is one byte, which
    // sends every piece read through a sorted run. Then the inputs, apart by three bytes 0xFF
    // (never GBK text).
    pickLocale(data[0]);
    MergeOptions options;
    options.threads = 1 + (data[0] >> 2) % 4;
    if (data[0] & 0x40)
        options.memoryBudget = 1;
    const auto contents = splitAt(bytesOf(data + 1, size - 1), "\xFF\xFF\xFF", 3);
    std::vector<std::filesystem::path> inputs;
    std::string joined;
    for (size_t i = 0; i < contents.size(); ++i) {
        inputs.push_back(scratch() / ("in" + std::to_string(i) + ".txt"));
        writeFile(inputs.back(), contents[i]);
        if (!joined.empty() && !contents[i].empty() && joined.back() != '\r' && joined.back() != '\n')
            joined += '\n';
        joined += contents[i];
    }
    const auto output = scratch() / "out.txt";
    writeFile(output, "left from before\r\n");

    Progress progress;
    int64_t count = -1;
    try {
        count = mergeFiles(inputs, output, progress, options);
    } catch (const Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        FUZZ_CHECK(!"the merge of readable files failed");
    }

    // The first line of each key, in key order: sort keys order as the comparison does.
    std::map<std::string, std::string> firstOfKey;
    for (const std::string& line : plainWholeLines(joined))
        firstOfKey.emplace(TextCollator::sortKey(line), line);
    std::string expected;
    for (const auto& [key, line] : firstOfKey)
        expected += line + "\r\n";

    const std::string written = readFile(output);
    FUZZ_CHECK(written == expected);
    FUZZ_CHECK(count == static_cast<int64_t>(firstOfKey.size()));
    const std::string* previous = nullptr;
    for (const auto& [key, line] : firstOfKey) {
        if (previous)
            FUZZ_CHECK(TextCollator::compare(*previous, line) < 0);
        previous = &line;
    }
    FUZZ_CHECK(
        (progress.events == std::vector<std::string>{"busy", "数据正处理中...",
                                                     "文件合并整理完毕！共计：" + std::to_string(count), "idle"}));
    return 0;
}

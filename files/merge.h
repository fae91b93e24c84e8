#pragma once

#include "sort/workers.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quembry {

// True when output names the same file as one of the inputs: the same file when both exist,
// else the same normalised absolute path.
bool outputIsAmongInputs(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output);

// Throws "Cannot open file %s" for the first input that is missing, a folder or a file that
// cannot be read. Reads at most one byte of each and leaves everything as it was.
void checkMergeInputs(const std::vector<std::filesystem::path>& inputs);

enum class MergeStage { Sorting, Merging };

// Where the merge shows that it works (busy cursor) and how far it got (status text).
class MergeProgress {
public:
    virtual ~MergeProgress() = default;
    virtual void setBusy(bool busy) = 0;
    virtual void setStatus(const std::string& utf8) = 0;
    // Bytes done of total in a stage: the input read and sorted (each byte counts once for
    // each), then the sorted runs merged (only for inputs beyond the memory budget). Shows
    // nothing unless overridden.
    virtual void setProgress(MergeStage stage, uint64_t done, uint64_t total);
};

// A quarter of the physical memory, at most 4 GiB.
uint64_t defaultMergeBudget();
// "512M", "2G", "64K" (binary multiples, either case) or plain bytes; nothing for anything else,
// zero included.
std::optional<uint64_t> parseMemorySize(std::string_view text);

struct MergeOptions {
    // The bytes the merge may hold, all its threads together. Inputs whose lines fit are sorted
    // in memory; larger ones in sorted runs on disk beside the output, merged afterwards. A
    // single line longer than the budget is still held whole.
    uint64_t memoryBudget = defaultMergeBudget();
    // The most one sort holds (lines and tables) when the input goes through runs on disk: a
    // bigger share of the budget is sorted in parts, as smaller sorts are quicker.
    uint64_t sortPiece = uint64_t{256} << 20;
    // The threads that share the work; 0: one for each core. The output is the same for any.
    unsigned threads = 0;
    // Set from another thread, it stops the merge within a fraction of a second: mergeFiles
    // then throws Cancelled, with the output as it was and no work file left.
    const std::atomic<bool>* cancel = nullptr;
};

// Joins the inputs in order (an input whose last line has no line end gets one when another
// input follows), sorts the lines by TextCollator, keeps the first of lines that compare equal
// and replaces output with them, CR LF after each. Returns the number of lines written.
// No inputs: nothing happens. Output among the inputs: Error before anything is touched.
// Output not creatable: "Cannot create file %s" before any input is read. An input that cannot
// be opened or read stops the join; the lines joined so far are still written and the status
// shows their count, then "Cannot open file %s" or "Stream read error" is thrown. A failure in
// the folder of the sorted runs (disk full) names the folder and leaves the output as it was.
// setProgress may be called from any of the merge's threads, never from two at once.
int64_t mergeFiles(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output,
                   MergeProgress& progress, const MergeOptions& options = {});

} // namespace quembry

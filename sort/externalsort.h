#pragma once

#include "sort/linesort.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>

namespace quembry {

// Where the text to sort comes from, in order.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to n bytes (n at least 2) at `to`; 0 at the end.
    virtual size_t read(char* to, size_t n) = 0;
};

struct SortOptions {
    // The bytes the sort may hold, all its threads together. A text whose lines fit is sorted in
    // memory; a larger one in sorted runs on disk, merged afterwards. A single line longer than
    // the budget is still held whole.
    uint64_t memoryBudget = uint64_t{1} << 30;
    // The most one sort holds (lines and tables) when the text goes through runs on disk: a
    // bigger share of the budget is sorted in parts, as smaller sorts are quicker.
    uint64_t sortPiece = uint64_t{256} << 20;
    unsigned threads = 0; // 0: defaultThreadCount()
    // Checked often enough that a set flag stops the sort within a fraction of a second; the
    // sort then throws Cancelled.
    const std::atomic<bool>* cancel = nullptr;
};

enum class SortStage { Sorting, Merging };

// Bytes done of total in a stage: while the text is read and sorted (reading and sorting count
// a byte each), then while sorted runs are merged (only for a text beyond the budget). Never
// called from two threads at once.
using SortProgress = std::function<void(SortStage stage, uint64_t done, uint64_t total)>;

struct SortResult {
    int64_t lines = 0;                // handed to the sink
    std::exception_ptr sourceFailure; // the Error that ended the source early, if one did
};

// Sorts the source's lines (CR LF, lone CR or lone LF ends a line) in collation order and hands
// each distinct line once, the first of equal lines in the text, to the sink that openSink gives
// once the lines are ready to go. expectedBytes (the source's size, as far as known) sizes the
// buffers and the progress. Runs go to a new folder under runsParent, removed when the sort
// ends, also on failure; a failure there names the folder. A quembry::Error thrown by the source
// ends the text where it stands: the lines before it are sorted and the error comes back in the
// result. Anything else thrown, Cancelled included, leaves the sort at once.
SortResult externalSort(ByteSource& source, uint64_t expectedBytes, const std::filesystem::path& runsParent,
                        const SortOptions& options, const std::function<SortedSink&()>& openSink,
                        const SortProgress& progress);

} // namespace quembry

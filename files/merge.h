#pragma once

#include "core/collate.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quembry {

class AsciiCollation;

// Collation keys and comparison of CP936 lines in TextCollator's order. Lines of ASCII bytes
// only take a shortcut that gives the same key bytes as ICU without converting the text; a
// locale whose ASCII letters do not allow it (contractions, numeric ordering, case level, ...)
// is detected when the keyer is made and then every line goes through ICU. One per thread.
class LineKeyer {
public:
    LineKeyer();
    ~LineKeyer();
    LineKeyer(const LineKeyer&) = delete;
    LineKeyer& operator=(const LineKeyer&) = delete;

    bool hasAsciiShortcut() const { return ascii_ != nullptr; }
    // The same bytes as TextCollator::Keyer::appendSortKey.
    void appendSortKey(std::string_view line, std::string& out);
    // -1, 0 or 1, as TextCollator::compare.
    int compare(std::string_view a, std::string_view b);

private:
    friend class MergeSorter;

    const std::string& secondaryTail(size_t weights);

    TextCollator::Keyer keyer_;
    std::shared_ptr<const AsciiCollation> ascii_;
    std::unordered_map<size_t, std::string> tails_;
};

// True when output names the same file as one of the inputs: the same file when both exist,
// else the same normalised absolute path.
bool outputIsAmongInputs(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output);

// Where the merge shows that it works (busy cursor) and how far it got (status text).
class MergeProgress {
public:
    virtual ~MergeProgress() = default;
    virtual void setBusy(bool busy) = 0;
    virtual void setStatus(const std::string& utf8) = 0;
};

// Joins the inputs in order (an input whose last line has no line end gets one when another
// input follows), sorts the lines by TextCollator, keeps the first of lines that compare equal
// and replaces output with them, CR LF after each. Returns the number of lines written.
// No inputs: nothing happens. Output among the inputs: Error before anything is touched.
// Output not creatable: "Cannot create file %s" before any input is read. An input that cannot
// be opened or read stops the join; the lines joined so far are still written and the status
// shows their count, then "Cannot open file %s" or "Stream read error" is thrown.
int64_t mergeFiles(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& output,
                   MergeProgress& progress);

} // namespace quembry

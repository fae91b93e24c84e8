#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quembry {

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

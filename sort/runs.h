#pragma once

#include "core/errors.h"
#include "sort/bulk.h"
#include "sort/linesort.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The sorted runs of a merge that does not fit its memory budget, on disk, and their k-way merge.
namespace quembry {

// A failure in the merge's work folder; the message names the folder.
Error workFolderError(const std::filesystem::path& folder, int err);

// A new folder for the runs, made beside the output so that the runs go to the disk the output
// goes to; it is removed with everything in it when the merge ends, also on failure.
class WorkFolder {
public:
    explicit WorkFolder(const std::filesystem::path& parent);
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Where one run lies in its file.
struct Run {
    uint64_t begin = 0;
    uint64_t end = 0;
    // Where every kIndexStep-th line of the run starts, from the first on; empty for a part of
    // a run.
    std::vector<uint64_t> index;
};

inline constexpr uint64_t kIndexStep = 1024;

// A file of runs one after another. A run is its lines in order, each a record: the line's
// length and its key's length (32 bits each, in the machine's order), the line, the key (empty
// where LineKeyer::needsKey says so).
class RunFile {
public:
    RunFile(const WorkFolder& folder, const std::string& name);
    ~RunFile();
    RunFile(const RunFile&) = delete;
    RunFile& operator=(const RunFile&) = delete;

    int fd() const { return fd_; }
    uint64_t size() const { return size_; }
    const std::filesystem::path& folder() const { return folder_; }
    // Appends at the end; throws workFolderError.
    void append(std::string_view bytes);
    // Reads exactly n bytes at offset, fewer only at the end of the file; throws workFolderError.
    size_t read(char* to, size_t n, uint64_t offset) const;
    // Closes the file and removes it now.
    void remove() noexcept;

private:
    std::filesystem::path folder_;
    std::filesystem::path path_;
    int fd_ = -1;
    uint64_t size_ = 0;
};

// Writes one run at the end of a run file.
class RunWriter final : public SortedSink {
public:
    explicit RunWriter(RunFile& file) : file_(file), begin_(file.size()) {}
    bool wantsKeys() const override { return true; }
    size_t sizeOf(std::string_view line, std::string_view key) const override;
    void put(char* to, std::string_view line, std::string_view key) const override;
    void write(std::string_view block) override;
    // The run's place in the file, once every block is written.
    Run run() { return {begin_, file_.size(), std::move(index_)}; }

private:
    RunFile& file_;
    uint64_t begin_;
    uint64_t lines_ = 0;
    std::vector<uint64_t> index_;
};

// Merges runs of one file into sink in collation order: of lines that compare equal the one of
// the earliest run is kept (each run holds distinct lines). The runs are cut into parts at
// lines of their indexes, so that each line of a part sorts before each line of the next and
// equal lines fall into one part; the team merges parts side by side, each gathered in memory
// until its turn to be written comes. memory bounds the read buffers and the gathered parts
// of all threads together (a record longer than its share is still read whole). progress gets
// the bytes of the runs merged so far, never from two threads at once. Returns the number of
// lines handed to sink.
int64_t mergeRuns(const RunFile& file, const std::vector<Run>& runs, SortTeam& team, SortedSink& sink, uint64_t memory,
                  const std::function<void(uint64_t)>& progress);

} // namespace quembry

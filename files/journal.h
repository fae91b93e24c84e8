#pragma once

#include "core/resultrow.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quembry {

// The rows of a run in the window, kept on disk as they are found so that a crash, a killed
// process or a closed window loses none: "target TAB title" lines, CR LF after each. The file
// is UTF-8 and starts with its byte-order mark, so titles keep every character; a journal
// without the mark is of an earlier release, in CP936. The file stays until the rows are saved
// or a new run starts.
inline constexpr const char* kJournalFileName = "quembry-journal.txt";
inline constexpr std::string_view kJournalMark = "\xEF\xBB\xBF";

// The rows (target and title) of a journal's whole lines; a last line without its line end
// (the write was cut short) is left out.
std::vector<ResultRow> parseJournal(std::string_view bytes);
// One row as a UTF-8 journal line: line breaks and tabs become spaces.
std::string journalLine(const ResultRow& row);

class RunJournal final {
public:
    explicit RunJournal(std::filesystem::path file) : file_(std::move(file)) {}
    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    const std::filesystem::path& file() const { return file_; }

    // A new run: the journal is emptied.
    void start();
    // Keeps a row's target and title until the next flush.
    void add(const ResultRow& row);
    // Writes the kept rows and has the system put them on disk. False when that failed; the
    // rows then stay kept for the next flush.
    bool flush();
    // The rows are safe elsewhere (saved) or given up: the file goes.
    void discard();

    // The rows a journal file holds; none when there is no file.
    static std::vector<ResultRow> read(const std::filesystem::path& file);

private:
    // Opens the file for appending; a new or empty file gets its mark first.
    bool open(const char* mode);

    std::filesystem::path file_;
    std::FILE* out_ = nullptr;
    std::string pending_;
};

} // namespace quembry

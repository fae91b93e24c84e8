#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quembry {

// The rows of a run in the window, kept on disk as they are found so that a crash, a killed
// process or a closed window loses none: CP936 "target TAB title" lines, CR LF after each, as
// the command line writes them. The file stays until the rows are saved or a new run starts.
inline constexpr const char* kJournalFileName = "quembry-journal.txt";

struct JournalRow {
    std::string target;
    std::string title;
    bool operator==(const JournalRow&) const = default;
};

// The whole lines of a journal's bytes; a last line without its line end (the write was cut
// short) is left out.
std::vector<JournalRow> parseJournal(std::string_view bytes);
// One row as a journal line: line breaks and tabs of the title become spaces.
std::string journalLine(const JournalRow& row);

class RunJournal final {
public:
    explicit RunJournal(std::filesystem::path file) : file_(std::move(file)) {}
    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    const std::filesystem::path& file() const { return file_; }

    // A new run: the journal is emptied.
    void start();
    // Keeps a row until the next flush.
    void add(const JournalRow& row);
    // Writes the kept rows and has the system put them on disk. False when that failed; the
    // rows then stay kept for the next flush.
    bool flush();
    // The rows are safe elsewhere (saved) or given up: the file goes.
    void discard();

    // The rows a journal file holds; none when there is no file.
    static std::vector<JournalRow> read(const std::filesystem::path& file);

private:
    std::filesystem::path file_;
    std::FILE* out_ = nullptr;
    std::string pending_;
};

} // namespace quembry

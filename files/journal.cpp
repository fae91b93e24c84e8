#include "files/journal.h"

#include "core/codepage.h"
#include "core/textfile.h"

#include <system_error>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

namespace quembry {

std::vector<ResultRow> parseJournal(std::string_view bytes)
{
    const bool utf8 = bytes.starts_with(kJournalMark);
    if (utf8)
        bytes.remove_prefix(kJournalMark.size());
    const auto text = [utf8](std::string_view field) { return utf8 ? std::string(field) : utf8FromAnsi(field); };
    std::vector<ResultRow> rows;
    size_t start = 0;
    for (size_t end; (end = bytes.find("\r\n", start)) != std::string_view::npos; start = end + 2) {
        const std::string_view line = bytes.substr(start, end - start);
        const size_t tab = line.find('\t');
        ResultRow row;
        row.target = text(line.substr(0, tab));
        if (tab != std::string_view::npos)
            row.title = text(line.substr(tab + 1));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string journalLine(const ResultRow& row)
{
    std::string line = row.target;
    // A target never holds a line end from a page, but one cut at 255 bytes may hold a tab.
    for (char& c : line)
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    line += '\t';
    for (size_t i = 0; i < row.title.size(); ++i) {
        const char c = row.title[i];
        if (c == '\r' && i + 1 < row.title.size() && row.title[i + 1] == '\n')
            continue;
        line.push_back(c == '\r' || c == '\n' || c == '\t' ? ' ' : c);
    }
    line += "\r\n";
    return line;
}

RunJournal::~RunJournal()
{
    // A failed flush closes the file and nulls out_, hence the test after it.
    flush();
    if (out_)
        std::fclose(out_);
}

bool RunJournal::open(const char* mode)
{
    out_ = std::fopen(file_.c_str(), mode);
    if (!out_)
        return false;
    std::fseek(out_, 0, SEEK_END);
    if (std::ftell(out_) == 0 &&
        (std::fwrite(kJournalMark.data(), 1, kJournalMark.size(), out_) != kJournalMark.size() ||
         std::fflush(out_) != 0)) {
        std::fclose(out_);
        out_ = nullptr;
        return false;
    }
    return true;
}

void RunJournal::start()
{
    pending_.clear();
    if (out_)
        std::fclose(out_);
    out_ = nullptr;
    open("wb");
}

void RunJournal::add(const ResultRow& row) { pending_ += journalLine(row); }

bool RunJournal::flush()
{
    if (pending_.empty())
        return true;
    if (!out_ && !open("ab"))
        return false;
    const long before = std::ftell(out_);
    if (std::fwrite(pending_.data(), 1, pending_.size(), out_) != pending_.size() || std::fflush(out_) != 0) {
        // Cut what reached the file back to whole lines, so the next flush starts a line.
        std::fclose(out_);
        out_ = nullptr;
#if defined(__unix__) || defined(__APPLE__)
        if (before >= 0)
            ::truncate(file_.c_str(), before);
#endif
        return false;
    }
#if defined(__unix__) || defined(__APPLE__)
    ::fdatasync(::fileno(out_));
#endif
    pending_.clear();
    return true;
}

void RunJournal::discard()
{
    // Rows left here would make the destructor's flush create the file again.
    pending_.clear();
    if (out_)
        std::fclose(out_);
    out_ = nullptr;
    std::error_code ec;
    std::filesystem::remove(file_, ec);
}

std::vector<ResultRow> RunJournal::read(const std::filesystem::path& file)
{
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        return {};
    try {
        return parseJournal(readWholeFile(file));
    } catch (...) {
        return {};
    }
}

} // namespace quembry

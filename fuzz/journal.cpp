// The run journal: any bytes read as a journal give one row per whole CR LF line (UTF-8 after
// the journal's mark, CP936 without it), and a row written as a line reads back as one row with
// no line break or tab in its target or title.
#include "files/journal.h"
#include "core/codepage.h"
#include "fuzzcheck.h"

using namespace quembry;
using namespace quembry::fuzz;

namespace {

// Line breaks and tabs as the writer turns them into spaces: CR LF in a title is one space.
std::string flattened(std::string_view text, bool crlfIsOne)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (crlfIsOne && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out.push_back(text[i] == '\r' || text[i] == '\n' || text[i] == '\t' ? ' ' : text[i]);
    }
    return out;
}

void checkParsed(std::string_view bytes)
{
    const std::vector<ResultRow> rows = parseJournal(bytes);
    const bool utf8 = bytes.starts_with(kJournalMark);
    const auto text = [utf8](std::string_view field) { return utf8 ? std::string(field) : utf8FromAnsi(field); };
    // Each whole line, in order: the target up to the first tab, the title after it.
    size_t start = utf8 ? kJournalMark.size() : 0;
    size_t k = 0;
    for (size_t end; (end = bytes.find("\r\n", start)) != std::string_view::npos; start = end + 2, ++k) {
        FUZZ_CHECK(k < rows.size());
        const std::string_view line = bytes.substr(start, end - start);
        const size_t tab = line.find('\t');
        FUZZ_CHECK(rows[k].target == text(line.substr(0, tab)));
        FUZZ_CHECK(rows[k].title == (tab == std::string_view::npos ? std::string() : text(line.substr(tab + 1))));
    }
    FUZZ_CHECK(k == rows.size());
    for (const ResultRow& row : rows) {
        FUZZ_CHECK(row.target.find('\t') == std::string::npos);
        FUZZ_CHECK(row.target.find("\r\n") == std::string::npos && row.title.find("\r\n") == std::string::npos);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input = bytesOf(data, size);
    checkParsed(input);
    if (size == 0)
        return 0;

    // The first byte says where the rest splits into target and title.
    const std::string_view rest = input.substr(1);
    const size_t split = data[0] % (rest.size() + 1);
    const ResultRow row{std::string(rest.substr(0, split)), std::string(rest.substr(split))};
    const std::string line = journalLine(row);
    FUZZ_CHECK(line.ends_with("\r\n"));
    const std::string_view body = std::string_view(line).substr(0, line.size() - 2);
    FUZZ_CHECK(body.find_first_of("\r\n") == std::string_view::npos);

    const ResultRow back{flattened(row.target, false), flattened(row.title, true)};
    const std::string mark(kJournalMark);
    FUZZ_CHECK(parseJournal(mark + line) == std::vector<ResultRow>{back});
    FUZZ_CHECK(parseJournal(mark + line + line) == (std::vector<ResultRow>{back, back}));
    // A write cut short leaves no row.
    FUZZ_CHECK(parseJournal(mark + std::string(body)).empty());
    FUZZ_CHECK(parseJournal(mark + line + std::string(body)) == std::vector<ResultRow>{back});
    return 0;
}

// The classic link extraction over a page snapshot, through the page reader. Every row's target is what follows the
// redirect prefix, at most 255 bytes, cut before "&sa="; no two rows of a page are equal under
// the comparison; and the rows are exactly those of the rule's linear search over the page.
#include "search/linkextract.h"
#include "core/codepage.h"
#include "core/collate.h"
#include "fuzzcheck.h"
#include "search/pageprofile.h"
#include "search/resultpage.h"

using namespace quembry;
using namespace quembry::fuzz;

namespace {

struct Row {
    std::string target;
    std::string title;
    bool operator==(const Row&) const = default;
};

// The rule as written: a linear search of the page's targets with the comparison. Targets are
// CP936, titles UTF-8.
std::vector<Row> plainRows(const PageSnapshot& page, const std::string& prefix)
{
    std::vector<Row> rows;
    for (const PageLink& link : page.links) {
        const std::string href = toAnsi(link.href);
        if (href.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::string target = href.substr(prefix.size(), 255);
        if (const size_t cut = target.find("&sa="); cut != std::string::npos)
            target.resize(cut);
        bool seen = false;
        for (const Row& row : rows)
            seen = seen || TextCollator::compare(row.target, target) == 0;
        if (!seen)
            rows.push_back({target, utf8FromUtf16(link.text)});
    }
    return rows;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // First byte: the locale, and whether a page is shown at all. Then one link a line, its
    // href and its text apart by a tab; the texts are UTF-8.
    pickLocale(data[0]);
    const bool shown = (data[0] & 0x80) == 0;
    PageSnapshot page;
    page.location = shown ? u"http://www.google.com/search?q=x" : u"";
    std::string_view rest = bytesOf(data + 1, size - 1);
    while (!rest.empty()) {
        const auto line = splitAt(rest, "\n", 2);
        const auto fields = splitAt(line[0], "\t", 2);
        page.links.push_back({utf16FromUtf8(fields[0]), fields.size() > 1 ? utf16FromUtf8(fields[1]) : u""});
        rest = line.size() > 1 ? line[1] : std::string_view();
    }

    static const ProfileSet profiles;
    const PageProfile& classic = *profiles.find("classic");
    const QueryUrls query("www.google.com", classic.query);
    const std::string prefix = redirectPrefix(classic, "www.google.com");
    std::vector<std::string> pageLinks{"left from the page before"};
    std::vector<Row> rows;
    ListNewRows(readResultPage(classic, page, query).rows, pageLinks, [&](const ResultRow& row) {
        rows.push_back({ansiFromUtf8(row.target), row.title});
    });
    if (!shown) {
        FUZZ_CHECK(rows.empty());
        return 0;
    }

    FUZZ_CHECK(pageLinks.size() == rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string& target = rows[i].target;
        FUZZ_CHECK(ansiFromUtf8(pageLinks[i]) == target);
        FUZZ_CHECK(target.size() <= 255);
        FUZZ_CHECK(target.find("&sa=") == std::string::npos);
        bool found = false;
        for (const PageLink& link : page.links)
            found = found || toAnsi(link.href).starts_with(prefix + target);
        FUZZ_CHECK(found);
        for (size_t j = 0; j < i; ++j)
            FUZZ_CHECK(TextCollator::compare(rows[j].target, target) != 0);
    }
    FUZZ_CHECK(rows == plainRows(page, prefix));
    return 0;
}

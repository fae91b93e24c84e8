// The profile-file reader: any bytes as a profile's JSON. It gives a profile whose rules the
// rest of the program can use, or quembry::Error naming the file first; nothing else.
#include "core/errors.h"
#include "fuzzcheck.h"
#include "search/pageprofile.h"
#include "search/queryurl.h"
#include "search/resultpage.h"
#include "search/url.h"

using namespace quembry;
using namespace quembry::fuzz;

namespace {

size_t occurrences(const std::string& text, std::string_view what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// What a parsed profile promises the query builder and the page reader.
void checkUsable(const PageProfile& p)
{
    FUZZ_CHECK(!p.name.empty() &&
               p.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_") == std::string::npos);
    FUZZ_CHECK(!p.label.empty() && !p.host.empty());
    const std::string& url = p.query.urlTemplate;
    FUZZ_CHECK(occurrences(url, "{host}") == 1 && occurrences(url, "{keyword}") == 1 &&
               occurrences(url, "{offset}") == 1);
    FUZZ_CHECK(url.find("{keyword}") < url.find("{offset}"));
    FUZZ_CHECK(p.query.scheme == "http" || p.query.scheme == "https");
    FUZZ_CHECK(p.query.offsetStep >= 1 && p.query.offsetFirst >= 0);
    FUZZ_CHECK(p.classicLinks() != !p.linkRules.empty());
    FUZZ_CHECK(!p.nextSelectors.empty() || !p.nextTexts.empty() || p.nextOffsetLinks);

    // The profile at work: a query, and a page with a few links.
    QueryUrls query(p.host, p.query);
    query.BuildQueryPrefix(" mp3 player ");
    for (int page = 0; page < 2; ++page) {
        query.BuildRequestUrl(page == 0);
        FUZZ_CHECK(query.RequestUrl.starts_with(query.QueryPrefix));
    }
    FUZZ_CHECK(query.pagesRequested() == 2);
    (void)query.searchPath();
    (void)query.offsetParameter();
    (void)pageQueries(p);

    PageSnapshot page;
    page.location = u"https://www.example.com/search?q=mp3&start=10";
    page.bodyText = u"mp3 player\n下一页\n";
    for (const char16_t* href :
         {u"https://www.example.com/url?q=https://site.example.org/a&sa=U", u"https://site.example.net/b",
          u"https://www.example.com/search?q=mp3&start=20", u"javascript:void(0)"}) {
        page.results.push_back({{href}, u"title"});
        page.links.push_back({href, u"text"});
    }
    // The classic form lets any text behind its prefix through; element forms give addresses.
    if (p.prefixLinks)
        return;
    const PageVerdict verdict = readResultPage(p, page, query);
    for (const ResultRow& row : verdict.rows) {
        const auto parts = splitUrl(row.target);
        FUZZ_CHECK(parts && (parts->scheme == "http" || parts->scheme == "https"));
        FUZZ_CHECK(parts->host != "www.example.com");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string file = "fuzz.json";
    try {
        checkUsable(parseProfile(bytesOf(data, size), file));
    } catch (const Error& e) {
        FUZZ_CHECK(std::string_view(e.what()).starts_with(file + ": "));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        FUZZ_CHECK(!"only quembry::Error may leave the reader");
    }
    return 0;
}

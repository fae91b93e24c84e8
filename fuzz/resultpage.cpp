// The page reading of the profiles that read the document's elements (google, bing; classic
// too, which must not trip it up), and the URL helpers under it. A row's target is always an
// http(s) address and never one of the engine's own hosts or the page's host.
#include "search/resultpage.h"
#include "core/codepage.h"
#include "fuzzcheck.h"
#include "search/linkextract.h"
#include "search/pageprofile.h"
#include "search/url.h"

#include <map>
#include <regex>

using namespace quembry;
using namespace quembry::fuzz;

namespace {

bool hasUpper(std::string_view s)
{
    return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The profile's own hosts, checked by a plain regex search of the target's host.
bool ownHost(const PageProfile& profile, const std::string& host)
{
    static std::map<std::string, std::regex> compiled;
    for (const std::string& pattern : profile.ownHosts) {
        auto it = compiled.find(pattern);
        if (it == compiled.end())
            it = compiled.emplace(pattern, std::regex(pattern, std::regex::ECMAScript | std::regex::icase)).first;
        if (std::regex_search(host, it->second))
            return true;
    }
    return false;
}

std::string base64Url(std::string_view bytes, bool padded)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (const char c : bytes) {
        bits = (bits << 8) | static_cast<unsigned char>(c);
        count += 8;
        while (count >= 6) {
            count -= 6;
            out.push_back(alphabet[(bits >> count) & 63]);
        }
    }
    if (count > 0)
        out.push_back(alphabet[(bits << (6 - count)) & 63]);
    while (padded && out.size() % 4 != 0)
        out.push_back('=');
    return out;
}

// Every byte escaped, the hex digits' case alternating.
std::string percentEscaped(std::string_view bytes)
{
    static constexpr char upper[] = "0123456789ABCDEF";
    static constexpr char lower[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const char* hex = i % 2 ? lower : upper;
        out += '%';
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

void checkHelpers(std::string_view text)
{
    const auto parts = splitUrl(text);
    if (parts) {
        FUZZ_CHECK(!hasUpper(parts->scheme) && !hasUpper(parts->host));
        FUZZ_CHECK(parts->host.find_first_of("/?#") == std::string::npos);
        FUZZ_CHECK(!parts->path.empty() && parts->path.find_first_of("?#") == std::string::npos);
        FUZZ_CHECK(parts->query.find('#') == std::string::npos);
        FUZZ_CHECK(text.find("://") != std::string_view::npos);
        // The parts joined again (without port and fragment) split into the same parts.
        const auto again = splitUrl(parts->scheme + "://" + parts->host + parts->path +
                                    (parts->query.empty() ? "" : "?") + parts->query);
        FUZZ_CHECK(again && again->scheme == parts->scheme && again->host == parts->host &&
                   again->path == parts->path && again->query == parts->query);
    }
    const std::string escaped = percentEscaped(text);
    FUZZ_CHECK(queryParameter("k2=1&k=" + escaped + "&k=2", "k") == escaped);
    FUZZ_CHECK(percentDecode(text).size() <= text.size());
    FUZZ_CHECK(percentDecode(percentEscaped(text)) == text);
    if (text.find_first_of("%+") == std::string_view::npos)
        FUZZ_CHECK(percentDecode(text) == text);
    FUZZ_CHECK(base64UrlDecode(base64Url(text, false)) == std::string(text));
    FUZZ_CHECK(base64UrlDecode(base64Url(text, true)) == std::string(text));
    if (const auto decoded = base64UrlDecode(text)) {
        size_t n = text.size();
        while (n > 0 && text[n - 1] == '=')
            --n;
        FUZZ_CHECK(decoded->size() == n * 6 / 8);
    }
}

const PageProfile& profileFor(uint8_t selector)
{
    static const ProfileSet profiles;
    static const char* const names[] = {"google", "bing", "classic"};
    return *profiles.find(names[selector % 3]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // First byte: the profile and the page's marks. Then lines: the first is the page's
    // address; "R href TAB text" is a result link, "L href" another link, "B text" a line of
    // the page's text; all UTF-8.
    const PageProfile& profile = profileFor(data[0]);
    PageSnapshot page;
    page.nextMark = data[0] & 0x10;
    page.blockMark = data[0] & 0x20;
    page.consentMark = data[0] & 0x40;
    const auto lines = splitAt(bytesOf(data + 1, size - 1), "\n", size);
    page.location = utf16FromUtf8(lines[0]);
    checkHelpers(lines[0]);
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.empty())
            continue;
        const auto fields = splitAt(line.substr(1), "\t", 2);
        switch (line[0]) {
        case 'R':
            page.results.push_back({{utf16FromUtf8(fields[0])}, fields.size() > 1 ? utf16FromUtf8(fields[1]) : u""});
            checkHelpers(fields[0]);
            break;
        case 'L':
            page.links.push_back({utf16FromUtf8(line.substr(1)), u""});
            break;
        case 'B':
            page.bodyText = page.bodyText.value_or(u"") + utf16FromUtf8(line.substr(1)) + u"\n";
            break;
        default:
            break;
        }
    }

    const QueryUrls query(profile.host, profile.query);
    const PageVerdict verdict = readResultPage(profile, page, query);

    const auto where = splitUrl(utf8FromUtf16(page.location));
    const std::string pageHost = where ? where->host : std::string();
    std::vector<ResultRow> expected;
    // The classic form's redirect targets come first and follow their own rule, which lets any
    // text through.
    if (profile.prefixLinks && !page.location.empty()) {
        for (const PageLink& link : page.links) {
            if (const auto target = redirectTarget(toAnsi(link.href), redirectPrefix(profile, query.SearchHost),
                                                   profile.prefixLinks->maxTargetBytes, profile.prefixLinks->cutBefore))
                expected.push_back({utf8FromAnsi(*target), utf8FromUtf16(link.text)});
        }
    }
    for (const PageResult& result : page.results) {
        const auto target = resultTarget(profile, utf8FromUtf16(result.targets[0]), pageHost);
        if (!target)
            continue;
        const auto parts = splitUrl(*target);
        FUZZ_CHECK(parts && (parts->scheme == "http" || parts->scheme == "https"));
        FUZZ_CHECK(parts->host != pageHost && !ownHost(profile, parts->host));
        expected.push_back({*target, utf8FromUtf16(result.title)});
    }
    FUZZ_CHECK(verdict.rows.size() == expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        FUZZ_CHECK(verdict.rows[i].target == expected[i].target && verdict.rows[i].title == expected[i].title);
    FUZZ_CHECK(!page.nextMark || verdict.next);
    FUZZ_CHECK(!page.blockMark || verdict.block);
    return 0;
}

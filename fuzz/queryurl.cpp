// The query URL builder: keyword bytes in, request URLs out, for the classic form and the
// built-in google and bing forms. The URL keeps the template's text around the keyword, holds
// only letters, digits, "+" and upper-case "%XX" escapes in the keyword's place, and its q value
// decodes to the trimmed keyword (GBK) or to that keyword's UTF-8 text.
#include "search/queryurl.h"
#include "core/codepage.h"
#include "fuzzcheck.h"
#include "search/pageprofile.h"
#include "search/url.h"

#include <optional>

using namespace quembry;
using namespace quembry::fuzz;

namespace {

std::string replaced(std::string text, std::string_view what, std::string_view with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

std::string plainTrim(std::string_view line)
{
    while (!line.empty() && static_cast<unsigned char>(line.front()) <= 0x20)
        line.remove_prefix(1);
    while (!line.empty() && static_cast<unsigned char>(line.back()) <= 0x20)
        line.remove_suffix(1);
    return std::string(line);
}

bool isAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int upperHex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes the keyword's place strictly: nothing but letters, digits, "+" and "%XX" with
// upper-case hex may stand there.
std::optional<std::string> strictDecode(std::string_view encoded)
{
    std::string out;
    for (size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (isAlnum(c)) {
            out.push_back(c);
        } else if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < encoded.size() && upperHex(encoded[i + 1]) >= 0 &&
                   upperHex(encoded[i + 2]) >= 0) {
            out.push_back(static_cast<char>(upperHex(encoded[i + 1]) * 16 + upperHex(encoded[i + 2])));
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

const QueryForm& formFor(uint8_t selector)
{
    static const ProfileSet profiles;
    switch (selector % 3) {
    case 0:
        return profiles.find("classic")->query;
    case 1:
        return profiles.find("google")->query;
    default:
        return profiles.find("bing")->query;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the form and the host; the rest is the keyword line.
    static const char* const hosts[][2] = {{"www.google.com", "www.google.com"},
                                           {"127.0.0.1:8080", "127.0.0.1"},
                                           {"[::1]:8080", "[::1]"},
                                           {"LOCALHOST", "localhost"}};
    const QueryForm& form = formFor(data[0]);
    const std::string host = hosts[(data[0] / 3) % 4][0];
    const std::string hostName = hosts[(data[0] / 3) % 4][1];
    const std::string_view line = bytesOf(data + 1, size - 1);

    QueryUrls urls(host, form);
    urls.BuildQueryPrefix(line);

    const std::string& t = form.urlTemplate;
    const std::string scheme = isLoopbackHost(host) ? "http" : form.scheme;
    const auto expand = [&](std::string part, const std::string& suffix) {
        return replaced(replaced(replaced(std::move(part), "{scheme}", scheme), "{host}", host), "{suffix}", suffix);
    };
    const size_t keywordAt = t.find("{keyword}");
    const size_t offsetAt = t.find("{offset}");
    const std::string head = expand(t.substr(0, keywordAt), "");
    const std::string middle = expand(t.substr(keywordAt + 9, offsetAt - keywordAt - 9), "");
    FUZZ_CHECK(urls.SearchUrlHead() == head);

    const std::string trimmed = plainTrim(line);
    const std::string expectedKeyword = form.keywordUtf8 ? utf8FromAnsi(trimmed) : trimmed;

    FUZZ_CHECK(urls.QueryPrefix.starts_with(head) && urls.QueryPrefix.ends_with(middle));
    FUZZ_CHECK(urls.QueryPrefix.size() >= head.size() + middle.size());
    const std::string_view encoded =
        std::string_view(urls.QueryPrefix).substr(head.size(), urls.QueryPrefix.size() - head.size() - middle.size());
    FUZZ_CHECK(strictDecode(encoded) == expectedKeyword);
    FUZZ_CHECK(urls.NMURL1.InputString == expectedKeyword);

    for (int page = 0; page < 3; ++page) {
        const int32_t offset = urls.PageStart;
        FUZZ_CHECK(offset == form.offsetFirst + page * form.offsetStep);
        FUZZ_CHECK(urls.pagesRequested() == page);
        const bool first = page == 0;
        urls.BuildRequestUrl(first);
        const std::string tail =
            expand(t.substr(offsetAt + 8), first ? form.firstRequestSuffix : form.laterRequestSuffix);
        FUZZ_CHECK(urls.RequestUrl == urls.QueryPrefix + std::to_string(offset) + tail);
        for (const char c : urls.RequestUrl)
            FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F);

        // The q value as a reader of the URL finds it.
        const auto parts = splitUrl(urls.RequestUrl);
        FUZZ_CHECK(parts && parts->scheme == scheme && parts->host == hostName);
        const auto q = queryParameter(parts->query, "q");
        FUZZ_CHECK(q && strictDecode(*q) == expectedKeyword);
        FUZZ_CHECK(percentDecode(*q) == expectedKeyword);
    }
    return 0;
}

#include "search/url.h"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/grammar/hexdig_chars.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/parse_query.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/gen_delim_chars.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <boost/url/rfc/sub_delim_chars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <algorithm>
#include <cstdint>

namespace quembry {
namespace {

namespace urls = boost::urls;

// What a URL may hold anywhere, and what its query may hold, besides escapes.
constexpr auto kUrlChars = urls::unreserved_chars + urls::gen_delim_chars + urls::sub_delim_chars;
constexpr auto kQueryChars = urls::pchars + '/' + '?';

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

bool startsEscape(std::string_view text, size_t at)
{
    return at + 2 < text.size() && urls::grammar::hexdig_chars(text[at + 1]) &&
           urls::grammar::hexdig_chars(text[at + 2]);
}

void appendEscaped(std::string& out, char c)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    const auto b = static_cast<unsigned char>(c);
    out += '%';
    out += hex[b >> 4];
    out += hex[b & 0x0F];
}

// The query with every byte it may not hold escaped, and every '%' that starts no escape.
std::string queryEscaped(std::string_view query)
{
    std::string out;
    out.reserve(query.size());
    for (size_t i = 0; i < query.size(); ++i) {
        const char c = query[i];
        if (c == '%' ? startsEscape(query, i) : kQueryChars(c))
            out += c;
        else
            appendEscaped(out, c);
    }
    return out;
}

// The URL as a browser reads a link's address (a page may write what RFC 3986 does not allow),
// with the authority starting at `authority`.
std::string urlEscaped(std::string_view url, size_t authority)
{
    const size_t authorityEnd = std::min(url.find_first_of("/?#", authority), url.size());
    const size_t lastAt = url.substr(authority, authorityEnd - authority).rfind('@');
    const size_t hostStart = lastAt == std::string_view::npos ? authority : authority + lastAt + 1;
    std::string out;
    out.reserve(url.size());
    bool inFragment = false;
    for (size_t i = 0; i < url.size(); ++i) {
        const char c = url[i];
        bool keep = c == '%' ? startsEscape(url, i) : kUrlChars(c);
        if (c == '#') {
            keep = !inFragment;
            inFragment = true;
        } else if (c == '[' || c == ']') {
            keep = i >= hostStart && i < authorityEnd;
        } else if (c == '@' && i >= authority && i < authorityEnd) {
            keep = i + 1 == hostStart;
        }
        if (keep)
            out += c;
        else
            appendEscaped(out, c);
    }
    return out;
}

} // namespace

std::optional<UrlParts> splitUrl(std::string_view url)
{
    const size_t slashes = url.find("://");
    if (slashes == std::string_view::npos)
        return std::nullopt;
    const std::string escaped = urlEscaped(url, slashes + 3);
    const auto parsed = urls::parse_uri(escaped);
    // Boost.URL 1.81 takes "h:abc/" as host, empty port and path "abc/": after an authority the
    // path must be empty or start with '/'.
    if (!parsed || !parsed->has_authority() ||
        (!parsed->encoded_path().empty() && !parsed->encoded_path().starts_with('/')))
        return std::nullopt;
    UrlParts parts;
    parts.scheme = lower(parsed->scheme());
    parts.host = lower(parsed->encoded_host());
    parts.path = parsed->encoded_path().empty() ? std::string("/") : std::string(parsed->encoded_path());
    parts.query = parsed->encoded_query();
    return parts;
}

std::optional<std::string> queryParameter(std::string_view query, std::string_view name)
{
    const std::string escaped = queryEscaped(query);
    const auto params = urls::parse_query(escaped);
    if (!params)
        return std::nullopt;
    for (const urls::param_pct_view param : *params) {
        if (param.key.decode() == name)
            return std::string(param.value);
    }
    return std::nullopt;
}

std::string percentDecode(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && !startsEscape(text, i))
            escaped += "%25";
        else
            escaped += text[i];
    }
    const auto view = urls::make_pct_string_view(escaped);
    if (!view)
        return std::string(text);
    return view->decode(urls::encoding_opts(true));
}

std::optional<std::string> base64UrlDecode(std::string_view text)
{
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '-' || c == '+')
            v = 62;
        else if (c == '_' || c == '/')
            v = 63;
        else
            return std::nullopt;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

} // namespace quembry

#include "search/queryurl.h"

#include "core/codepage.h"
#include "search/url.h"

#include <boost/url/authority_view.hpp>

#include <exception>

namespace quembry {

std::string TNMURL::EncodedString()
{
    static constexpr char hex[] = "0123456789ABCDEF";
    try {
        std::string out;
        out.reserve(InputString.size() * 3);
        for (const char ch : InputString) {
            // With a signed char, a byte from 0x80 up would be negative and b >> 4 would index
            // before the hex table.
            const auto b = static_cast<unsigned char>(ch);
            if (b == ' ') {
                out.push_back('+');
            } else if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) {
                out.push_back(ch);
            } else {
                out.push_back('%');
                out.push_back(hex[b >> 4]);
                out.push_back(hex[b & 0x0F]);
            }
        }
        return out;
    } catch (const std::exception& e) {
        if (OnError)
            OnError(*this, "Error during encode", e.what());
        return InputString;
    }
}

std::string trimKeyword(std::string_view line)
{
    // The cast keeps bytes from 0x80 up out of the blank range; as negative chars they would count
    // as blank and GBK characters would be cut.
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    size_t begin = 0;
    size_t end = line.size();
    while (begin < end && blank(line[begin]))
        ++begin;
    while (end > begin && blank(line[end - 1]))
        --end;
    return std::string(line.substr(begin, end - begin));
}

namespace {

constexpr std::string_view kKeyword = "{keyword}";
constexpr std::string_view kOffset = "{offset}";

void replaceAll(std::string& text, std::string_view what, std::string_view with)
{
    // The search resumes behind the inserted text, so a replacement that contains the mark itself
    // cannot loop forever.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

} // namespace

QueryUrls::QueryUrls(std::string searchHost, QueryForm form) : SearchHost(std::move(searchHost)), Form(std::move(form))
{
    for (const char* scheme : {"http", "https"}) {
        const std::string prefix = std::string(scheme) + "://";
        if (SearchHost.starts_with(prefix)) {
            scheme_ = scheme;
            SearchHost.erase(0, prefix.size());
        }
    }
    PageStart = Form.offsetFirst;
}

std::string QueryUrls::expand(std::string_view part, const std::string& suffix) const
{
    std::string text(part);
    replaceAll(text, "{scheme}", scheme_ ? *scheme_ : isLoopbackHost(SearchHost) ? "http" : Form.scheme);
    replaceAll(text, "{host}", SearchHost);
    replaceAll(text, "{suffix}", suffix);
    return text;
}

std::string QueryUrls::SearchUrlHead() const
{
    const std::string_view t = Form.urlTemplate;
    return expand(t.substr(0, t.find(kKeyword)), {});
}

void QueryUrls::BuildQueryPrefix(std::string_view keywordLine)
{
    NMURL1.InputString = trimKeyword(keywordLine);
    // The encoder escapes bytes, so the conversion must come first: the GBK character D6 D0 is
    // sent as "%D6%D0", but as "%E4%B8%AD" in UTF-8.
    if (Form.keywordUtf8)
        NMURL1.InputString = utf8FromAnsi(NMURL1.InputString);
    const std::string_view t = Form.urlTemplate;
    const size_t keyword = t.find(kKeyword);
    const size_t offset = t.find(kOffset);
    // Needs both marks in the template, keyword first, because the length between them is an
    // unsigned difference. In the classic form that middle part is "&start=".
    QueryPrefix = SearchUrlHead() + NMURL1.EncodedString() +
                  expand(t.substr(keyword + kKeyword.size(), offset - keyword - kKeyword.size()), {});
}

void QueryUrls::BuildRequestUrl(bool firstOfRun)
{
    const std::string_view t = Form.urlTemplate;
    const std::string_view rest = t.substr(t.find(kOffset) + kOffset.size());
    RequestUrl = QueryPrefix + std::to_string(PageStart) +
                 expand(rest, firstOfRun ? Form.firstRequestSuffix : Form.laterRequestSuffix);
    // Advances only after the offset has been used: the classic form asks for 0, 100, 200, after
    // which PageStart is 300 and pagesRequested gives 3.
    PageStart += Form.offsetStep;
}

std::string QueryUrls::searchPath() const
{
    const auto parts = splitUrl(expand(Form.urlTemplate, {}));
    return parts ? parts->path : "/";
}

namespace {

// The parameter whose value is the placeholder: "start" in "...&start={offset}".
std::string parameterOf(std::string_view t, std::string_view placeholder)
{
    const size_t at = t.find(placeholder);
    if (at == std::string_view::npos || at == 0 || t[at - 1] != '=')
        return {};
    const size_t start = t.find_last_of("?&", at - 1);
    return std::string(t.substr(start + 1, at - 1 - start - 1));
}

} // namespace

std::string QueryUrls::offsetParameter() const { return parameterOf(Form.urlTemplate, kOffset); }

std::string QueryUrls::keywordParameter() const { return parameterOf(Form.urlTemplate, kKeyword); }

bool isLoopbackHost(std::string_view hostAndPort)
{
    const auto authority = boost::urls::parse_authority(hostAndPort);
    if (!authority || authority->has_userinfo())
        return false;
    if (authority->host_type() == boost::urls::host_type::ipv6)
        return authority->host_ipv6_address().is_loopback();
    std::string name;
    for (const char c : authority->encoded_host())
        name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    if (name == "localhost" || name.ends_with(".localhost"))
        return true;
    // "127.1" is a loopback address to a browser too, though no dotted quad.
    return name.starts_with("127.") && name.find_first_not_of("0123456789.") == std::string::npos;
}

} // namespace quembry

#include "search/queryurl.h"

#include <exception>

namespace quembry {

std::string TNMURL::EncodedString()
{
    static constexpr char hex[] = "0123456789ABCDEF";
    try {
        std::string out;
        out.reserve(InputString.size() * 3);
        for (const char ch : InputString) {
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
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    size_t begin = 0;
    size_t end = line.size();
    while (begin < end && blank(line[begin]))
        ++begin;
    while (end > begin && blank(line[end - 1]))
        --end;
    return std::string(line.substr(begin, end - begin));
}

std::string QueryUrls::SearchUrlHead() const
{
    return "http://" + SearchHost + "/search?complete=1&hl=zh-CN&lr=lang_zh-CN&num=100&newwindow=1&q=";
}

void QueryUrls::BuildQueryPrefix(std::string_view keywordLine)
{
    NMURL1.InputString = trimKeyword(keywordLine);
    QueryPrefix = SearchUrlHead() + NMURL1.EncodedString() + "&start=";
}

void QueryUrls::BuildRequestUrl(bool firstOfRun)
{
    RequestUrl = QueryPrefix + std::to_string(PageStart) + (firstOfRun ? "&cl=3" : "&sa=N");
    PageStart += 100;
}

bool isLoopbackHost(std::string_view host)
{
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        return close != std::string_view::npos && host.substr(1, close - 1) == "::1";
    }
    const auto colon = host.find(':');
    if (colon != std::string_view::npos)
        host = host.substr(0, colon);
    std::string lower;
    for (const char c : host)
        lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    if (lower == "localhost" || lower.ends_with(".localhost"))
        return true;
    return lower.starts_with("127.") && lower.find_first_not_of("0123456789.") == std::string::npos;
}

} // namespace quembry

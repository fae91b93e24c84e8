#include "files/addressform.h"

#include "core/ascii.h"
#include "core/errors.h"

#include <boost/url/parse.hpp>
#include <unicode/bytestream.h>
#include <unicode/idna.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

namespace quembry {
namespace {

const icu::IDNA& idna()
{
    // Non-transitional like today's browsers ("faß.de" stays faß); no STD3 rules, since host
    // names with "_" do occur.
    static const std::unique_ptr<icu::IDNA> instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::IDNA> created(icu::IDNA::createUTS46Instance(
            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, status));
        if (U_FAILURE(status))
            throw Error("IDNA unavailable");
        return created;
    }();
    return *instance;
}

// The shortest text of an IPv6 address as the URL standard writes it: lower-case hex, the
// first longest run of two or more zero pieces as "::", no dotted IPv4 tail.
std::string ipv6Text(const std::array<unsigned char, 16>& bytes)
{
    std::array<unsigned, 8> pieces{};
    for (size_t i = 0; i < 8; ++i)
        pieces[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
    size_t bestStart = 8, bestLength = 1;
    for (size_t i = 0; i < 8;) {
        size_t j = i;
        while (j < 8 && pieces[j] == 0)
            ++j;
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < 8; ++i) {
        if (i == bestStart) {
            out += i == 0 ? "::" : ":";
            i += bestLength - 1;
            continue;
        }
        std::string piece;
        for (unsigned v = pieces[i]; v != 0 || piece.empty(); v >>= 4)
            piece.insert(piece.begin(), hex[v & 0xF]);
        out += piece;
        if (i != 7)
            out += ':';
    }
    return out;
}

struct HttpUrl {
    std::string scheme; // "http" or "https"
    std::string host;
    std::string port; // "" when none or the scheme's default
};

std::optional<HttpUrl> httpUrl(std::string_view address)
{
    // The URL grammar is ASCII: other bytes are escaped, so a Unicode host reaches IDNA.
    std::string escaped;
    escaped.reserve(address.size());
    static constexpr char hex[] = "0123456789ABCDEF";
    for (char c : address) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            escaped += c;
        } else {
            escaped += '%';
            escaped += hex[b >> 4];
            escaped += hex[b & 0xF];
        }
    }
    const auto parsed = boost::urls::parse_uri(escaped);
    if (!parsed || !parsed->has_authority())
        return std::nullopt;
    const boost::urls::url_view& url = *parsed;
    // Boost.URL 1.81 reads "http://h:80a/" as port 80 and path "a/"; after a host a path
    // starts with "/".
    if (!url.encoded_path().empty() && url.encoded_path().front() != '/')
        return std::nullopt;
    HttpUrl out;
    if (url.scheme_id() == boost::urls::scheme::http)
        out.scheme = "http";
    else if (url.scheme_id() == boost::urls::scheme::https)
        out.scheme = "https";
    else
        return std::nullopt;

    switch (url.host_type()) {
    case boost::urls::host_type::name:
        out.host = asciiHostName(url.host());
        break;
    case boost::urls::host_type::ipv4:
        out.host = url.host_ipv4_address().to_string();
        break;
    case boost::urls::host_type::ipv6:
        out.host = "[" + ipv6Text(url.host_ipv6_address().to_bytes()) + "]";
        break;
    default:
        return std::nullopt;
    }
    if (out.host.empty())
        return std::nullopt;

    const std::string_view port = url.port();
    if (url.has_port() && !port.empty()) {
        const size_t first = std::min(port.find_first_not_of('0'), port.size() - 1);
        const std::string_view digits = port.substr(first);
        if (digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), isAsciiDigit) ||
            std::stol(std::string(digits)) > 65535)
            return std::nullopt; // a browser refuses such an address
        const std::string_view defaultPort = out.scheme == "http" ? "80" : "443";
        if (digits != defaultPort)
            out.port = digits;
    }
    return out;
}

} // namespace

std::string asciiHostName(std::string_view utf8Name)
{
    // Hyphen and length rules are left out, as browsers leave them out.
    constexpr uint32_t tolerated = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
                                   UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
    std::string ascii;
    icu::StringByteSink<std::string> sink(&ascii);
    icu::IDNAInfo info;
    UErrorCode status = U_ZERO_ERROR;
    idna().nameToASCII_UTF8(icu::StringPiece(utf8Name.data(), static_cast<int32_t>(utf8Name.size())), sink, info,
                            status);
    if (U_FAILURE(status) || (info.getErrors() & ~tolerated) != 0 || ascii.empty())
        return {};
    const bool nameCharacters = std::all_of(ascii.begin(), ascii.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || isAsciiDigit(c) || c == '-' || c == '_' || c == '.';
    });
    return nameCharacters ? ascii : std::string();
}

std::string urlHost(std::string_view address)
{
    const auto url = httpUrl(address);
    return url ? url->host : std::string();
}

std::string addressInForm(std::string_view address, AddressForm form)
{
    if (form == AddressForm::Full)
        return std::string(address);
    const auto url = httpUrl(address);
    if (!url)
        return std::string(address);
    if (form == AddressForm::Host)
        return url->host;
    return url->scheme + "://" + url->host + (url->port.empty() ? "" : ":" + url->port) + "/";
}

} // namespace quembry

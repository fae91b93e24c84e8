#include "search/pageprofile.h"
#include "search/resultpage.h"
#include "search/url.h"

#include <gtest/gtest.h>

using namespace quembry;

namespace {

// ---- splitUrl ----

struct SplitCase {
    const char* name;
    std::string url;
    std::optional<UrlParts> parts;
};

std::optional<UrlParts> parts(std::string scheme, std::string host, std::string path, std::string query)
{
    return UrlParts{std::move(scheme), std::move(host), std::move(path), std::move(query)};
}

class SplitUrl : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitUrl, GivesTheRulesParts)
{
    const auto got = splitUrl(GetParam().url);
    const auto& want = GetParam().parts;
    ASSERT_EQ(got.has_value(), want.has_value());
    if (got) {
        EXPECT_EQ(got->scheme, want->scheme);
        EXPECT_EQ(got->host, want->host);
        EXPECT_EQ(got->path, want->path);
        EXPECT_EQ(got->query, want->query);
    }
}

INSTANTIATE_TEST_SUITE_P(
    WellFormed, SplitUrl,
    testing::Values(
        SplitCase{"plain", "http://www.example.com/a/b?x=1", parts("http", "www.example.com", "/a/b", "x=1")},
        SplitCase{"schemeAndHostLowered", "HTTPS://WWW.Example.COM/Path?Q=A",
                  parts("https", "www.example.com", "/Path", "Q=A")},
        SplitCase{"portDropped", "http://example.com:8080/x", parts("http", "example.com", "/x", "")},
        SplitCase{"emptyPortDropped", "http://example.com:/x", parts("http", "example.com", "/x", "")},
        SplitCase{"userinfoDropped", "http://user:pw@example.com/", parts("http", "example.com", "/", "")},
        SplitCase{"ipv6InBrackets", "http://[2001:DB8::1]:8080/p", parts("http", "[2001:db8::1]", "/p", "")},
        SplitCase{"emptyPathIsSlash", "http://example.com", parts("http", "example.com", "/", "")},
        SplitCase{"queryWithoutPath", "http://example.com?q=1", parts("http", "example.com", "/", "q=1")},
        SplitCase{"emptyQuery", "http://example.com/a?", parts("http", "example.com", "/a", "")},
        SplitCase{"fragmentDropped", "http://example.com/a?q=1#f?x=2", parts("http", "example.com", "/a", "q=1")},
        SplitCase{"questionInFragmentIsNoQuery", "http://example.com/a#f?q=1", parts("http", "example.com", "/a", "")},
        SplitCase{"secondQuestionInQuery", "http://example.com/a?b?c=d", parts("http", "example.com", "/a", "b?c=d")},
        SplitCase{"escapesKeptAsWritten", "http://example.com/%7ea?q=%41+b",
                  parts("http", "example.com", "/%7ea", "q=%41+b")},
        SplitCase{"emptyHost", "file:///etc/hosts", parts("file", "", "/etc/hosts", "")}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// What a page may hold but RFC 3986 does not allow is read the way a browser reads the link.
INSTANTIATE_TEST_SUITE_P(OddButTaken, SplitUrl,
                         testing::Values(SplitCase{"pipeBracketsAndBraces", "http://example.com/a|b?x[]=1&y={z}",
                                                   parts("http", "example.com", "/a%7Cb", "x%5B%5D=1&y=%7Bz%7D")},
                                         SplitCase{"spaceAndNonAscii", "http://example.com/a b?q=\xE4\xB8\xAD",
                                                   parts("http", "example.com", "/a%20b", "q=%E4%B8%AD")},
                                         SplitCase{"percentThatStartsNoEscape", "http://example.com/100%?q=%zz&r=%4",
                                                   parts("http", "example.com", "/100%25", "q=%25zz&r=%254")},
                                         SplitCase{"secondHashInTheFragment", "http://example.com/a?q#b#c",
                                                   parts("http", "example.com", "/a", "q")},
                                         SplitCase{"lastAtEndsTheUserinfo", "http://a@b@example.com/",
                                                   parts("http", "example.com", "/", "")},
                                         SplitCase{"nonAsciiHostEscaped", "http://\xE4\xBE\x8B.com/",
                                                   parts("http", "%e4%be%8b.com", "/", "")}),
                         [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Refused, SplitUrl,
                         testing::Values(SplitCase{"noAuthority", "mailto:a@example.com", std::nullopt},
                                         SplitCase{"script", "javascript:void(0)", std::nullopt},
                                         SplitCase{"relative", "/url?q=http://example.com/", std::nullopt},
                                         SplitCase{"noScheme", "://example.com/", std::nullopt},
                                         SplitCase{"schemeWithASpace", "ht tp://example.com/", std::nullopt},
                                         SplitCase{"portNotANumber", "http://example.com:abc/", std::nullopt},
                                         SplitCase{"twoPorts", "http://example.com:80:81/", std::nullopt},
                                         SplitCase{"ipv6NotClosed", "http://[::1/", std::nullopt},
                                         SplitCase{"junkAfterIpv6", "http://[::1]x/", std::nullopt},
                                         SplitCase{"bracketsHoldNoAddress", "http://[zz]/", std::nullopt}),
                         [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// ---- queryParameter ----

struct ParameterCase {
    const char* name;
    std::string query;
    std::string parameter;
    std::optional<std::string> value;
};

class QueryParameter : public testing::TestWithParam<ParameterCase> {};

TEST_P(QueryParameter, GivesTheRawValueOfTheFirst)
{
    EXPECT_EQ(queryParameter(GetParam().query, GetParam().parameter), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QueryParameter,
    testing::Values(
        ParameterCase{"second", "a=1&b=2", "b", "2"}, ParameterCase{"firstOfTwo", "b=1&b=2", "b", "1"},
        ParameterCase{"withoutEquals", "a&b=2", "a", ""}, ParameterCase{"emptyValue", "a=&b=2", "a", ""},
        ParameterCase{"valueHoldsEquals", "q=a=b", "q", "a=b"},
        ParameterCase{"valueStaysEscaped", "q=http%3A%2F%2Fx.com%2F+y&sa=U", "q", "http%3A%2F%2Fx.com%2F+y"},
        ParameterCase{"emptyFields", "&&q=1&", "q", "1"}, ParameterCase{"missing", "a=1", "q", std::nullopt},
        ParameterCase{"longerNameIsAnother", "qq=1&q2=2", "q", std::nullopt},
        ParameterCase{"emptyQuery", "", "q", std::nullopt}, ParameterCase{"escapedKeyMatches", "%71=z", "q", "z"},
        ParameterCase{"oddBytesComeBackEscaped", "q=a b|c", "q", "a%20b%7Cc"},
        ParameterCase{"percentThatStartsNoEscape", "q=100%", "q", "100%25"}),
    [](const testing::TestParamInfo<ParameterCase>& info) { return std::string(info.param.name); });

// ---- percentDecode ----

struct DecodeCase {
    const char* name;
    std::string text;
    std::string decoded;
};

class PercentDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(PercentDecode, DecodesEscapesAndPlus) { EXPECT_EQ(percentDecode(GetParam().text), GetParam().decoded); }

INSTANTIATE_TEST_SUITE_P(
    Table, PercentDecode,
    testing::Values(DecodeCase{"plain", "abc/?=&", "abc/?=&"}, DecodeCase{"upperHex", "%41%62", "Ab"},
                    DecodeCase{"lowerHex", "%e4%b8%ad", "\xE4\xB8\xAD"}, DecodeCase{"escapeAtTheEnd", "a%41", "aA"},
                    DecodeCase{"plusIsASpace", "a+b", "a b"}, DecodeCase{"escapedPlusStays", "a%2Bb", "a+b"},
                    DecodeCase{"nul", "%00x", std::string("\0x", 2)}, DecodeCase{"percentAtTheEnd", "100%", "100%"},
                    DecodeCase{"oneHexDigit", "%4", "%4"}, DecodeCase{"notHex", "%zz+", "%zz "},
                    DecodeCase{"percentBeforeAnEscape", "%%41", "%A"}, DecodeCase{"decodedOnce", "%2541", "%41"}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// ---- base64UrlDecode ----

struct Base64Case {
    const char* name;
    std::string text;
    std::optional<std::string> decoded;
};

class Base64UrlDecode : public testing::TestWithParam<Base64Case> {};

TEST_P(Base64UrlDecode, DecodesBothAlphabets) { EXPECT_EQ(base64UrlDecode(GetParam().text), GetParam().decoded); }

INSTANTIATE_TEST_SUITE_P(Table, Base64UrlDecode,
                         testing::Values(Base64Case{"unpadded", "aHR0cDovL2EuY29tLz94PTE", "http://a.com/?x=1"},
                                         Base64Case{"padded", "aHR0cDovL2EuY29tLz94PTE=", "http://a.com/?x=1"},
                                         Base64Case{"urlAlphabet", "-_8", "\xFB\xFF"},
                                         Base64Case{"plainAlphabet", "+/8", "\xFB\xFF"}, Base64Case{"empty", "", ""},
                                         Base64Case{"outsideTheAlphabet", "aHR0*", std::nullopt},
                                         Base64Case{"escapeIsOutside", "aHR0%3D", std::nullopt}),
                         [](const testing::TestParamInfo<Base64Case>& info) { return std::string(info.param.name); });

// ---- the page rules over odd addresses ----

struct TargetCase {
    const char* name;
    std::string href;
    std::optional<std::string> target;
};

class OddTargets : public testing::TestWithParam<TargetCase> {};

// A result keeps its address as the page wrote it, however odd; only what is no address is dropped.
TEST_P(OddTargets, KeepTheirAddress)
{
    static const ProfileSet profiles;
    EXPECT_EQ(resultTarget(*profiles.find("google"), GetParam().href, "www.google.com"), GetParam().target);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OddTargets,
    testing::Values(TargetCase{"direct", "https://site.example/a|b?x[]=1", "https://site.example/a|b?x[]=1"},
                    TargetCase{"redirectToASpace", "https://www.google.com/url?q=https://site.example/a%20b%7C&sa=U",
                               "https://site.example/a b|"},
                    TargetCase{"redirectWithBrokenEscape",
                               "https://www.google.com/url?q=https://site.example/100%&sa=U",
                               "https://site.example/100%"},
                    TargetCase{"ownHostBehindUserinfo", "https://site.example@www.google.com/x", std::nullopt},
                    TargetCase{"portNotANumber", "https://site.example:abc/", std::nullopt}),
    [](const testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

} // namespace

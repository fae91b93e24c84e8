#include "search/linkextract.h"
#include "search/pageprofile.h"
#include "search/queryurl.h"
#include "search/resultpage.h"
#include "testutil.h"

#include <gtest/gtest.h>

using namespace quembry;

namespace {

// The classic profile's query form and link prefix, as the program has them built in.
const PageProfile& classic()
{
    static const ProfileSet profiles;
    return *profiles.find("classic");
}

std::string classicPrefix(const std::string& host) { return redirectPrefix(classic(), host); }

struct EncodeCase {
    const char* name;
    // A std::string and not a C string, so that a case can hold a zero byte inside the keyword.
    std::string keywordLine; // CP936
    std::string encoded;
};

class KeywordEncoding : public testing::TestWithParam<EncodeCase> {};

TEST_P(KeywordEncoding, FollowsQEqualsByteForByte)
{
    QueryUrls urls("www.google.com", classic().query);
    urls.BuildQueryPrefix(GetParam().keywordLine);
    EXPECT_EQ(urls.QueryPrefix,
              "http://www.google.com/search?complete=1&hl=zh-CN&lr=lang_zh-CN&num=100&newwindow=1&q=" +
                  GetParam().encoded + "&start=");
}

// Letters and digits stay, an inner blank becomes + and other bytes become %XX, including the
// punctuation . _ ~ * and -. Blanks and control bytes are trimmed at both ends but kept inside, so
// a tab within the keyword is %09. The full-width space A1 A1 does not count as a blank and stays
// even at the end.
INSTANTIATE_TEST_SUITE_P(
    Table, KeywordEncoding,
    testing::Values(EncodeCase{"mp3player", "mp3 player", "mp3+player"},
                    EncodeCase{"tcpip", "tcp/ip guide", "tcp%2Fip+guide"}, EncodeCase{"email", "e-mail", "e%2Dmail"},
                    EncodeCase{"ampEquals", "a&b=c", "a%26b%3Dc"}, EncodeCase{"percent", "100%", "100%25"},
                    EncodeCase{"beijing", "\xB1\xB1\xBE\xA9", "%B1%B1%BE%A9"},
                    EncodeCase{"beijingJixie", "\xB1\xB1\xBE\xA9 \xBB\xFA\xD0\xB5", "%B1%B1%BE%A9+%BB%FA%D0%B5"},
                    EncodeCase{"onlyBlanks", " \t \t ", ""}, EncodeCase{"tabInside", "a\tb", "a%09b"},
                    EncodeCase{"trimmedEnds", "\t\r mp3 \x01\x20", "mp3"},
                    EncodeCase{"fullWidthSpaceKept", "\xB1\xB1\xBE\xA9\xA1\xA1", "%B1%B1%BE%A9%A1%A1"},
                    EncodeCase{"plusHash", "c++ #1", "c%2B%2B+%231"},
                    EncodeCase{"punctuation", "a.b_c~d*e", "a%2Eb%5Fc%7Ed%2Ae"},
                    EncodeCase{"lowControl", std::string("a\0b", 3), "a%00b"},
                    EncodeCase{"highBytes", "\xFF\x80\xAB", "%FF%80%AB"}),
    [](const testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.name); });

TEST(KeywordEncoding, EveryByteHasItsEscapeInUpperCase)
{
    // The encoder is used directly because BuildQueryPrefix would trim the bytes 0 to 32, with
    // which this string begins.
    TNMURL encoder;
    for (int b = 0; b < 256; ++b)
        encoder.InputString.push_back(static_cast<char>(b));
    const std::string out = encoder.EncodedString();
    for (size_t i = 0; i < out.size(); ++i) {
        // The byte % itself comes out as %25, so a % in the output starts an escape and the two
        // characters behind it must be its digits.
        if (out[i] != '%')
            continue;
        ASSERT_LT(i + 2, out.size());
        for (const char h : {out[i + 1], out[i + 2]}) {
            EXPECT_TRUE((h >= '0' && h <= '9') || (h >= 'A' && h <= 'F')) << out.substr(i, 3);
        }
    }
    EXPECT_NE(out.find("%0A"), std::string::npos);
    EXPECT_NE(out.find("%FE%FF"), std::string::npos);
    // 256 byte values less 62 letters and digits and the blank, which becomes +, leave 193
    // escapes.
    EXPECT_EQ(std::count(out.begin(), out.end(), '%'), 256 - 62 - 1);
}

TEST(RequestUrls, FirstRequestOfARunThenLaterPages)
{
    QueryUrls urls("127.0.0.1:8080", classic().query);
    urls.BuildQueryPrefix("mp3 player");
    urls.PageStart = 0;
    urls.BuildRequestUrl(true);
    const std::string head = "http://127.0.0.1:8080/search?complete=1&hl=zh-CN&lr=lang_zh-CN&num=100&newwindow=1&q=";
    EXPECT_EQ(urls.RequestUrl, head + "mp3+player&start=0&cl=3");
    EXPECT_EQ(urls.PageStart, 100);
    for (int offset = 100; offset <= 900; offset += 100) {
        urls.BuildRequestUrl(false);
        EXPECT_EQ(urls.RequestUrl, head + "mp3+player&start=" + std::to_string(offset) + "&sa=N");
        EXPECT_EQ(urls.PageStart, offset + 100);
    }
    urls.BuildQueryPrefix("\xB1\xB1\xBE\xA9");
    urls.PageStart = 0;
    urls.BuildRequestUrl(false);
    EXPECT_EQ(urls.RequestUrl, head + "%B1%B1%BE%A9&start=0&sa=N");
}

TEST(RequestUrls, LoopbackHostsAreRecognised)
{
    for (const char* host : {"localhost", "LOCALHOST:80", "127.0.0.1", "127.0.0.1:8080", "127.1.2.3", "127.1",
                             "[::1]:99", "[0:0:0:0:0:0:0:1]", "a.localhost:1"}) {
        EXPECT_TRUE(isLoopbackHost(host)) << host;
    }
    for (const char* host : {"www.google.com", "127.0.0.1.example.com", "10.0.0.1", "[::2]", "localhost.evil.com",
                             "[::1", "user@localhost"}) {
        EXPECT_FALSE(isLoopbackHost(host)) << host;
    }
}

struct PathCase {
    const char* name;
    std::string urlTemplate;
    std::string host;
    std::string path;
};

class SearchPath : public testing::TestWithParam<PathCase> {};

// The path that the next-page links are compared with, written as a link's address writes it.
TEST_P(SearchPath, IsTheTemplatesPath)
{
    QueryForm form;
    form.urlTemplate = GetParam().urlTemplate;
    EXPECT_EQ(QueryUrls(GetParam().host, form).searchPath(), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SearchPath,
    testing::Values(PathCase{"classic", classic().query.urlTemplate, "www.google.com", "/search"},
                    PathCase{"hostWithPort", "{scheme}://{host}/s?wd={keyword}&pn={offset}", "127.0.0.1:8080", "/s"},
                    PathCase{"ipv6Host", "{scheme}://{host}/a/b?q={keyword}&o={offset}", "[::1]:80", "/a/b"},
                    PathCase{"noPath", "https://{host}?q={keyword}&first={offset}", "www.bing.com", "/"},
                    PathCase{"nonAsciiPathEscaped", "https://{host}/\xE6\x90\x9C?q={keyword}&o={offset}", "so.example",
                             "/%E6%90%9C"}),
    [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

struct LinkCase {
    const char* name;
    std::u16string href;
    bool accepted;
    std::string target;
};

class RedirectTargets : public testing::TestWithParam<LinkCase> {};

TEST_P(RedirectTargets, TakeUpTo255BytesCutBeforeSa)
{
    const auto target = redirectTarget(toAnsi(GetParam().href), classicPrefix("www.google.com"));
    ASSERT_EQ(target.has_value(), GetParam().accepted);
    if (target) {
        EXPECT_EQ(*target, GetParam().target);
    }
}

std::u16string longHref()
{
    std::u16string h = u"http://www.google.com/url?q=http://x.com/";
    h += std::u16string(280, u'a');
    h += u"&sa=U";
    return h;
}

// The prefix must stand at the very start and agree in scheme, host and letter case. Escapes in
// the target are left as they are, and without &sa= the other parameters stay part of it.
INSTANTIATE_TEST_SUITE_P(
    Table, RedirectTargets,
    testing::Values(
        LinkCase{"plain", u"http://www.google.com/url?q=http://a.com/&sa=U&ved=1", true, "http://a.com/"},
        LinkCase{"noSa", u"http://www.google.com/url?q=http://a.com/x?y=1&usg=2", true, "http://a.com/x?y=1&usg=2"},
        LinkCase{"saRightAfterPrefix", u"http://www.google.com/url?q=&sa=U", true, ""},
        LinkCase{"escapesKept", u"http://www.google.com/url?q=http://a.com/%3Fq%3D1%26b&sa=U", true,
                 "http://a.com/%3Fq%3D1%26b"},
        LinkCase{"longCutTo255", longHref(), true, "http://x.com/" + std::string(255 - 13, 'a')},
        LinkCase{"prefixFurtherIn", u"http://a.com/?r=http://www.google.com/url?q=http://b.com/", false, ""},
        LinkCase{"otherHost", u"http://www.bing.com/url?q=http://a.com/&sa=U", false, ""},
        LinkCase{"otherScheme", u"https://www.google.com/url?q=http://a.com/&sa=U", false, ""},
        LinkCase{"caseMatters", u"http://WWW.google.com/url?q=http://a.com/&sa=U", false, ""}),
    [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

TEST(RedirectTargets, SaBeyondTheFirst255BytesIsNotFound)
{
    std::u16string href = u"http://www.google.com/url?q=";
    href += std::u16string(253, u'b');
    href += u"&sa=U";
    const auto target = redirectTarget(toAnsi(href), classicPrefix("www.google.com"));
    ASSERT_TRUE(target);
    EXPECT_EQ(*target, std::string(253, 'b') + "&s");
}

} // namespace

/*
 * Checks which result rows an exclusion list drops, by the host of their address or by words in
 * their title. One list text is parsed once and shared by both tables; a test of its own makes
 * sure that its lines were accepted. The other tests go through the parser: broken lines are
 * reported while the rest keeps working, the encoding is found from the bytes, and a file that
 * cannot be opened raises an error. The title search is also compared with a plain substring
 * search on generated words.
 */
#include "core/errors.h"
#include "files/exclusions.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <random>

using namespace quembry;
using quembry::test::TempDir;

namespace {

// 例子 = xn--fsqu00a, 中国 = xn--fiqs8s, 公司 = xn--55qx5d (IDNA). Case folding is Unicode's:
// "ß" folds to "ss", "Έ" to "έ", "Σ" and final "ς" to "σ".
const std::string kList = "# sites I never want\n"
                          "zhihu.com\n"
                          "例子.中国\n"
                          "xn--55qx5d.cn\n"
                          "*.baidu.com\n"
                          "http://csdn.net/\n"
                          "  WWW.Example.ORG  \n"
                          "192.168.1.10\n"
                          "[2001:db8::1]\n"
                          "\n"
                          "title:广告\n"
                          "Title:Casino\n"
                          "title：STRASSE\n"
                          "title: ΟΔΥΣΣΕΥΣ \n";

struct ExcludedCase {
    const char* name;
    std::string target;
    std::string title;
    bool excluded;
};

class Excluded : public testing::TestWithParam<ExcludedCase> {
protected:
    // A function-local static is built on the first call and then reused, so the text is not
    // parsed again for each row of the tables. The tests share it, hence the const reference.
    static const Exclusions& list()
    {
        static const ExclusionsRead read = Exclusions::parse(kList);
        return read.exclusions;
    }
};

TEST_P(Excluded, ByHostOrTitleWord)
{
    EXPECT_EQ(list().excluded(GetParam().target, GetParam().title), GetParam().excluded);
}

// Without this, a refused line could go unnoticed in the tables below, where a row that expects
// false also passes when its line was thrown away.
TEST(ExclusionList, ListedLinesAreAllUsable) { EXPECT_TRUE(Exclusions::parse(kList).problems.empty()); }

INSTANTIATE_TEST_SUITE_P(
    Domains, Excluded,
    testing::Values(ExcludedCase{"domainItself", "https://zhihu.com/question/1", "", true},
                    ExcludedCase{"subdomain", "https://www.zhihu.com/", "", true},
                    ExcludedCase{"deepSubdomain", "http://a.b.zhihu.com/x?y", "", true},
                    ExcludedCase{"letterCase", "HTTPS://WWW.ZHIHU.COM/", "", true},
                    ExcludedCase{"withPortAndUser", "https://u@zhihu.com:8443/", "", true},
                    ExcludedCase{"trailingDot", "https://www.zhihu.com./", "", true},
                    ExcludedCase{"sameEnding", "https://notzhihu.com/", "", false},
                    ExcludedCase{"longerDomain", "https://zhihu.com.cn/", "", false},
                    ExcludedCase{"parentSuffixOnly", "https://example.com/", "", false},
                    ExcludedCase{"domainInPathOnly", "https://example.com/zhihu.com", "", false},
                    ExcludedCase{"unicodeLineAceTarget", "http://www.xn--fsqu00a.xn--fiqs8s/", "", true},
                    ExcludedCase{"unicodeLineUnicodeTarget", "http://例子.中国/页面", "", true},
                    ExcludedCase{"unicodeLineEscapedTarget", "http://%E4%BE%8B%E5%AD%90.%E4%B8%AD%E5%9B%BD/", "", true},
                    ExcludedCase{"aceLineUnicodeTarget", "http://www.公司.cn/", "", true},
                    ExcludedCase{"aceLineAceTargetUpperCase", "http://XN--55QX5D.CN/", "", true},
                    ExcludedCase{"idnNeighbour", "http://例子.cn/", "", false},
                    ExcludedCase{"wildcardLineParent", "https://baidu.com/", "", true},
                    ExcludedCase{"wildcardLineChild", "https://zhidao.baidu.com/q", "", true},
                    ExcludedCase{"urlLine", "https://blog.csdn.net/a/b", "", true},
                    ExcludedCase{"hostLineChild", "https://a.www.example.org/", "", true},
                    ExcludedCase{"hostLineParentNotListed", "https://example.org/", "", false},
                    ExcludedCase{"ipv4Host", "http://192.168.1.10:8080/", "", true},
                    ExcludedCase{"ipv4Other", "http://192.168.1.100/", "", false},
                    ExcludedCase{"ipv4NoSuffixMatch", "http://10.192.168.1.10/", "", false},
                    ExcludedCase{"ipv6Host", "http://[2001:DB8:0::1]/", "", true},
                    ExcludedCase{"notAUrl", "zhihu.com", "", false}, ExcludedCase{"empty", "", "", false}),
    [](const testing::TestParamInfo<ExcludedCase>& info) { return std::string(info.param.name); });

// Both sides are case-folded before the search: STRASSE becomes strasse, and Hauptstraße becomes
// hauptstrasse, which contains it. Folding leaves accents alone, so οδυσσεύς with its accented ύ
// does not contain οδυσσευσ from the list. A row without an address is still judged by its title.
INSTANTIATE_TEST_SUITE_P(TitleWords, Excluded,
                         testing::Values(ExcludedCase{"chineseWord", "https://a.example/", "某某广告位招租", true},
                                         ExcludedCase{"chineseOtherWord", "https://a.example/", "某某广场", false},
                                         ExcludedCase{"asciiUpperCase", "https://a.example/", "Best CASINO online",
                                                      true},
                                         ExcludedCase{"asciiLowerCase", "https://a.example/", "casino royale", true},
                                         ExcludedCase{"asciiPartOnly", "https://a.example/", "casin", false},
                                         ExcludedCase{"sharpS", "https://a.example/", "Hauptstraße 5", true},
                                         ExcludedCase{"greekFinalSigma", "https://a.example/", "Ο Οδυσσευς", true},
                                         ExcludedCase{"greekOtherCase", "https://a.example/", "οδυσσεύς", false},
                                         ExcludedCase{"titleOfARowWithoutAddress", "", "免费广告", true},
                                         ExcludedCase{"plainTitle", "https://a.example/", "Hello", false},
                                         ExcludedCase{"emptyTitle", "https://a.example/", "", false}),
                         [](const testing::TestParamInfo<ExcludedCase>& info) { return std::string(info.param.name); });

TEST(ExclusionList, BrokenLinesAreNamedByNumberAndTheRestIsUsed)
{
    const ExclusionsRead read = Exclusions::parse("zhihu.com\n"
                                                  "zhihu.com/question/1\n"
                                                  "title:\n"
                                                  "title:   \n"
                                                  "exa mple.com\n"
                                                  "ftp://files.example.com\n"
                                                  "a..b\n"
                                                  "bob@example.com\n"
                                                  "https://example.net/?q=1\n"
                                                  "http://example.net/\n"
                                                  "title:spam\n");
    // ASSERT, since the loop below indexes problems up to the size of expected.
    ASSERT_EQ(read.problems.size(), 8u);
    const std::vector<std::pair<int, std::string>> expected = {
        {2, "排除文件第 2 行无法使用：“zhihu.com/question/1”（只写域名，不能带路径、查询或片段）"},
        {3, "排除文件第 3 行无法使用：“title:”（title: 后面缺少词语）"},
        {4, "排除文件第 4 行无法使用：“title:”（title: 后面缺少词语）"},
        {5, "排除文件第 5 行无法使用：“exa mple.com”（不是域名）"},
        {6, "排除文件第 6 行无法使用：“ftp://files.example.com”（不是域名）"},
        {7, "排除文件第 7 行无法使用：“a..b”（不是域名）"},
        {8, "排除文件第 8 行无法使用：“bob@example.com”（不是域名）"},
        {9, "排除文件第 9 行无法使用：“https://example.net/?q=1”（只写域名，不能带路径、查询或片段）"},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(read.problems[i].line, expected[i].first);
        EXPECT_EQ(read.problems[i].message, expected[i].second);
    }
    EXPECT_TRUE(read.exclusions.excluded("https://www.zhihu.com/", ""));
    EXPECT_TRUE(read.exclusions.excluded("https://example.net/", ""));
    EXPECT_TRUE(read.exclusions.excluded("https://a.example/", "SPAM!"));
    EXPECT_FALSE(read.exclusions.excluded("https://example.com/", "ham"));
}

TEST(ExclusionList, GbkFileIsReadAsGbk)
{
    // Without a byte order mark the encoding follows from the content. The messages are UTF-8 all
    // the same, and the CR of the line end is not part of the quoted text.
    const ExclusionsRead read = Exclusions::parse(test::gbk("知乎.com\r\ntitle:广告\r\n坏 域名\r\n"));
    EXPECT_TRUE(read.exclusions.excluded("http://www.知乎.com/", ""));
    EXPECT_TRUE(read.exclusions.excluded("https://a.example/", "免费广告"));
    EXPECT_FALSE(read.exclusions.excluded("https://a.example/", "广场"));
    ASSERT_EQ(read.problems.size(), 1u);
    EXPECT_EQ(read.problems[0].message, "排除文件第 3 行无法使用：“坏 域名”（不是域名）");
}

TEST(ExclusionList, Utf8FileWithByteOrderMarkAndCrLf)
{
    TempDir dir;
    test::writeBytes(dir / "exclude.txt", "\xEF\xBB\xBFzhihu.com\r\ntitle:广告\r\n");
    // If the mark or the CR stayed in the text, the first line would not be a domain and zhihu.com
    // would be let through.
    const ExclusionsRead read = Exclusions::read(dir / "exclude.txt");
    EXPECT_TRUE(read.problems.empty());
    EXPECT_TRUE(read.exclusions.excluded("https://zhihu.com/", ""));
    EXPECT_TRUE(read.exclusions.excluded("https://a.example/", "广告"));
    EXPECT_FALSE(read.exclusions.empty());
}

TEST(ExclusionList, CommentsAndBlankLinesListNothing)
{
    const ExclusionsRead read = Exclusions::parse("# zhihu.com\n\n   \n  # title:x\n");
    EXPECT_TRUE(read.problems.empty());
    EXPECT_TRUE(read.exclusions.empty());
    // The title is "x" because a comment line taken for a rule would exclude just that.
    EXPECT_FALSE(read.exclusions.excluded("https://zhihu.com/", "x"));
    EXPECT_FALSE(Exclusions().excluded("https://zhihu.com/", "x"));
}

TEST(ExclusionList, MissingFileIsAStreamError)
{
    TempDir dir;
    std::string error;
    try {
        Exclusions::read(dir / "none.txt");
    } catch (const Error& e) {
        error = e.what();
    }
    // error stays empty when nothing is thrown, so this one comparison also catches a missing
    // exception.
    EXPECT_EQ(error, "Cannot open file " + (dir / "none.txt").string());
}

// Many words sharing beginnings and endings, against a plain search for each word.
TEST(ExclusionList, TitleWordsMatchAsAPlainSearchWould)
{
    // A fixed seed and plain remainders give the same words with each standard library, so a
    // failure can be repeated.
    std::mt19937 random(7);
    // Just three letters, so that words of up to five often overlap, contain each other or repeat.
    const std::string letters = "abc";
    auto word = [&](size_t maxLength) {
        std::string w(1 + random() % maxLength, 'a');
        for (char& c : w)
            c = letters[random() % letters.size()];
        return w;
    };
    for (int round = 0; round < 50; ++round) {
        std::vector<std::string> words;
        std::string file;
        for (int i = 0; i < 6; ++i) {
            words.push_back(word(5));
            file += "title:" + words.back() + "\n";
        }
        const Exclusions list = Exclusions::parse(file).exclusions;
        for (int t = 0; t < 40; ++t) {
            const std::string title = word(12);
            const bool found = std::any_of(words.begin(), words.end(),
                                           [&](const std::string& w) { return title.find(w) != std::string::npos; });
            // The empty address matches no domain, so the title words alone decide. File and title
            // are printed to replay a mismatch.
            ASSERT_EQ(list.excluded("", title), found) << file << title;
        }
    }
}

} // namespace

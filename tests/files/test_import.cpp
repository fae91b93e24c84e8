#include "core/errors.h"
#include "files/keywordimport.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <functional>

using namespace quembry;
using quembry::test::TempDir;

namespace {

// What the window shows, with the state of an earlier import in it.
struct FakeWindow final : KeywordImportTarget {
    // None of these starting values is zero or empty, so a test can tell a field that was left
    // alone from one that was cleared.
    std::string path = "old.txt";
    int count = 7;
    std::vector<std::string> keywords = {"old"};
    int rows = 5;
    // Called once the count is stored, which lets a test change the disk between counting and
    // loading. It stays empty in the table tests, hence the check before the call: an empty
    // std::function throws when called.
    std::function<void()> afterCount;

    void showPath(const std::filesystem::path& p) override { path = p.string(); }
    void showLineCount(int c) override
    {
        count = c;
        if (afterCount)
            afterCount();
    }
    void setKeywords(std::vector<std::string> lines) override { keywords = std::move(lines); }
    void clearResults() override { rows = 0; }
};

struct ImportCase {
    const char* name;
    std::string bytes;
    int count;
    std::vector<std::string> keywords;
};

class Import : public testing::TestWithParam<ImportCase> {};

TEST_P(Import, CountsAndLoadsByTheirOwnRules)
{
    TempDir dir;
    const auto file = dir / "kw.txt";
    test::writeBytes(file, GetParam().bytes);
    FakeWindow window;
    importKeywordFile(file, window);
    EXPECT_EQ(window.path, file.string());
    EXPECT_EQ(window.count, GetParam().count);
    EXPECT_EQ(window.keywords, GetParam().keywords);
    EXPECT_EQ(window.rows, 0);
}

using S = std::vector<std::string>;
// The two rules part in two rows. With lone CRs the count is 1, since there is no LF, while the
// list gets three keywords. With Ctrl-Z after the first line the count stops at 1, but the list
// goes on and keeps the byte. The literal is cut after \x1A because the following b would be read
// as a further hex digit. The NUL row passes its length, 14, as the string would otherwise end at
// the NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, Import,
    testing::Values(
        ImportCase{"empty", "", 0, S{}}, ImportCase{"twoLinesNoFinalEnd", "a\r\nb", 2, S{"a", "b"}},
        ImportCase{"lf", "a\nb\n", 2, S{"a", "b"}}, ImportCase{"crlf", "a\r\nb\r\n", 2, S{"a", "b"}},
        ImportCase{"loneCrs", "a\rb\rc\r", 1, S{"a", "b", "c"}},
        ImportCase{"blankAndDuplicatesKept", "a\r\n\r\na\r\n b \r\n", 4, S{"a", "", "a", " b "}},
        ImportCase{"utf8BomKept", "\xEF\xBB\xBF\xE5\x8C\x97\r\nx\r\n", 2, S{"\xEF\xBB\xBF\xE5\x8C\x97", "x"}},
        ImportCase{"ctrlZStopsTheCountOnly",
                   "a\r\n\x1A"
                   "b\r\nc\r\n",
                   1,
                   S{"a",
                     "\x1A"
                     "b",
                     "c"}},
        ImportCase{"nulIsAnOrdinaryByte", std::string("a\r\nb\r\nc\0d\r\ne\r\n", 14), 4,
                   S{"a", "b", std::string("c\0d", 3), "e"}},
        ImportCase{"gbk", "\xB1\xB1\xBE\xA9 \xBB\xFA\xD0\xB5\r\n", 1, S{"\xB1\xB1\xBE\xA9 \xBB\xFA\xD0\xB5"}}),
    [](const testing::TestParamInfo<ImportCase>& info) { return std::string(info.param.name); });

// The path is shown before the file is looked for, so it changes even though the import fails;
// count, keywords and rows still hold the earlier import.
TEST(ImportFailures, MissingFileShowsThePathAndKeepsTheRest)
{
    TempDir dir;
    FakeWindow window;
    try {
        importKeywordFile(dir / "missing.txt", window);
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "File not found");
    }
    EXPECT_EQ(window.path, (dir / "missing.txt").string());
    EXPECT_EQ(window.count, 7);
    EXPECT_EQ(window.keywords, S{"old"});
    EXPECT_EQ(window.rows, 5);
}

TEST(ImportFailures, FileGoneAfterTheCountLeavesAnEmptyListAndTheRows)
{
    TempDir dir;
    const auto file = dir / "kw.txt";
    test::writeBytes(file, "a\r\nb\r\nc\r\n");
    FakeWindow window;
    // Removing the file from inside the count callback makes the later open for loading fail, a
    // moment that a file missing from the start cannot reach.
    window.afterCount = [&] { std::filesystem::remove(file); };
    try {
        importKeywordFile(file, window);
        FAIL();
    } catch (const Error& e) {
        // This error names the file, unlike the "File not found" of the first check. By now the
        // old keywords are gone and the count is the new 3, but the results stay, as they are
        // cleared after a successful load.
        EXPECT_EQ(std::string(e.what()), "Cannot open file " + file.string());
    }
    EXPECT_EQ(window.count, 3);
    EXPECT_TRUE(window.keywords.empty());
    EXPECT_EQ(window.rows, 5);
}

} // namespace

#include "files/related.h"
#include "testutil.h"

#include <gtest/gtest.h>

using namespace quembry;
using quembry::test::readBytes;
using quembry::test::TempDir;
using quembry::test::writeBytes;

namespace {

// 北京 = B1 B1 BE A9, 上海 = C9 CF BA A3 in GBK.
struct RelatedCase {
    const char* name;
    std::optional<std::string> before; // the file's bytes before; none: no file
    std::vector<std::vector<std::string>> pages;
    std::string after;
    int added;
    int unwritable;
};

class RelatedFile : public testing::TestWithParam<RelatedCase> {};

TEST_P(RelatedFile, AppendsEachNewSuggestionOnceAsAKeywordLine)
{
    const RelatedCase& c = GetParam();
    TempDir dir;
    const auto file = dir.path() / "related.txt";
    if (c.before)
        writeBytes(file, *c.before);
    {
        RelatedKeywordFile related(file);
        for (const auto& page : c.pages)
            related.add(page);
        EXPECT_EQ(related.added(), c.added);
        EXPECT_EQ(related.unwritable(), c.unwritable);
        // What went in is on disk at once, before the file is closed.
        EXPECT_EQ(readBytes(file), c.after);
    }
    // A second run over the same pages adds nothing.
    RelatedKeywordFile again(file);
    for (const auto& page : c.pages)
        EXPECT_EQ(again.add(page), 0);
    EXPECT_EQ(readBytes(file), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RelatedFile,
    testing::Values(
        RelatedCase{"newFileInPageOrder",
                    std::nullopt,
                    {{"北京", "Shanghai hotel"}, {"shanghai HOTEL", "上海", "北京"}},
                    "\xB1\xB1\xBE\xA9\r\nShanghai hotel\r\n\xC9\xCF\xBA\xA3\r\n",
                    3,
                    0},
        RelatedCase{"linesTheFileHoldsInAnyCaseAreSkipped",
                    std::string("  Beijing Travel \r\n\xB1\xB1\xBE\xA9\r\n"),
                    {{"beijing travel", "北京", "上海"}},
                    "  Beijing Travel \r\n\xB1\xB1\xBE\xA9\r\n\xC9\xCF\xBA\xA3\r\n",
                    1,
                    0},
        RelatedCase{"aLastLineWithoutLineEndGetsOne", std::string("a\nb"), {{"c"}}, "a\nb\r\nc\r\n", 1, 0},
        RelatedCase{"blanksEmptyTextsAndBreaksInside", std::string(), {{"", "   ", " x\ny ", "x y"}}, "x y\r\n", 1, 0},
        // "ł" and "ę" are not in GBK: written, they would search for "?". "ń" is (A8 BD).
        RelatedCase{"charactersGbkLacksLeaveTheSuggestionOut",
                    std::nullopt,
                    {{"hołd pruski", "stańczyk", "gdzie się"}, {"hołd pruski"}},
                    "sta\xA8\xBD"
                    "czyk\r\n",
                    1,
                    2}),
    [](const testing::TestParamInfo<RelatedCase>& info) { return std::string(info.param.name); });

TEST(RelatedFile, AFileThatCannotBeOpenedIsSaidByName)
{
    TempDir dir;
    try {
        RelatedKeywordFile related(dir.path() / "missing" / "related.txt");
        FAIL() << "opened";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file " + (dir.path() / "missing" / "related.txt").string());
    }
}

} // namespace

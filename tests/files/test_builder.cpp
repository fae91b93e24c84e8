/*
 * Follows a keyword list from the text of two boxes to a file on disk. Box text is split into
 * words, each region word is paired with each trade word into CR LF lines, and the bytes are
 * saved. The splitting, pairing and line-end functions are checked from tables of named rows, the
 * saving in temporary directories by reading the bytes back. Chinese text goes through gbk()
 * first, so comparisons are of bytes, not characters. The last test chains building, saving and
 * loading.
 */
#include "core/errors.h"
#include "core/textfile.h"
#include "files/keywordbuilder.h"
#include "testutil.h"

#include <gtest/gtest.h>

using namespace quembry;
using quembry::test::gbk;
using quembry::test::TempDir;

namespace {

using S = std::vector<std::string>;

struct LinesCase {
    const char* name;
    std::string text;
    S lines;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of the
// struct. A failing row then prints its name instead of raw bytes.
void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

class BoxLines : public testing::TestWithParam<LinesCase> {};

TEST_P(BoxLines, SplitAtLineEndsAndTakeEachLineWhole) { EXPECT_EQ(boxLines(GetParam().text), GetParam().lines); }

// A line end closes a line and does not open another: "a\nb\n" gives two words, "\n" gives one
// empty word, and empty text gives none. A CR is dropped only before an LF, so "a\rb\n" keeps its
// CR. The row names become test names, which must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    Table, BoxLines,
    testing::Values(
        LinesCase{"empty", "", S{}}, LinesCase{"oneWord", "a", S{"a"}},
        LinesCase{"finalLineEndIsNoWord", "a\nb\n", S{"a", "b"}}, LinesCase{"crlfEnds", "a\r\nb\r\n", S{"a", "b"}},
        LinesCase{"onlyALineEnd", "\n", S{""}}, LinesCase{"twoFinalLineEnds", "a\n\n", S{"a", ""}},
        LinesCase{"emptyLineInside", "a\n\nb", S{"a", "", "b"}}, LinesCase{"leadingEmptyLine", "\na", S{"", "a"}},
        LinesCase{"blanksKept", " a \n\tb", S{" a ", "\tb"}}, LinesCase{"crInsideALineKept", "a\rb\n", S{"a\rb"}},
        LinesCase{"longLineIsOneWord", std::string(300, 'x') + "\n", S{std::string(300, 'x')}}),
    [](const auto& info) { return std::string(info.param.name); });

struct BuildCase {
    const char* name;
    std::string regions;
    std::string trades;
    std::string list;
};

void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }

class Build : public testing::TestWithParam<BuildCase> {};

TEST_P(Build, PairsRegionMajorWithCrLfAfterEveryLine)
{
    const BuildCase& c = GetParam();
    EXPECT_EQ(buildKeywordList(c.regions, c.trades), c.list);
}

// An empty box has no words and so gives no pairs, but an empty line is a word and pairs like the
// others: "a\n\nb" with "x\ny" yields " x" and " y" in the middle. Blanks and duplicates survive,
// so " b\na\na" with "y " gives three lines, two of them equal.
INSTANTIATE_TEST_SUITE_P(
    Table, Build,
    testing::Values(BuildCase{"emptyRegions", "", "x\ny", ""}, BuildCase{"emptyTrades", "a\nb", "", ""},
                    BuildCase{"bothEmpty", "", "", ""}, BuildCase{"oneByOne", "a", "x", "a x\r\n"},
                    BuildCase{"regionMajor", "a\nb", "x\ny\nz", "a x\r\na y\r\na z\r\nb x\r\nb y\r\nb z\r\n"},
                    BuildCase{"emptyLineBetweenRegions", "a\n\nb", "x\ny", "a x\r\na y\r\n x\r\n y\r\nb x\r\nb y\r\n"},
                    BuildCase{"emptyTradeWord", "a", "x\n\ny", "a x\r\na \r\na y\r\n"},
                    BuildCase{"finalLineEndAddsNoWord", "a\nb\n", "x\n", "a x\r\nb x\r\n"},
                    BuildCase{"onlyALineEndIsOneEmptyWord", "\n", "x", " x\r\n"},
                    BuildCase{"notTrimmedSortedOrDeduplicated", " b\na\na", "y ", " b y \r\na y \r\na y \r\n"},
                    BuildCase{"crlfBoxes", "a\r\nb\r\n", "x\r\n", "a x\r\nb x\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST may share the name Build with the fixture because the table's tests register under
// Table/Build.
TEST(Build, InitialWordsGiveTheSixteenKeywordsInOrder)
{
    const std::string list = buildKeywordList(gbk("广州\n上海\n北京\n苏州"), gbk("服装\n服饰\n制衣\n时装"));
    EXPECT_EQ(list, gbk("广州 服装\r\n广州 服饰\r\n广州 制衣\r\n广州 时装\r\n"
                        "上海 服装\r\n上海 服饰\r\n上海 制衣\r\n上海 时装\r\n"
                        "北京 服装\r\n北京 服饰\r\n北京 制衣\r\n北京 时装\r\n"
                        "苏州 服装\r\n苏州 服饰\r\n苏州 制衣\r\n苏州 时装\r\n"));
    // The first pair in GBK bytes, so a wrong code page cannot pass.
    EXPECT_EQ(list.substr(0, 11), "\xB9\xE3\xD6\xDD \xB7\xFE\xD7\xB0\r\n");
}

TEST(Build, WordListsGiveProductOfTheirLengths)
{
    EXPECT_EQ(buildKeywordList(S{"r1", "r2", "r3"}, S{"t1", "t2"}),
              "r1 t1\r\nr1 t2\r\nr2 t1\r\nr2 t2\r\nr3 t1\r\nr3 t2\r\n");
    // No words on one side gives no lines, while one empty word on each side gives 1 x 1 line
    // holding just the blank.
    EXPECT_EQ(buildKeywordList(S{"r"}, S{}), "");
    EXPECT_EQ(buildKeywordList(S{""}, S{""}), " \r\n");
}

struct CrLfCase {
    const char* name;
    std::string lf;
    std::string crlf;
};

void PrintTo(const CrLfCase& c, std::ostream* os) { *os << c.name; }

class CrLf : public testing::TestWithParam<CrLfCase> {};

TEST_P(CrLf, EveryLineFeedBecomesCrLf) { EXPECT_EQ(crlfLineEnds(GetParam().lf), GetParam().crlf); }

// Text without a final line end gains none, and the high GBK bytes pass through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, CrLf,
    testing::Values(CrLfCase{"empty", "", ""}, CrLfCase{"noLineEnd", "a b", "a b"},
                    CrLfCase{"finalEnd", "a\nb\n", "a\r\nb\r\n"}, CrLfCase{"emptyLines", "\n\n", "\r\n\r\n"},
                    CrLfCase{"gbkBytesUntouched", "\xB9\xE3\xD6\xDD\n\xB7\xFE", "\xB9\xE3\xD6\xDD\r\n\xB7\xFE"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SaveKeywordFile, WritesTheBytesAsTheyAre)
{
    TempDir dir;
    const auto path = dir / "k.txt";
    // The empty line, the trailing tab and blank and the unended last line would each expose
    // trimming or line-end conversion during the write.
    const std::string bytes = gbk("广州 服装\r\n\r\n 上海\t \r\nlast");
    saveKeywordFile(path, bytes);
    EXPECT_EQ(test::readBytes(path), bytes);
}

TEST(SaveKeywordFile, ReplacesALongerOldFile)
{
    TempDir dir;
    const auto path = dir / "k.txt";
    // The old file is 1000 bytes and the new one 5, so a write without truncation would leave 995
    // old bytes behind.
    test::writeBytes(path, std::string(1000, 'o'));
    saveKeywordFile(path, "a x\r\n");
    EXPECT_EQ(test::readBytes(path), "a x\r\n");
    // The single directory entry is k.txt itself; the empty braces are the end iterator.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file is left";
}

TEST(SaveKeywordFile, EmptyTextGivesAnEmptyFile)
{
    TempDir dir;
    const auto path = dir / "k.txt";
    test::writeBytes(path, "old\r\n");
    saveKeywordFile(path, "");
    // This must stop the test first, since file_size throws for a missing file.
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(SaveKeywordFile, UncreatablePlacesGiveCannotCreateFile)
{
    TempDir dir;
    // Two different causes of failure: a parent folder that does not exist, and a path already
    // taken by a directory.
    const std::filesystem::path missing = dir / "missing" / "k.txt";
    const std::filesystem::path directory = dir / "sub";
    std::filesystem::create_directory(directory);
    for (const auto& path : {missing, directory}) {
        try {
            saveKeywordFile(path, "a x\r\n");
            ADD_FAILURE() << "no error for " << path;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot create file " + pathText(path));
        }
    }
    // A failed save must neither create the missing parent nor replace or fill the directory.
    EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
    EXPECT_TRUE(std::filesystem::is_directory(directory));
    EXPECT_TRUE(std::filesystem::is_empty(directory));
}

TEST(SaveKeywordFile, SavedInitialListImportsWithSixteenLines)
{
    TempDir dir;
    const auto path = dir / "k.txt";
    saveKeywordFile(path, buildKeywordList(gbk("广州\n上海\n北京\n苏州"), gbk("服装\n服饰\n制衣\n时装")));
    // The CR LF after the last pair must not count as a seventeenth line.
    EXPECT_EQ(countTextLines(path), 16);
    const auto lines = loadLines(path);
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines.front(), gbk("广州 服装"));
    EXPECT_EQ(lines.back(), gbk("苏州 时装"));
}

} // namespace

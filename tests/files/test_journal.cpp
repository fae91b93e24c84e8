/*
 * Checks the journal that keeps result rows on disk while a run goes on, one row to a line with a
 * tab between address and title. Rows are added in memory, written by a flush and read back by a
 * parser that drops a torn last line; starting again empties the file and discarding removes it.
 */
#include "files/journal.h"
#include "testutil.h"

#include <gtest/gtest.h>

using namespace quembry;
using quembry::test::TempDir;

namespace {

struct ParseCase {
    const char* name;
    std::string bytes;
    std::vector<ResultRow> rows;
};

class ParseJournal : public testing::TestWithParam<ParseCase> {};

// The row splits at its first tab, so a later tab stays in the title, and only CR LF ends a line.
TEST_P(ParseJournal, TakesWholeLinesOnly) { EXPECT_EQ(parseJournal(GetParam().bytes), GetParam().rows); }

// A journal of the current form starts with the UTF-8 mark; one without it is of an earlier
// release, its lines in CP936.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseJournal,
    testing::Values(
        ParseCase{"empty", "", {}}, ParseCase{"markOnly", "\xEF\xBB\xBF", {}},
        ParseCase{"twoRows", "http://a/\tA\r\nhttp://b/\t\xB1\xB1\r\n", {{"http://a/", "A"}, {"http://b/", "北"}}},
        ParseCase{"utf8KeepsWhatGbkLacks",
                  "\xEF\xBB\xBFhttp://a/\tStra\xC3\x9F"
                  "e \xF0\x9F\x98\x80\r\nhttp://b/\t\xE5\x8C\x97\r\n",
                  {{"http://a/", "Straße 😀"}, {"http://b/", "北"}}},
        ParseCase{"tornLastLine", "http://a/\tA\r\nhttp://b/\tB", {{"http://a/", "A"}}},
        ParseCase{"tornAfterTheCarriageReturn", "http://a/\tA\r\nhttp://b/\tB\r", {{"http://a/", "A"}}},
        ParseCase{"titleWithATab", "http://a/\tx\ty\r\n", {{"http://a/", "x\ty"}}},
        ParseCase{"noTitle", "http://a/\r\n\t\r\n", {{"http://a/", ""}, {"", ""}}},
        ParseCase{"loneLineFeedIsNoLineEnd", "a\tb\nc\td\r\n", {{"a", "b\nc\td"}}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(JournalLine, KeepsARowOnOneLine)
{
    // CR LF together become one blank, as does a lone CR, LF or tab, so the reader finds just one
    // tab and one line end.
    EXPECT_EQ(journalLine({"http://a/", "one\r\ntwo\tthree\nfour\r"}), "http://a/\tone two three four \r\n");
    EXPECT_EQ(journalLine({"http://a/\tb", ""}), "http://a/ b\t\r\n");
}

TEST(RunJournal, RowsReachTheFileAtEachFlushAndANewRunEmptiesIt)
{
    TempDir dir;
    const auto file = dir / kJournalFileName;
    RunJournal journal(file);
    journal.start();
    journal.add({"http://a/", "A"});
    EXPECT_TRUE(RunJournal::read(file).empty()) << "kept until the page is done";
    EXPECT_TRUE(journal.flush());
    journal.add({"http://b/", "B\r\n"});
    EXPECT_TRUE(journal.flush());
    EXPECT_EQ(test::readBytes(file), "\xEF\xBB\xBFhttp://a/\tA\r\nhttp://b/\tB \r\n");
    EXPECT_EQ(RunJournal::read(file), (std::vector<ResultRow>{{"http://a/", "A"}, {"http://b/", "B "}}));

    journal.start();
    EXPECT_EQ(test::readBytes(file), "\xEF\xBB\xBF");
    journal.add({"http://c/", "C"});
    journal.discard();
    EXPECT_FALSE(std::filesystem::exists(file));
    // A journal that does not exist reads as no rows, not as an error.
    EXPECT_TRUE(RunJournal::read(file).empty());
}

// A flush that fails half-way leaves whole lines only; the next one writes what was kept.
TEST(RunJournal, AFailedFlushLeavesWholeLinesAndTheRowsKept)
{
    TempDir dir;
    const auto file = dir / kJournalFileName;
    RunJournal journal(file);
    journal.start();
    journal.add({"http://a/", "A"});
    ASSERT_TRUE(journal.flush());
    journal.add({"http://b/very/long/address/", "B"});
    // The mark and first line take 3 + 13 = 16 bytes, so a limit of 23 lets 7 bytes of the next
    // line through before the write fails. They must be gone afterwards, or the following flush
    // would write its line behind a torn one.
    test::withFileSizeLimit(23, [&] { EXPECT_FALSE(journal.flush()); });
    EXPECT_EQ(test::readBytes(file), "\xEF\xBB\xBFhttp://a/\tA\r\n");
    EXPECT_TRUE(journal.flush());
    EXPECT_EQ(RunJournal::read(file),
              (std::vector<ResultRow>{{"http://a/", "A"}, {"http://b/very/long/address/", "B"}}));
}

} // namespace

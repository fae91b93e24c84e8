/*
 * Checks the CSV form of result rows, from the quoting of one field to a whole file read back by
 * another program. A fixed moment and a fixed time zone make the time column predictable, so whole
 * records can be compared byte by byte. The time itself is tested in two steps: finding the local
 * offset for a moment, then writing the moment with a given offset. The last test saves a file,
 * appends a record to it and lets Python's csv module split it again.
 */
#include "files/csv.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace quembry;
using namespace std::chrono;
using quembry::test::readBytes;
using quembry::test::TempDir;
using quembry::test::writeBytes;

namespace {

// 2026-12-16 02:03:05 UTC, 10:03:05 in Beijing.
const sys_seconds kFound = sys_days{2026y / 12 / 16} + 2h + 3min + 5s;
// POSIX counts the offset westwards, so minus 8 means eight hours ahead of UTC.
const char* const kBeijing = "CST-8";

// Page, position and time are the same for each record made here, so in the Beijing zone it ends
// with ",1,2,2026-12-16T10:03:05+08:00" and only the three texts vary.
ResultRow record(std::string_view address, std::string_view title, std::string_view keyword)
{
    return {std::string(address), std::string(title), std::string(keyword), 1, 2, kFound};
}

// Which texts need quotes, and how quotes inside are written, as RFC 4180 section 2 has it.
struct FieldCase {
    const char* name;
    std::string title; // UTF-8, as the row holds it
    std::string field; // the title's field in the record
};

class CsvTitleField : public testing::TestWithParam<FieldCase> {};

TEST_P(CsvTitleField, QuotedOnlyWhenTheRfcAsksForIt)
{
    const test::TimeZoneGuard zone(kBeijing);
    const std::string line = csvRecord(record("http://www.example.com/", GetParam().title, "mp3"));
    EXPECT_EQ(line, "http://www.example.com/," + GetParam().field + ",mp3,1,2,2026-12-16T10:03:05+08:00\r\n");
}

// Comma, quote, CR and LF bring quotes around the field; tabs, outer blanks and the full-width
// comma do not. A title of one quote becomes four: the doubled quote and the pair around it.
INSTANTIATE_TEST_SUITE_P(Rfc4180, CsvTitleField,
                         testing::Values(FieldCase{"plain", "Example Domain", "Example Domain"},
                                         FieldCase{"empty", "", ""}, FieldCase{"comma", "a,b", "\"a,b\""},
                                         FieldCase{"quotesDoubled", "say \"hi\"", "\"say \"\"hi\"\"\""},
                                         FieldCase{"onlyAQuote", "\"", "\"\"\"\""},
                                         FieldCase{"crLfKept", "line one\r\nline two", "\"line one\r\nline two\""},
                                         FieldCase{"loneLf", "a\nb", "\"a\nb\""},
                                         FieldCase{"loneCr", "a\rb", "\"a\rb\""},
                                         FieldCase{"tabNeedsNoQuotes", "a\tb", "a\tb"},
                                         FieldCase{"blanksAroundKept", " padded ", " padded "},
                                         FieldCase{"chinese", "北京机械厂 – 首页", "北京机械厂 – 首页"},
                                         FieldCase{"fullWidthCommaIsText", "北京，上海", "北京，上海"},
                                         FieldCase{"chineseWithComma", "北京,上海", "\"北京,上海\""},
                                         FieldCase{"everythingAtOnce", " \"京\",\r\n\t ", "\" \"\"京\"\",\r\n\t \""}),
                         [](const testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.name); });

TEST(CsvRecord, EveryColumnInItsPlace)
{
    // Plus means west here: 02:03:05 less 3 hours 30 is 22:33:05 on the day before, and the record
    // shows that as -03:30.
    const test::TimeZoneGuard zone("NST+3:30");
    const ResultRow row{"http://www.example.com.cn/a?b=1,2", "机械", "北京 机械", 10, 100, kFound};
    EXPECT_EQ(csvRecord(row),
              "\"http://www.example.com.cn/a?b=1,2\",机械,北京 机械,10,100,2026-12-15T22:33:05-03:30\r\n");
}

// A row without an origin (put back from a journal) leaves its origin's fields empty.
TEST(CsvRecord, EmptyRowKeepsAllSixColumns)
{
    // Zero page, zero position and the default time come out as empty fields, not as 0 or a date
    // in 1970. The five commas stay, so readers still find six columns.
    EXPECT_EQ(csvRecord(ResultRow{}), ",,,,,\r\n");
    EXPECT_EQ(csvRecord(ResultRow{"http://a/", "", "", 0, 0, {}}), "http://a/,,,,,\r\n");
}

TEST(CsvFileStart, ByteOrderMarkThenTheListsColumnNames)
{
    EXPECT_EQ(csvFileStart(), "\xEF\xBB\xBF\xE7\xBD\x91\xE5\x9D\x80,\xE6\xA0\x87\xE9\xA2\x98,"
                              "\xE5\x85\xB3\xE9\x94\xAE\xE5\xAD\x97,\xE9\xA1\xB5,\xE5\xBA\x8F\xE5\x8F\xB7,"
                              "\xE6\x97\xB6\xE9\x97\xB4\r\n");
}

struct StampCase {
    const char* name;
    sys_seconds utc;
    seconds offset;
    const char* text;
};

class IsoTimestamp : public testing::TestWithParam<StampCase> {};

TEST_P(IsoTimestamp, LocalWallTimeWithItsOffset)
{
    EXPECT_EQ(isoTimestamp(LocalTime{GetParam().utc, GetParam().offset}), GetParam().text);
}

// The offset can move the date: 20:00 UTC on 31 December plus 8 hours is 04:00 on 1 January of the
// next year, and one hour after 23:59:59 on 28 February 2028 falls on the 29th.
INSTANTIATE_TEST_SUITE_P(Table, IsoTimestamp,
                         testing::Values(StampCase{"beijing", kFound, 8h, "2026-12-16T10:03:05+08:00"},
                                         StampCase{"utc", kFound, 0s, "2026-12-16T02:03:05+00:00"},
                                         StampCase{"halfHourWest", kFound, -(3h + 30min), "2026-12-15T22:33:05-03:30"},
                                         StampCase{"quarterHourEast", kFound, 5h + 45min, "2026-12-16T07:48:05+05:45"},
                                         StampCase{"nextDayEast", sys_days{2026y / 12 / 31} + 20h, 8h,
                                                   "2027-01-01T04:00:00+08:00"},
                                         StampCase{"leapDay", sys_days{2028y / 2 / 28} + 23h + 59min + 59s, 1h,
                                                   "2028-02-29T00:59:59+01:00"}),
                         [](const testing::TestParamInfo<StampCase>& info) { return std::string(info.param.name); });

using test::TimeZoneGuard;

TEST(LocalTime, OffsetOfTheZoneAtThatMoment)
{
    {
        TimeZoneGuard zone("CST-8");
        EXPECT_EQ(localTime(kFound).offset, 8h);
        EXPECT_EQ(localTime(kFound).utc, kFound);
    }
    {
        // Eastern time: standard in January, summer time in July.
        TimeZoneGuard zone("EST5EDT,M3.2.0,M11.1.0");
        // The rule starts summer time on the second Sunday of March and ends it on the first
        // Sunday of November, so 12:00 UTC is 07:00 in January and 08:00 in July.
        EXPECT_EQ(isoTimestamp(localTime(sys_days{2026y / 1 / 15} + 12h)), "2026-01-15T07:00:00-05:00");
        EXPECT_EQ(isoTimestamp(localTime(sys_days{2026y / 7 / 15} + 12h)), "2026-07-15T08:00:00-04:00");
    }
}

// Fields of each record as Python's csv module reads the file: fields split by 0x1F,
// records ended by 0x1E.
std::string readWithPython(const TempDir& dir, const std::filesystem::path& csv)
{
    const auto script = dir / "read.py";
    const auto out = dir / "out.bin";
    // newline='' stops Python from translating line ends, which would alter a CR LF inside a
    // quoted field, and utf-8-sig drops the byte order mark, which would otherwise stick to the
    // first column name.
    writeBytes(script, "import csv, sys\n"
                       "with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:\n"
                       "    rows = list(csv.reader(f))\n"
                       "with open(sys.argv[2], 'wb') as o:\n"
                       "    for row in rows:\n"
                       "        o.write('\\x1f'.join(row).encode('utf-8') + b'\\x1e')\n");
    const std::string command = "python3 '" + script.string() + "' '" + csv.string() + "' '" + out.string() + "'";
    // EXPECT rather than ASSERT, because a fatal GoogleTest assertion returns without a value and
    // so cannot stand in a function that returns a string.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return readBytes(out);
}

// Builds the same form from the expected rows: {{"a", "b"}, {"c"}} gives a, 0x1F, b, 0x1E, c,
// 0x1E. An empty field still gets its separator, so a lost column shows up.
std::string joined(const std::vector<std::vector<std::string>>& rows)
{
    std::string out;
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i)
            out += (i ? "\x1f" : "") + row[i];
        out += "\x1e";
    }
    return out;
}

TEST(CsvFile, PythonsCsvModuleReadsBackEveryFieldWithChineseIntact)
{
    const test::TimeZoneGuard zone(kBeijing);
    TempDir dir;
    const auto path = dir / "results.csv";
    saveResultsCsv(path, {record("http://www.例子.中国/", "例子 – \"首页\", 欢迎", "北京 机械"),
                          record("http://a.example.com/?x=1,2", "two\r\nlines\tand a tab", ""),
                          record("", " 前后空格 ", "kw")});
    // The command line appends to a file that already has its start.
    std::string appended = readBytes(path) + csvRecord(record("https://x.github.io/", "GitHub Pages", "github"));
    writeBytes(path, appended);

    // Python's utf-8-sig also accepts a file without the mark, so the mark is checked on the raw
    // bytes.
    EXPECT_EQ(readBytes(path).substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(
        readWithPython(dir, path),
        joined({{"网址", "标题", "关键字", "页", "序号", "时间"},
                {"http://www.例子.中国/", "例子 – \"首页\", 欢迎", "北京 机械", "1", "2", "2026-12-16T10:03:05+08:00"},
                {"http://a.example.com/?x=1,2", "two\r\nlines\tand a tab", "", "1", "2", "2026-12-16T10:03:05+08:00"},
                {"", " 前后空格 ", "kw", "1", "2", "2026-12-16T10:03:05+08:00"},
                {"https://x.github.io/", "GitHub Pages", "github", "1", "2", "2026-12-16T10:03:05+08:00"}}));
}

} // namespace

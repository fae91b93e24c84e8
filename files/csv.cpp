#include "files/csv.h"

#include "core/textfile.h"

#include <cstdio>
#include <ctime>

namespace quembry {

LocalTime localTime(std::chrono::sys_seconds utc)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(utc);
    std::tm local{};
    localtime_r(&t, &local);
    // tm_gmtoff counts seconds east of UTC at that moment, daylight saving included: UTC+8 gives
    // 28800.
    return {utc, std::chrono::seconds(local.tm_gmtoff)};
}

std::string isoTimestamp(const LocalTime& time)
{
    using namespace std::chrono;
    const auto wall = time.utc + time.offset;
    // Rounding down keeps moments before 1970 right: -1 s falls on 1969-12-31 at 23:59:59, not on
    // a negative clock time.
    const auto day = floor<days>(wall);
    const year_month_day date{day};
    const hh_mm_ss clock{wall - day};
    const auto offsetMinutes = duration_cast<minutes>(time.offset).count();
    // The sign is printed apart from the digits, so -210 minutes becomes -03:30; dividing the
    // signed value would give -3 and -30.
    const long absMinutes = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d%c%02ld:%02ld", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), offsetMinutes < 0 ? '-' : '+', absMinutes / 60,
                  absMinutes % 60);
    return text;
}

std::string csvField(std::string_view utf8)
{
    // UTF-8 continuation bytes are 0x80 and above, so these ASCII bytes are always characters.
    if (utf8.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(utf8);
    std::string out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (const char c : utf8) {
        // A quote inside is written twice: a"b becomes "a""b".
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string csvFileStart() { return "\xEF\xBB\xBF网址,标题,关键字,页,序号,时间\r\n"; }

std::string csvRecord(const ResultRow& row)
{
    std::string line = csvField(row.target);
    line += ',';
    line += csvField(row.title);
    line += ',';
    line += csvField(row.keyword);
    line += ',';
    if (row.page > 0)
        line += std::to_string(row.page);
    line += ',';
    if (row.rank > 0)
        line += std::to_string(row.rank);
    line += ',';
    if (row.foundAt.time_since_epoch().count() != 0)
        line += isoTimestamp(localTime(row.foundAt));
    line += "\r\n";
    return line;
}

void saveResultsCsv(const std::filesystem::path& path, const std::vector<ResultRow>& rows)
{
    std::string bytes = csvFileStart();
    for (const ResultRow& row : rows)
        bytes += csvRecord(row);
    replaceFile(path, bytes, WriteErrors::Stream);
}

} // namespace quembry

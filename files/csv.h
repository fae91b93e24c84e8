#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Result rows as comma-separated values for spreadsheets: UTF-8 with a byte-order mark,
// quoting as RFC 4180 has it, CR LF after every record.
namespace quembry {

// A moment and the UTC offset in force where it was seen.
struct LocalTime {
    std::chrono::sys_seconds utc;   // the moment
    std::chrono::seconds offset{0}; // local time minus UTC
};

// The moment with the offset of the process's time zone (TZ) at that moment.
LocalTime localTime(std::chrono::sys_seconds utc);

// ISO 8601 local time with its offset, "2026-12-16T10:03:05+08:00".
std::string isoTimestamp(const LocalTime& time);

// One row of the result list; texts are CP936 byte strings as the program keeps them.
struct ResultRecord {
    std::string address; // the target address
    std::string title;   // the link text, line breaks and tabs included
    std::string keyword; // the keyword line the row was found for
    int page = 0;        // result page of that keyword, from 1
    int rank = 0;        // place on that page, from 1
    LocalTime foundAt;   // when the page was analysed
};

// One field: enclosed in double quotes, its quotes doubled, when it holds a comma, a quote,
// CR or LF; otherwise as it is. Bytes in, bytes out.
std::string csvField(std::string_view utf8);

// The start of a new file: the UTF-8 byte-order mark and the header line, the list's own
// column names "网址,标题,关键字,页,序号,时间".
std::string csvFileStart();

// One record in UTF-8, CR LF-ended; appended to a file that already has its start.
std::string csvRecord(const ResultRecord& record);

// Writes a whole file: the start, then every record. The file is replaced only when complete:
// "Cannot create file %s" or "Stream write error" leave the old one whole.
void saveResultsCsv(const std::filesystem::path& path, const std::vector<ResultRecord>& records);

} // namespace quembry

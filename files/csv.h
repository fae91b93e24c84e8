#pragma once

#include "core/resultrow.h"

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

// One field: enclosed in double quotes, its quotes doubled, when it holds a comma, a quote,
// CR or LF; otherwise as it is. Bytes in, bytes out.
std::string csvField(std::string_view utf8);

// The start of a new file: the UTF-8 byte-order mark and the header line, the list's own
// column names "网址,标题,关键字,页,序号,时间".
std::string csvFileStart();

// One row as a record, CR LF-ended, its time in the process's time zone; appended to a file
// that already has its start. A row put back from a journal leaves page, place and time empty.
std::string csvRecord(const ResultRow& row);

// Writes a whole file: the start, then every row. The file is replaced only when complete:
// "Cannot create file %s" or "Stream write error" leave the old one whole.
void saveResultsCsv(const std::filesystem::path& path, const std::vector<ResultRow>& rows);

} // namespace quembry

/*
 * Keeps the settings as plain lines known by their position alone, so the reader and
 * settingsFileBytes must hold the same order.
 */
#include "settings/settingsfile.h"

#include "core/intconv.h"
#include "core/textfile.h"

#include <algorithm>
#include <system_error>

namespace quembry {

void ReadSettingsFile(const std::filesystem::path& appDir, SettingsTarget& target)
{
    const auto path = appDir / kSettingsFileName;
    std::error_code ec;
    // Without a file the target keeps the values it has.
    if (!std::filesystem::exists(path, ec))
        return;
    TextReader reader(path);
    target.setKeywordFilePath(reader.readLine());
    target.setKeywordIndex(strToInt(reader.readLine()));
    target.setDedupe(reader.readLine() == "qcyes");
    target.setInterval(std::clamp(strToInt(reader.readLine()), 1, 1000));
    // A file of four lines leaves engine and one-per-site untouched.
    if (reader.eof())
        return;
    target.setEngine(reader.readLine());
    target.setOnePerSite(!reader.eof() && reader.readLine() == "yes");
}

std::string settingsFileBytes(const SettingsValues& v)
{
    std::string text;
    text += v.keywordFilePath + "\r\n";
    // Turns an index counted from 1 into a position from 0: 5 is written as 4. The wider type
    // keeps the subtraction from overflowing at the lowest int.
    text += std::to_string(static_cast<int64_t>(v.keywordIndex) - 1) + "\r\n";
    text += std::string(v.dedupe ? "qcyes" : "qcno") + "\r\n";
    text += std::to_string(v.interval) + "\r\n";
    text += v.engine + "\r\n";
    text += std::string(v.onePerSite ? "yes" : "no") + "\r\n";
    return text;
}

void WriteSettingsFile(const std::filesystem::path& appDir, const SettingsValues& values)
{
    replaceFile(appDir / kSettingsFileName, settingsFileBytes(values), WriteErrors::TextFile);
}

} // namespace quembry

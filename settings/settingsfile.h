#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace quembry {

// quembry.ini: bare lines, CR LF after each: keyword file path, resume position, "qcyes"/"qcno",
// interval in seconds; then the search engine's profile and "yes"/"no" for one row per site.
// Readers of the first four lines ignore the rest; a file of four lines means the classic
// engine and every row.
inline constexpr const char* kSettingsFileName = "quembry.ini";

// Receives the lines as they are read; a failing line leaves the earlier ones applied.
class SettingsTarget {
public:
    virtual ~SettingsTarget() = default;
    virtual void setKeywordFilePath(const std::string& ansiPath) = 0;
    virtual void setKeywordIndex(int32_t index) = 0;
    virtual void setDedupe(bool checked) = 0;
    virtual void setInterval(int32_t seconds) = 0;                  // clamped into 1..1000 here
    virtual void setEngine(const std::string& name) { (void)name; } // "" when the file has no fifth line
    virtual void setOnePerSite(bool checked) { (void)checked; }
};

struct SettingsValues {
    std::string keywordFilePath; // CP936
    int32_t keywordIndex = 0;    // written as keywordIndex - 1
    bool dedupe = false;
    int32_t interval = 5; // as in the field, not clamped
    std::string engine = "classic";
    bool onePerSite = false;
};

// No file: nothing happens. Throws the text-file or integer conversion error.
void ReadSettingsFile(const std::filesystem::path& appDir, SettingsTarget& target);
// Replaces the file whole; a failed write leaves the previous file as it was.
void WriteSettingsFile(const std::filesystem::path& appDir, const SettingsValues& values);
std::string settingsFileBytes(const SettingsValues& values);

} // namespace quembry

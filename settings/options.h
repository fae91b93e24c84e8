#pragma once

#include "settings/proxy.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// quembry-options.ini beside quembry.ini: the options quembry.ini has no room for. UTF-8 INI text
// ("[group]", "key=value", whole-line "#" and ";" comments); keys and groups ignore letter case.
namespace quembry {

inline constexpr const char* kOptionsFileName = "quembry-options.ini";

// What a run does on the block page.
enum class OnBlock {
    End,  // end the run, as without options
    Wait, // wait blockWait before going on
};

// How addresses are written (files/addressform.h gives the forms).
enum class AddressOption {
    Full,   // as found
    Origin, // "scheme://host[:port]/"
    Host,   // the host alone
};

// The longest duration an option takes.
inline constexpr std::chrono::seconds kMaxDuration{24 * 3600};

struct RunOptions {
    OnBlock onBlock = OnBlock::End;      // what to do on the block page
    std::chrono::seconds blockWait{300}; // how long onBlock=wait waits
    int retries = 3;                     // page loads tried again after a failure, 0 to 100
    std::chrono::seconds errorWait{0};   // pause before such a retry
    int jitter = 0;                      // percent by which each wait may vary, 0 to 100

    bool operator==(const RunOptions&) const = default;
};

struct ProxyOptions {
    std::optional<ProxyAddress> proxy; // never with a password
    std::string list;                  // path of a proxy list file (UTF-8), "" for none

    bool operator==(const ProxyOptions&) const = default;
};

struct FilterOptions {
    std::string exclude;                         // path of an exclusion file (UTF-8), "" for none
    AddressOption address = AddressOption::Full; // the form addresses are written in

    bool operator==(const FilterOptions&) const = default;
};

struct RelatedOptions {
    bool collect = false; // keep the engine's related searches
    std::string file;     // path of the file that collects them (UTF-8), "" for none

    bool operator==(const RelatedOptions&) const = default;
};

struct Options {
    RunOptions run;         // [run]
    ProxyOptions proxy;     // [proxy]
    FilterOptions filter;   // [filter]
    RelatedOptions related; // [related]

    bool operator==(const Options&) const = default;
};

struct OptionsProblem {
    int line = 0;        // counted from 1
    std::string key;     // the key or group the line names, "" when it names none
    std::string message; // "quembry-options.ini 第 N 行：...", Chinese, for the error box or stderr
};

struct OptionsRead {
    Options options;                      // a key whose value is bad keeps its default
    std::vector<OptionsProblem> problems; // in line order
};

// "90" (seconds), "30s", "5m", "1h": digits and an optional unit, 0 to 24h; nullopt otherwise.
std::optional<std::chrono::seconds> parseDuration(std::string_view text);
// The largest unit that divides the value: 300 is "5m", 90 is "90s", 7200 is "2h", 0 is "0".
std::string formatDuration(std::chrono::seconds duration);

// The options in a file's bytes (a UTF-8 byte-order mark accepted; CR LF, LF or CR line ends).
OptionsRead parseOptions(std::string_view bytes);
// The file in appDir; a missing file gives every default and no problem. Throws the stream
// error "Cannot open file %s" when it exists but cannot be read.
OptionsRead readOptionsFile(const std::filesystem::path& appDir);

// The previous file's bytes with the options put in: its comments, blank lines, unknown groups
// and keys, bad lines and order stay; each known key's first line gets the option's value; a
// key the file lacks is added to its group only when its value is not the default. The file's
// byte-order mark and first line end (CR LF for a new file) are kept.
std::string optionsFileBytes(std::string_view previousBytes, const Options& options);
// Rewrites the file in appDir from its present bytes, replacing it whole (temporary file, then
// rename). Throws the stream or text-file error.
void writeOptionsFile(const std::filesystem::path& appDir, const Options& options);

} // namespace quembry

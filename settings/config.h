#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quembry {

inline constexpr const char* kDefaultSearchHost = "www.google.com";

// HOST or HOST:PORT with a DNS name, an IPv4 address or a bracketed IPv6 address; anything
// that could change the URL around it is refused.
bool isValidSearchHost(const std::string& host);

// --search-host, else QUEMBRY_SEARCH_HOST, else the default. Throws Error on a bad value.
std::string resolveSearchHost(const std::optional<std::string>& option);
// --search-host, else QUEMBRY_SEARCH_HOST, else nothing: each engine profile's own host. A value
// may name the scheme too ("http://HOST[:PORT]", "https://HOST[:PORT]"). Throws Error on a bad value.
std::optional<std::string> searchHostOverride(const std::optional<std::string>& option);

// --app-dir, else the program's directory, else (not writable, or a system program folder such
// as /usr/bin) the per-user configuration directory. The result ends in the path separator.
std::filesystem::path resolveAppDir(const std::optional<std::filesystem::path>& option,
                                    const std::filesystem::path& programDir);

} // namespace quembry

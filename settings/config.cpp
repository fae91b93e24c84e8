#include "settings/config.h"

#include "core/errors.h"

#include <cctype>
#include <cstdlib>
#include <system_error>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

namespace quembry {
namespace {

// The system's shared program folders hold every installed program: even where they are writable
// (as root) a settings file there would outlive the package that put the program there.
bool isSystemProgramDirectory(const std::filesystem::path& dir)
{
    // The comparison is by text, so the path is normalised and its trailing slashes go:
    // "/usr/local/../bin/" becomes "/usr/bin". Links are not followed, and folders below a listed
    // one do not match.
    std::string text = dir.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    for (const char* system : {"/bin", "/sbin", "/usr/bin", "/usr/sbin", "/usr/games", "/usr/local/bin",
                               "/usr/local/sbin", "/usr/local/games"}) {
        if (text == system)
            return true;
    }
    return false;
}

bool isDirectoryWritable(const std::filesystem::path& dir)
{
#if defined(__unix__) || defined(__APPLE__)
    // Asks for the real user's rights and leaves the folder untouched; other platforms try it by
    // creating and removing a file.
    return ::access(dir.c_str(), W_OK) == 0;
#else
    std::error_code ec;
    const auto probe = dir / ".quembry-write-test";
    std::FILE* f = std::fopen(probe.string().c_str(), "wb");
    if (!f)
        return false;
    std::fclose(f);
    std::filesystem::remove(probe, ec);
    return true;
#endif
}

std::filesystem::path withSeparator(std::filesystem::path dir)
{
    // Appending an empty name adds a separator only where there is none: "/a" becomes "/a/", and
    // "/a/" stays.
    dir /= "";
    return dir;
}

} // namespace

bool isValidSearchHost(const std::string& host)
{
    if (host.empty() || host.size() > 255)
        return false;
    std::string_view name = host;
    std::string_view port;
    if (name.front() == '[') {
        const auto close = name.find(']');
        // Refuses a bracket left open and the empty "[]".
        if (close == std::string_view::npos || close == 1)
            return false;
        for (const char c : name.substr(1, close - 1))
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
                return false;
        const auto rest = name.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            port = rest.substr(1);
            if (port.empty())
                return false;
        }
    } else {
        // Splits at the first colon, so an IPv6 address without brackets fails: "fe80::1" leaves
        // ":1" as the port, which is not all digits.
        const auto colon = name.find(':');
        if (colon != std::string_view::npos) {
            port = name.substr(colon + 1);
            name = name.substr(0, colon);
            if (port.empty())
                return false;
        }
        if (name.empty() || name.front() == '.' || name.front() == '-')
            return false;
        // The cast matters: a negative char passed to isalnum is undefined behaviour.
        for (const char c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-')
                return false;
    }
    // Five digits at most keep std::stoi within range; 99999 still converts and is then refused by
    // the upper limit.
    if (port.size() > 5)
        return false;
    for (const char c : port)
        if (c < '0' || c > '9')
            return false;
    return port.empty() || (std::stoi(std::string(port)) > 0 && std::stoi(std::string(port)) <= 65535);
}

std::optional<std::string> searchHostOverride(const std::optional<std::string>& option)
{
    std::optional<std::string> host = option;
    if (!host) {
        if (const char* env = std::getenv("QUEMBRY_SEARCH_HOST"); env && *env)
            host = env;
    }
    if (!host)
        return host;
    // "http://HOST[:PORT]" or "https://HOST[:PORT]" chooses the scheme as well.
    std::string scheme;
    std::string name = *host;
    for (const char* prefix : {"http://", "https://"}) {
        if (name.starts_with(prefix)) {
            scheme = prefix;
            name.erase(0, scheme.size());
            if (name.ends_with('/'))
                name.pop_back();
        }
    }
    if (!isValidSearchHost(name))
        throw Error("Invalid search host: " + *host);
    return scheme + name;
}

std::string resolveSearchHost(const std::optional<std::string>& option)
{
    std::string host = kDefaultSearchHost;
    if (option)
        host = *option;
    else if (const char* env = std::getenv("QUEMBRY_SEARCH_HOST"); env && *env)
        host = env;
    if (!isValidSearchHost(host))
        throw Error("Invalid search host: " + host);
    return host;
}

std::filesystem::path resolveAppDir(const std::optional<std::filesystem::path>& option,
                                    const std::filesystem::path& programDir)
{
    std::error_code ec;
    if (option) {
        const auto dir = std::filesystem::absolute(*option, ec);
        std::filesystem::create_directories(dir, ec);
        return withSeparator(dir);
    }
    // The folder list is asked first, since root would pass the write test in /usr/bin.
    if (!isSystemProgramDirectory(programDir) && isDirectoryWritable(programDir))
        return withSeparator(programDir);
    std::filesystem::path config;
    // Empty variables are passed over. With only HOME=/home/u set, the result is
    // "/home/u/.config/quembry/".
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        config = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        config = std::filesystem::path(home) / ".config";
    else
        config = std::filesystem::temp_directory_path(ec);
    const auto dir = config / "quembry";
    std::filesystem::create_directories(dir, ec);
    return withSeparator(dir);
}

} // namespace quembry

#pragma once

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <sys/resource.h>

namespace quembry::test {

// A fresh directory that is removed when the test ends.
class TempDir {
public:
    TempDir()
    {
        std::random_device rd;
        path_ =
            std::filesystem::temp_directory_path() / ("quembry-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline void writeBytes(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs fn with files limited to `bytes`, so a write fails the way a full disk does, also for root.
inline void withFileSizeLimit(rlim_t bytes, const std::function<void()>& fn)
{
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &small);
    fn();
    setrlimit(RLIMIT_FSIZE, &old);
}

} // namespace quembry::test

#include "core/codepage.h"
#include "core/collate.h"

#include <cstdlib>
#include <ctime>
#include <optional>

namespace quembry::test {

// Test sources are UTF-8; the program's strings are CP936.
inline std::string gbk(std::string_view utf8) { return quembry::ansiFromUtf8(utf8); }

// Sets the comparison's locale for one scope; the one before comes back also when an
// assertion ends the test early.
class LocaleGuard {
public:
    explicit LocaleGuard(const std::string& name) : previous_(TextCollator::localeName())
    {
        TextCollator::setLocale(name);
    }
    ~LocaleGuard() { TextCollator::setLocale(previous_); }
    LocaleGuard(const LocaleGuard&) = delete;
    LocaleGuard& operator=(const LocaleGuard&) = delete;

private:
    std::string previous_;
};

// Sets or removes an environment variable for one scope, and puts back what was there.
class EnvGuard {
public:
    EnvGuard(const char* name, const std::optional<std::string>& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            previous_ = old;
        set(value);
    }
    ~EnvGuard() { set(previous_); }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    void set(const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Sets TZ for one scope and makes the C library read it again on the way in and out.
class TimeZoneGuard {
public:
    explicit TimeZoneGuard(const char* tz) : env_("TZ", std::string(tz)) { ::tzset(); }
    ~TimeZoneGuard()
    {
        env_.set(previous_);
        ::tzset();
    }
    TimeZoneGuard(const TimeZoneGuard&) = delete;
    TimeZoneGuard& operator=(const TimeZoneGuard&) = delete;

private:
    std::optional<std::string> previous_ =
        std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
    EnvGuard env_;
};

} // namespace quembry::test

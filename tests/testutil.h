#pragma once

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <vector>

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

// The lines of `bytes` split at `end`; an unended last line is one too.
inline std::vector<std::string> lines(const std::string& bytes, const std::string& end = "\n")
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t at; (at = bytes.find(end, start)) != std::string::npos; start = at + end.size())
        out.push_back(bytes.substr(start, at - start));
    if (start < bytes.size())
        out.push_back(bytes.substr(start));
    return out;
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

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <optional>

namespace quembry::test {

// Test sources are UTF-8; the program's strings are CP936.
inline std::string gbk(std::string_view utf8) { return quembry::ansiFromUtf8(utf8); }

// A line for the sort's random inputs: often a repeat of an earlier one, or one in other letter
// case; else pieces of addresses, Chinese and full-width letters, blanks and tabs.
inline std::string randomLine(std::mt19937& rng, const std::vector<std::string>& earlier)
{
    static const std::vector<std::string> pieces{
        "http://www.", "bei", "JING",      "shang",     "hai",       ".com/",       "/",           "?q=", "_", "-",
        "1",           "42",  gbk("北京"), gbk("上海"), gbk("网站"), gbk("ＡＢＣ"), gbk("ａｂｃ"), " ",   "\t"};
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
    const int p = percent(rng);
    if (p < 30 && !earlier.empty())
        return earlier[std::uniform_int_distribution<size_t>(0, earlier.size() - 1)(rng)];
    if (p < 45 && !earlier.empty()) {
        std::string line = earlier[std::uniform_int_distribution<size_t>(0, earlier.size() - 1)(rng)];
        for (auto& ch : line)
            if (std::isalpha(static_cast<unsigned char>(ch)) && percent(rng) < 50)
                ch = static_cast<char>(std::isupper(static_cast<unsigned char>(ch)) ? std::tolower(ch)
                                                                                    : std::toupper(ch));
        return line;
    }
    std::string line;
    for (int n = 1 + percent(rng) % 6; n > 0; --n)
        line += pieces[pick(rng)];
    return line;
}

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

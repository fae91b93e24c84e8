/*
 * Checks how the search host and the application folder are picked from an option, the environment
 * and a fallback, and which host strings are accepted at all. Cases within a test run from one
 * source to the next, so the environment value set on one line decides what the following lines
 * expect.
 */
#include "core/errors.h"
#include "settings/config.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace quembry;

namespace {

TEST(SearchHost, AcceptsHostsAndPortsOnly)
{
    for (const char* ok : {"www.google.com", "127.0.0.1:8080", "localhost", "[::1]:80", "a-b.example", "x:65535"}) {
        EXPECT_TRUE(isValidSearchHost(ok)) << ok;
    }
    // Ports run from 1 to 65535: 0 and 65536 fail on either side, while x:65535 passes above. A
    // colon needs a port after it, and a bracketed address needs its closing bracket.
    for (const char* bad : {"", "a/b", "host:0", "host:65536", "host:", "a b", "h?x=1", "user@host", "-x.com", "[::1",
                            "host:80/path", "h#x", "[zz]"}) {
        EXPECT_FALSE(isValidSearchHost(bad)) << bad;
    }
}

TEST(SearchHost, OptionBeatsEnvironmentBeatsDefault)
{
    test::EnvGuard env("QUEMBRY_SEARCH_HOST", std::nullopt);
    EXPECT_EQ(resolveSearchHost(std::nullopt), "www.google.com");
    env.set("127.0.0.1:9000");
    EXPECT_EQ(resolveSearchHost(std::nullopt), "127.0.0.1:9000");
    EXPECT_EQ(resolveSearchHost(std::string("localhost:1")), "localhost:1");
    // A malformed environment value raises an error in both functions instead of falling back to
    // the default host.
    env.set("evil/path");
    EXPECT_THROW(resolveSearchHost(std::nullopt), Error);
    EXPECT_THROW(searchHostOverride(std::nullopt), Error);
}

TEST(SearchHost, WithoutOptionOrEnvironmentEachProfileAsksItsOwnHost)
{
    test::EnvGuard env("QUEMBRY_SEARCH_HOST", std::nullopt);
    EXPECT_EQ(searchHostOverride(std::nullopt), std::nullopt);
    EXPECT_EQ(searchHostOverride(std::string("127.0.0.1:8")), std::optional<std::string>("127.0.0.1:8"));
    env.set("127.0.0.1:9000");
    EXPECT_EQ(searchHostOverride(std::nullopt), std::optional<std::string>("127.0.0.1:9000"));
}

TEST(AppDir, OptionThenProgramFolderThenUserConfiguration)
{
    test::TempDir dir;
    // Joining with "" adds a trailing separator, which path comparison counts, so the result must
    // end in one. The option's folder does not exist beforehand; the call creates it.
    EXPECT_EQ(resolveAppDir(dir / "portable", "/nonexistent"), dir / "portable" / "");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "portable"));
    EXPECT_EQ(resolveAppDir(std::nullopt, dir.path()), dir.path() / "");
    const test::EnvGuard env("XDG_CONFIG_HOME", (dir / "config").string());
    EXPECT_EQ(resolveAppDir(std::nullopt, "/nonexistent/program/dir"), dir / "config" / "quembry" / "");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "config" / "quembry"));
}

// An installed program keeps its settings per user even when its folder is writable (root).
TEST(AppDir, SystemProgramFoldersAreNeverTheAppDir)
{
    test::TempDir dir;
    const test::EnvGuard env("XDG_CONFIG_HOME", (dir / "config").string());
    // The spellings with a trailing slash and with "/./" must count as the same system folder as
    // /usr/bin.
    for (const char* system : {"/usr/bin", "/usr/bin/", "/usr/local/bin", "/bin", "/usr/games", "/usr/./bin"})
        EXPECT_EQ(resolveAppDir(std::nullopt, system), dir / "config" / "quembry" / "") << system;
    // A folder of its own stays the program's, wherever it lies.
    std::filesystem::create_directories(dir / "usr" / "bin");
    // Ending in usr/bin is not enough to be a system folder; the whole path has to match.
    EXPECT_EQ(resolveAppDir(std::nullopt, dir / "usr" / "bin"), dir / "usr" / "bin" / "");
    EXPECT_EQ(resolveAppDir(std::optional<std::filesystem::path>(dir / "own"), "/usr/bin"), dir / "own" / "");
}

} // namespace

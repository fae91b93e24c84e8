/*
 * Checks which search host and which application folder win when several sources could supply
 * them. Both resolvers read environment variables, so the tests set and unset these themselves.
 */
#include "app/config.h"
#include "core/errors.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace quembry;

namespace {

TEST(SearchHost, AcceptsHostsAndPortsOnly)
{
    // The pairs around the limits matter: port 65535 passes, 0 and 65536 do not, and a colon must
    // be followed by a port.
    for (const char* ok : {"www.google.com", "127.0.0.1:8080", "localhost", "[::1]:80", "a-b.example", "x:65535"}) {
        EXPECT_TRUE(isValidSearchHost(ok)) << ok;
    }
    for (const char* bad : {"", "a/b", "host:0", "host:65536", "host:", "a b", "h?x=1", "user@host", "-x.com", "[::1",
                            "host:80/path", "h#x", "[zz]"}) {
        EXPECT_FALSE(isValidSearchHost(bad)) << bad;
    }
}

TEST(SearchHost, OptionBeatsEnvironmentBeatsDefault)
{
    ::unsetenv("QUEMBRY_SEARCH_HOST");
    EXPECT_EQ(resolveSearchHost(std::nullopt), "www.google.com");
    ::setenv("QUEMBRY_SEARCH_HOST", "127.0.0.1:9000", 1);
    EXPECT_EQ(resolveSearchHost(std::nullopt), "127.0.0.1:9000");
    // The variable is still set here, so this shows the option winning over it.
    EXPECT_EQ(resolveSearchHost(std::string("localhost:1")), "localhost:1");
    ::setenv("QUEMBRY_SEARCH_HOST", "evil/path", 1);
    // A value from the environment is validated too.
    EXPECT_THROW(resolveSearchHost(std::nullopt), Error);
    ::unsetenv("QUEMBRY_SEARCH_HOST");
}

TEST(AppDir, OptionThenProgramFolderThenUserConfiguration)
{
    test::TempDir dir;
    // Joining with an empty path adds a trailing separator, which std::filesystem counts in
    // comparisons.
    EXPECT_EQ(resolveAppDir(dir / "portable", "/nonexistent"), dir / "portable" / "");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "portable"));
    EXPECT_EQ(resolveAppDir(std::nullopt, dir.path()), dir.path() / "");
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    EXPECT_EQ(resolveAppDir(std::nullopt, "/nonexistent/program/dir"), dir / "config" / "quembry" / "");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "config" / "quembry"));
    ::unsetenv("XDG_CONFIG_HOME");
}

} // namespace

/*
 * Checks the version's JSON and text forms, the shape of the version line built into this program,
 * and the CMake step that generates the version source. generate runs that step as a child process
 * with a chosen build number and returns its exit status and stderr; the last test then reads the
 * generated source as text, without compiling it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "Client/Version.hpp"
#include "TestSupport/Process.hpp"

namespace lumra::client {
namespace {

// A numbered version is a JSON number, a development version a string.
TEST(VersionTest, JsonAndTextForms) {
  EXPECT_EQ(support::writeJson(versionToJson(Version::dev())), R"({"version":"dev"})");
  EXPECT_EQ(support::writeJson(versionToJson(Version::numbered(412))), R"({"version":412})");
  EXPECT_EQ(versionText(Version::numbered(412)), "Version 412");
  EXPECT_EQ(versionText(Version::dev()), "DevVersion");
  EXPECT_EQ(Version::numbered(3), Version::numbered(3));
  EXPECT_NE(Version::numbered(3), Version::dev());
}

TEST(VersionTest, VersionLineHasItsFixedShape) {
  // regex_match must cover the whole line, so nothing may stand before or after this shape.
  const std::regex shape(R"(production-deploy@[0-9a-f]{40} \(Built on .+ \(Build #[0-9]+\) at )"
                         R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d+ UTC\))");
  EXPECT_TRUE(std::regex_match(std::string(versionLine()), shape)) << versionLine();
}

// Runs the build step that fixes the version with CIRCLE_BUILD_NUM set to value.
std::pair<int, std::string> generate(const char* value, const std::filesystem::path& output) {
  ::setenv("CIRCLE_BUILD_NUM", value, 1);
  // The child inherits the variable set above. CMake needs the -D definitions before -P, or the
  // script does not see them.
  testsupport::ChildProcess step(
      CMAKE_COMMAND_PATH, {"-DSOURCE_DIR=" LUMRA_SOURCE_DIR, "-DOUTPUT=" + output.string(), "-P",
                           LUMRA_SOURCE_DIR "/src/Client/GenerateBuildVersion.cmake"});
  ::unsetenv("CIRCLE_BUILD_NUM");
  // A step that gives no exit status counts as -1, never as success.
  const int status = step.waitForExit().value_or(-1);
  return {status, step.err()};
}

TEST(VersionTest, BuildStepReadsTheBuildNumber) {
  // The process id keeps test runs going on at the same time from writing the same file.
  const auto output = std::filesystem::temp_directory_path() /
                      ("lumra-version-" + std::to_string(::getpid()) + ".cpp");
  // Spaces around the number are accepted and dropped.
  const auto [okStatus, okErr] = generate(" 412 ", output);
  ASSERT_EQ(okStatus, 0) << okErr;
  std::ifstream in(output);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Version::numbered(412LL)"), std::string::npos) << text;
  EXPECT_NE(text.find("(Build #412)"), std::string::npos) << text;

  // Leading zeros are decimal, not an octal literal; the 64-bit extremes embed as themselves.
  const struct {
    const char* value;
    const char* embedded;
  } numbered[] = {
      {"0412", "Version::numbered(412LL)"},
      {"9223372036854775807", "Version::numbered(9223372036854775807LL)"},
      {"-9223372036854775808", "Version::numbered(-9223372036854775807LL - 1)"},
  };
  for (const auto& c : numbered) {
    const auto [status, err] = generate(c.value, output);
    ASSERT_EQ(status, 0) << c.value << ": " << err;
    std::ifstream generated(output);
    const std::string source((std::istreambuf_iterator<char>(generated)),
                             std::istreambuf_iterator<char>());
    EXPECT_NE(source.find(c.embedded), std::string::npos) << c.value << ": " << source;
  }

  // Besides text that is no number, these are the values one past each 64-bit end and one far
  // beyond.
  for (const char* bad :
       {"abc", "", "12x", "9223372036854775808", "-9223372036854775809", "100000000000000000000"}) {
    const auto [badStatus, badErr] = generate(bad, output);
    EXPECT_NE(badStatus, 0) << bad;
    EXPECT_NE(badErr.find("cannot parse build number from environment variable CIRCLE_BUILD_NUM"),
              std::string::npos)
        << bad << ": " << badErr;
  }
  std::filesystem::remove(output);
}

}  // namespace
}  // namespace lumra::client

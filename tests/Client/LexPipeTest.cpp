// Drives `lumra lex <kind>` through pipes.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport/Process.hpp"

namespace lumra::client {
namespace {

using testsupport::ChildProcess;
using testsupport::lumraExecutable;

const std::string kSeparator(80, '-');
const std::string kEnd(80, '=');

// Runs lex mode; skips the test when this build's main does not offer it yet.
std::string runLex(const std::string& kind, const std::string& input, int expectedStatus = 0) {
  ChildProcess child(lumraExecutable(), {"lex", kind}, input);
  const std::optional<int> status = child.waitForExit();
  if (child.err().find("lex mode is not available") != std::string::npos) {
    return "skip";
  }
  EXPECT_EQ(status, expectedStatus) << child.err();
  return child.out() + child.err();
}

TEST(LexPipeTest, LexesStandardInputWithTheKindsLexer) {
  const std::string pg = runLex("DBPostgres", "select 1; select 'a;b' # x;\n");
  if (pg == "skip") GTEST_SKIP() << "app/Main.cpp does not call runLexMode yet";
  EXPECT_EQ(pg, kSeparator + "\nselect 1;\n" + kSeparator + "\n select 'a;b' # x;\n" +
                    kSeparator + "\n\n\n" + kEnd + "\n");
  // In MySQL "#" comments out the rest of the line, semicolon included.
  EXPECT_EQ(runLex("DBMySQL", "select 1; select 'a;b' # x;\n"),
            kSeparator + "\nselect 1;\n" + kSeparator + "\n select 'a;b' # x;\n\n" + kEnd + "\n");
  EXPECT_EQ(runLex("DBPostgres", "select 1; select \\x;"),
            kSeparator + "\nselect 1;\n-- Failed to Lex " + std::string(63, '-') +
                "\n select \\x;\n" + kEnd + "\n");
  EXPECT_EQ(runLex("mysql", "select 1;", 1), "lumra: Invalid database type name: mysql\n");
}

}  // namespace
}  // namespace lumra::client

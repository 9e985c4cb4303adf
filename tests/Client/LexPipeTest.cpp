// Drives `lumra lex <kind>` through pipes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "TestSupport/Process.hpp"

namespace lumra::client {
namespace {

using testsupport::ChildProcess;
using testsupport::lumraExecutable;

const std::string kSeparator(80, '-');
const std::string kBanner = "-- Failed to Lex " + std::string(63, '-');
const std::string kEnd(80, '=');

struct LexRun {
  std::optional<int> status;
  std::string out;
  std::string err;
};

LexRun runLex(const std::string& kind, const std::string& input) {
  ChildProcess child(lumraExecutable(), {"lex", kind}, input);
  const std::optional<int> status = child.waitForExit();
  return {status, child.out(), child.err()};
}

// The blocks of lex mode's output in order, each the text below a separator line (or, marked
// with a leading "|", below the failure banner). Fails the test when the output is not a
// sequence of such blocks closed by the end line.
std::vector<std::string> blocks(const std::string& out) {
  std::vector<std::string> found;
  const std::string closing = kEnd + "\n";
  if (out.size() < closing.size() ||
      out.compare(out.size() - closing.size(), closing.size(), closing) != 0) {
    ADD_FAILURE() << "no end line: " << out;
    return found;
  }
  const std::string body = out.substr(0, out.size() - closing.size());
  std::size_t pos = 0;
  while (pos < body.size()) {
    const bool failed = body.compare(pos, kBanner.size() + 1, kBanner + "\n") == 0;
    if (!failed && body.compare(pos, kSeparator.size() + 1, kSeparator + "\n") != 0) {
      ADD_FAILURE() << "no block at " << pos << ": " << out;
      return found;
    }
    const std::size_t start = pos + kSeparator.size() + 1;  // the banner is as long
    std::size_t next = body.size();
    for (const std::string& line : {kSeparator, kBanner}) {
      const std::size_t at = body.find("\n" + line + "\n", start - 1);
      if (at != std::string::npos && at + 1 < next) next = at + 1;
    }
    // Each block ends with the line terminator written after the statement's text.
    found.push_back((failed ? "|" : "") + body.substr(start, next - start - 1));
    pos = next;
  }
  return found;
}

TEST(LexPipeTest, LexesStandardInputWithTheKindsLexer) {
  const std::string input = "select 1; select 'a;b' # x;\n";
  const LexRun pg = runLex("DBPostgres", input);
  EXPECT_EQ(pg.status, 0) << pg.err;
  // The line end after the last semicolon holds nothing to run: no statement.
  EXPECT_EQ(pg.out,
            kSeparator + "\nselect 1;\n" + kSeparator + "\n select 'a;b' # x;\n" + kEnd + "\n");
  // In MySQL "#" comments out the rest of the line, semicolon included.
  const LexRun my = runLex("DBMySQL", input);
  EXPECT_EQ(my.status, 0) << my.err;
  EXPECT_EQ(my.out,
            kSeparator + "\nselect 1;\n" + kSeparator + "\n select 'a;b' # x;\n\n" + kEnd + "\n");
  EXPECT_EQ(my.err, "");
}

// System variables do not stop the MySQL lexer: a script that reads one after its first
// statement splits where its semicolons are.
TEST(LexPipeTest, SplitsMySqlScriptsThatReadSystemVariables) {
  const LexRun my = runLex("DBMySQL",
                           "set @@session.time_zone='+00:00'; select @@`version`, now();"
                           " select @@GLOBAL.max_connections\n");
  EXPECT_EQ(my.status, 0) << my.err;
  EXPECT_EQ(blocks(my.out), (std::vector<std::string>{"set @@session.time_zone='+00:00';",
                                                      " select @@`version`, now();",
                                                      " select @@GLOBAL.max_connections\n"}));
}

// The blocks give back standard input exactly, the part that did not lex included, and a text
// that stops lexing still exits 0.
TEST(LexPipeTest, BlocksTileTheInput) {
  const std::string input =
      "-- leading comment\nselect 'caf\xC3\xA9;' as x, $$ ; $$ from t;\n\n"
      "select \"a;b\" /* ; */ from u;select 1 \\c 2; select 3;";
  for (const std::string kind : {"DBPostgres", "DBRedshift", "DBMySQL"}) {
    const LexRun run = runLex(kind, input);
    EXPECT_EQ(run.status, 0) << kind << ": " << run.err;
    std::string rebuilt;
    const std::vector<std::string> found = blocks(run.out);
    for (const std::string& block : found) {
      rebuilt += block.starts_with("|") ? block.substr(1) : block;
    }
    EXPECT_EQ(rebuilt, input) << kind;
    ASSERT_FALSE(found.empty()) << kind;
    // A backslash starts no token in PostgreSQL, nor in MySQL before a letter of a client
    // command ("\\c" clears the statement): the statement it cuts short and the rest of the
    // text come back under the banner.
    EXPECT_EQ(found.back(), "|select 1 \\c 2; select 3;") << kind;
  }
}

TEST(LexPipeTest, RefusesAWordThatIsNotAKindsConstructorName) {
  const LexRun run = runLex("mysql", "select 1;");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "lumra: Invalid database type name: mysql\n");
}

}  // namespace
}  // namespace lumra::client

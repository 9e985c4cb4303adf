#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "Sql/Lex/LexConsole.hpp"
#include "Sql/Lex/PostgresLexer.hpp"

namespace lumra::sql {
namespace {

MatchResult digit(std::string_view text, std::size_t pos) {
  return satisfyChar(text, pos, isAsciiDigit);
}
MatchResult letterA(std::string_view text, std::size_t pos) { return matchChar(text, pos, 'a'); }
MatchResult threeChars(std::string_view text, std::size_t pos) {
  return matchString(text, pos, text.substr(pos, 3));
}
ParseOutcome<int> nestedFailure(std::string_view, std::size_t) {
  return ParseFailure{"Failed reading: m", {"outer", "inner"}};
}

// The output of a loop over input, and whether it ended at the end of the input.
template <class Loop>
std::string run(Loop loop, const std::string& input, bool* endOfInput = nullptr) {
  std::istringstream in(input);
  std::ostringstream out;
  bool ended = false;
  try {
    loop(in, out);
  } catch (const EndOfInputError&) {
    ended = true;
  }
  if (endOfInput != nullptr) *endOfInput = ended;
  return out.str();
}

auto consumedLoop(auto parser) {
  return [parser](std::istream& in, std::ostream& out) { parseLinesConsumed(parser, in, out); };
}

TEST(LexConsoleTest, FailuresShowTheirLabelsOutermostFirst) {
  EXPECT_EQ(parseLineText([](std::monostate) { return "ok"; }, digit, "x"),
            "ERROR: Failed reading: satisfy");
  EXPECT_EQ(parseLineText([](std::monostate) { return "ok"; }, letterA, "b"),
            "ERROR: 'a': Failed reading: satisfy");
  EXPECT_EQ(parseLineText([](int) { return "ok"; }, nestedFailure, "x"),
            "ERROR: outer > inner: Failed reading: m");
  // Only the start of the line has to parse.
  EXPECT_EQ(parseLineText([](std::monostate) { return "ok"; }, digit, "1abc"), "ok");
}

TEST(LexConsoleTest, WritesOneLineForEachLineUntilAnEmptyOne) {
  bool ended = true;
  // Nothing for an empty first line, and the rest of the input is never read.
  EXPECT_EQ(run(consumedLoop(threeChars), "\nabc\n", &ended), "");
  EXPECT_FALSE(ended);
  // A line of spaces is not empty; a parser that consumes nothing gives an empty output line.
  EXPECT_EQ(run(consumedLoop(threeChars), "0123456789\n   \nab\n\nlater\n", &ended),
            "012\n   \nab\n");
  EXPECT_FALSE(ended);
  EXPECT_EQ(run(consumedLoop(acceptEmpty), "xyz\n\n"), "\n");
  EXPECT_EQ(run(consumedLoop(digit), "1a\nb\n\n"), "1\nERROR: Failed reading: satisfy\n");
}

TEST(LexConsoleTest, EndOfInputBeforeAnEmptyLineIsAnError) {
  bool ended = false;
  EXPECT_EQ(run(consumedLoop(threeChars), "abcd\nefgh\n", &ended), "abc\nefg\n");
  EXPECT_TRUE(ended);
  // A last line without its terminator is still handled.
  EXPECT_EQ(run(consumedLoop(threeChars), "abcd\nefgh", &ended), "abc\nefg\n");
  EXPECT_TRUE(ended);
  EXPECT_EQ(run(consumedLoop(threeChars), "", &ended), "");
  EXPECT_TRUE(ended);
}

TEST(LexConsoleTest, RendersTokensOfADialectAndPassesRenderErrorsOn) {
  const auto tokens = [](std::istream& in, std::ostream& out) {
    parseLinesWith([](const LexToken& t) { return showToken(t); },
                   tokenStepParser(postgresStatementLexer()), in, out);
  };
  EXPECT_EQ(run(tokens, "'a''b' x\n$1\n\\\n\n"),
            "TokLit \"'a''b'\"\nTokPos \"$1\"\nERROR: Failed reading: empty\n");

  const auto throwing = [](std::istream& in, std::ostream& out) {
    parseLinesWith([](std::monostate) -> std::string { throw std::runtime_error("render"); }, digit,
                   in, out);
  };
  std::istringstream in("x\n1\n");
  std::ostringstream out;
  // A failed parse does not call render; the first success does, and its error ends the loop.
  EXPECT_THROW(throwing(in, out), std::runtime_error);
  EXPECT_EQ(out.str(), "ERROR: Failed reading: satisfy\n");
}

// The console forms read standard input and write standard output.
TEST(LexConsoleTest, ConsoleFormsUseTheStandardStreams) {
  std::istringstream in("abcd\n\n");
  std::ostringstream out;
  struct Redirect {
    std::streambuf* oldIn;
    std::streambuf* oldOut;
    ~Redirect() {
      std::cin.rdbuf(oldIn);
      std::cout.rdbuf(oldOut);
    }
  } redirect{std::cin.rdbuf(in.rdbuf()), std::cout.rdbuf(out.rdbuf())};
  parseLinesConsumed(threeChars);
  EXPECT_EQ(out.str(), "abc\n");
}

}  // namespace
}  // namespace lumra::sql

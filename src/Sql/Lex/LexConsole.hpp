#pragma once
// A console loop for trying a lexing parser by hand: each line read is run through the parser as
// a complete input, and one line is written for it, the rendered result or "ERROR: " and the
// failure. The loop ends at the first empty line. Nothing in the service calls it; it is a tool
// for whoever works on the lexers.
//
// A parser here is a callable p(text, pos) returning ParseOutcome<T>; every matcher of
// LexMatch.hpp and the token step of a dialect can be made one (asParser, tokenStepParser). The
// whole line is the parser's input and its end is final, so a parser can only succeed or fail.
// Threads: the loop runs on the calling thread and uses only the streams it is given (standard
// input and output in the console forms).
#include <cstddef>
#include <functional>
#include <iostream>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Sql/Lex/LexMatch.hpp"
#include "Sql/Lex/LexerStep.hpp"
#include "Support/Error.hpp"
#include "Support/Expected.hpp"

namespace lumra::sql {

// A failed parse: its message and the labels of the parsers around the one that failed,
// outermost first.
struct ParseFailure {
  std::string message;
  std::vector<std::string> labels;

  friend bool operator==(const ParseFailure&, const ParseFailure&) = default;
};

// A successful parse: its value and the position where the parser stopped.
template <class T>
struct Parsed {
  T value;
  std::size_t end = 0;
};

template <class T>
using ParseOutcome = support::Expected<Parsed<T>, ParseFailure>;

// Raised by interactLines when the input ends before an empty line, after every line read
// before has been handled.
class EndOfInputError : public support::Error {
 public:
  EndOfInputError() : support::Error(support::ErrorKind::External, "<stdin>: end of file") {}
};

// The failure of a matcher.
inline ParseFailure parseFailureOf(const MatchResult& m) {
  return ParseFailure{std::string(m.message()), m.labels()};
}

// A parser as it is, or a matcher (MatchResult m(text, pos)) as a parser whose value is nothing.
template <class P>
auto asParser(P parser) {
  using R = std::invoke_result_t<const P&, std::string_view, std::size_t>;
  if constexpr (std::is_same_v<R, MatchResult>) {
    return [parser = std::move(parser)](std::string_view text,
                                        std::size_t pos) -> ParseOutcome<std::monostate> {
      const MatchResult m = parser(text, pos);
      if (!m.ok()) return parseFailureOf(m);
      return Parsed<std::monostate>{{}, m.end()};
    };
  } else {
    return parser;
  }
}

// The token step of a dialect as a parser whose value is the token (viewing the parsed text).
// Borrows lexer, which must outlive the parser.
inline auto tokenStepParser(const StatementLexer& lexer) {
  return [&lexer](std::string_view text, std::size_t pos) -> ParseOutcome<LexToken> {
    const TokenStepResult step = lexer.step(text, pos);
    if (!step.match.ok()) return parseFailureOf(step.match);
    return Parsed<LexToken>{step.token, step.match.end()};
  };
}

// Runs parser and, when it succeeds, yields the text from where it started to where it stopped
// in place of its own value; a failure is passed on unchanged.
template <class P>
auto consumedInput(P parser) {
  return [p = asParser(std::move(parser))](std::string_view text,
                                           std::size_t pos) -> ParseOutcome<std::string_view> {
    auto outcome = p(text, pos);
    if (auto* failure = outcome.errorIf()) return std::move(*failure);
    const std::size_t end = outcome.value().end;
    return Parsed<std::string_view>{text.substr(pos, end - pos), end};
  };
}

// "ERROR: " + message without labels; "ERROR: " + c1 + " > " + c2 ... + ": " + message with them.
std::string parseFailureText(const ParseFailure& failure);

// The line written for one input line: render of the parser's value when it succeeds from the
// start of line (whatever it left unread is ignored), else parseFailureText. Pure apart from
// what render does; whatever render throws reaches the caller.
template <class Render, class P>
std::string parseLineText(Render&& render, const P& parser, std::string_view line) {
  auto outcome = asParser(parser)(line, 0);
  if (const auto* failure = outcome.errorIf()) return parseFailureText(*failure);
  return std::string(render(outcome.value().value));
}

// Reads in line by line, each without its line terminator. Returns at the first empty line,
// writing nothing for it; for every other line writes step(line) and a line terminator to out
// (flushed, so a person at the console sees it at once). A last line without a terminator is
// still handled. Throws EndOfInputError when in ends before an empty line; whatever step throws
// ends the loop and reaches the caller.
void interactLines(const std::function<std::string(std::string_view)>& step, std::istream& in,
                   std::ostream& out);

// interactLines with parseLineText of render and parser.
template <class Render, class P>
void parseLinesWith(Render render, P parser, std::istream& in, std::ostream& out) {
  interactLines([&](std::string_view line) { return parseLineText(render, parser, line); }, in,
                out);
}

// For each line, the part of it that parser consumed.
template <class P>
void parseLinesConsumed(P parser, std::istream& in, std::ostream& out) {
  parseLinesWith([](std::string_view consumed) { return std::string(consumed); },
                 consumedInput(std::move(parser)), in, out);
}

// The same loops at the console: standard input to standard output.
template <class Render, class P>
void parseLinesWith(Render render, P parser) {
  parseLinesWith(std::move(render), std::move(parser), std::cin, std::cout);
}
template <class P>
void parseLinesConsumed(P parser) {
  parseLinesConsumed(std::move(parser), std::cin, std::cout);
}

}  // namespace lumra::sql

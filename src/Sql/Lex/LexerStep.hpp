#pragma once
// StatementLexer: the token step of one dialect, built once from its token table.
//
// At a position the step tries the start of every Delimited kind in table order, then every
// Simple kind in table order; the first match makes the token. There is no longest match. A
// matched Delimited start commits: when its end fails, the step fails with the end's failure and
// no other kind is tried there. When nothing matches, the step fails with "Failed reading: empty".
// A match that consumed nothing also fails the step, so no table can make the lexer loop.
// Threads: immutable after construction; any number of threads may step at the same time.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Sql/Lex/LexMatch.hpp"
#include "Sql/Lex/Token.hpp"
#include "Sql/Lex/TokenTable.hpp"

namespace lumra::sql {

// One step's outcome: the token and the position after it, or the failure.
struct TokenStepResult {
  MatchResult match = MatchResult::failure(kFailEmpty);
  LexToken token;  // meaningful when match.ok()
};

class StatementLexer {
 public:
  // Requires: at most 32 entries of each form.
  explicit StatementLexer(std::span<const TokenTableEntry> table);

  // One token starting at byte pos of text. The token views text.
  TokenStepResult step(std::string_view text, std::size_t pos) const;

 private:
  struct DelimitedAlt {
    TokenCategory category;
    Delimited spec;
    FirstCharTest mayStartWith;
  };
  struct SimpleAlt {
    TokenCategory category;
    Simple spec;
    FirstCharTest mayStartWith;
  };

  std::uint32_t candidates(std::span<const FirstCharTest> tests, char32_t c) const;

  std::vector<DelimitedAlt> delimited_;
  std::vector<SimpleAlt> simple_;
  std::vector<FirstCharTest> delimitedTests_;
  std::vector<FirstCharTest> simpleTests_;
  // For an ASCII first character, bit i is set when alternative i of its form may start with it.
  std::array<std::uint32_t, 128> asciiDelimited_{};
  std::array<std::uint32_t, 128> asciiSimple_{};
};

// The step of a dialect table. Pure; an empty table gives a step that always fails.
StatementLexer mkStatementLexer(std::span<const TokenTableEntry> table);

}  // namespace lumra::sql

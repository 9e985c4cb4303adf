#pragma once
// StatementLexer: the token step of one dialect, built once from its token table.
//
// At a position the step tries the start of every Delimited kind in table order, then every
// Simple kind in table order; the first match makes the token. There is no longest match. A
// matched Delimited start commits: when its end fails, the step fails with the end's failure and
// no other kind is tried there. When nothing matches, the step fails with "Failed reading: empty".
// A match that consumed nothing also fails the step, so no table can make the lexer loop.
//
// A dialect may add a quick step: hand-written code for the tokens most SQL is made of, which
// answers without walking the table. It must give exactly the token the table gives wherever it
// answers, and it leaves to the table every position it does not answer for (a first character
// it does not cover, a token whose recogniser fails, anything rare), so failures always come from
// the table.
//
// Before its quick step, a dialect may name its runs: the first bytes that start a token made of
// one class of ASCII bytes (a plain word, white space), with that class. Such a token is read in
// place, without a call, as long as it stops at an ASCII byte or at the end; one that meets a
// byte beyond ASCII goes to the quick step whole. The quick step must read every run as it is
// named.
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

// A token found without its failure detail: its end and category, or end == the position asked
// for when no token can be read there.
struct TokenEnd {
  std::size_t end = 0;
  TokenCategory category = TokenCategory::TokIdn;
};

// For quick steps: the token of a recogniser that the table commits to at pos, or end == pos,
// leaving its failure to the table.
constexpr TokenEnd committedToken(MatchResult m, TokenCategory category, std::size_t pos) noexcept {
  return {m.ok() ? m.end() : pos, category};
}

// A dialect's quick step (see above): the token at pos, or end == pos to leave pos to the table.
// Must be pure and must answer end == pos when pos >= text.size().
using QuickStep = TokenEnd (*)(std::string_view text, std::size_t pos) noexcept;

// A dialect's runs (see above), by first byte: the token's category and the bytes that go on
// with it; continues is null for a byte that starts no run.
struct RunStart {
  const std::array<bool, 256>* continues = nullptr;
  TokenCategory category = TokenCategory::TokIdn;
};
using RunStarts = std::array<RunStart, 256>;

class StatementLexer {
 public:
  // Requires: at most 32 entries of each form; quick, when given, agrees with the table, and runs
  // (given with quick only, and outliving the lexer) with quick.
  explicit StatementLexer(std::span<const TokenTableEntry> table, QuickStep quick = nullptr,
                          const RunStarts* runs = nullptr);

  // One token starting at byte pos of text. The token views text.
  TokenStepResult step(std::string_view text, std::size_t pos) const;

  // The same token as step, as its end and category; end == pos where step fails. For loops that
  // read many tokens and need no failure detail.
  TokenEnd next(std::string_view text, std::size_t pos) const {
    if (runs_ != nullptr && pos < text.size()) {
      const RunStart& run = (*runs_)[static_cast<unsigned char>(text[pos])];
      if (run.continues != nullptr) {
        const std::array<bool, 256>& continues = *run.continues;
        std::size_t end = pos + 1;
        while (end < text.size() && continues[static_cast<unsigned char>(text[end])]) ++end;
        if (end == text.size() || static_cast<unsigned char>(text[end]) < 0x80) {
          return {end, run.category};
        }
      }
    }
    if (quick_ != nullptr) {
      const TokenEnd token = quick_(text, pos);
      if (token.end != pos) return token;
    }
    return nextFromTable(text, pos);
  }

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
  TokenStepResult stepFromTable(std::string_view text, std::size_t pos) const;
  TokenEnd nextFromTable(std::string_view text, std::size_t pos) const;

  QuickStep quick_ = nullptr;
  const RunStarts* runs_ = nullptr;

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

/*
 * Turns a token table into two lists, one per form, and reads one token at a time by walking them.
 * The constructor keeps the first-character tests in lists parallel to the alternatives, so an
 * index means the same entry in both, and a candidate mask can name alternatives by bit. Both step
 * and next, when no faster path answers, end in stepFromTable, which tries just the alternatives
 * whose bits are set.
 */
#include "Sql/Lex/LexerStep.hpp"

#include <bit>
#include <cassert>

namespace lumra::sql {

StatementLexer::StatementLexer(std::span<const TokenTableEntry> table, QuickStep quick,
                               const RunStarts* runs)
    : quick_(quick), runs_(runs) {
  for (const TokenTableEntry& entry : table) {
    if (const auto* d = std::get_if<Delimited>(&entry.spec)) {
      delimited_.push_back({entry.category, *d, entry.mayStartWith});
      delimitedTests_.push_back(entry.mayStartWith);
    } else {
      simple_.push_back({entry.category, std::get<Simple>(entry.spec), entry.mayStartWith});
      simpleTests_.push_back(entry.mayStartWith);
    }
  }
  // Each alternative needs its own bit in a 32-bit mask; index 32 would have none.
  assert(delimited_.size() <= 32 && simple_.size() <= 32);
  for (char32_t c = 0; c < 128; ++c) {
    asciiDelimited_[c] = candidates(delimitedTests_, c);
    asciiSimple_[c] = candidates(simpleTests_, c);
  }
}

std::uint32_t StatementLexer::candidates(std::span<const FirstCharTest> tests, char32_t c) const {
  std::uint32_t mask = 0;
  for (std::size_t i = 0; i < tests.size(); ++i) {
    // A null test rules nothing out, so its alternative stays a candidate for every character. A
    // test may say yes too often, but a wrong no would hide its kind.
    if (tests[i] == nullptr || tests[i](c)) mask |= std::uint32_t{1} << i;
  }
  return mask;
}

TokenStepResult StatementLexer::step(std::string_view text, std::size_t pos) const {
  if (quick_ != nullptr) {
    const TokenEnd token = quick_(text, pos);
    if (token.end != pos) {
      return {MatchResult::success(token.end),
              LexToken{token.category, text.substr(pos, token.end - pos)}};
    }
  }
  return stepFromTable(text, pos);
}

TokenEnd StatementLexer::nextFromTable(std::string_view text, std::size_t pos) const {
  const TokenStepResult step = stepFromTable(text, pos);
  if (!step.match.ok()) return {pos, TokenCategory::TokIdn};
  return {step.match.end(), step.token.category};
}

TokenStepResult StatementLexer::stepFromTable(std::string_view text, std::size_t pos) const {
  if (pos >= text.size()) return {MatchResult::failure(kFailEmpty), {}};
  const DecodedChar first = decodeChar(text, pos);
  const bool ascii = first.codePoint < 128;
  auto made = [&](TokenCategory category, MatchResult m) -> TokenStepResult {
    if (m.end() == pos) return {MatchResult::failure(kFailEmpty), {}};
    return {m, LexToken{category, text.substr(pos, m.end() - pos)}};
  };

  // Clearing the lowest set bit each round keeps table order: mask 1010 tries index 1, becomes
  // 1000, then tries index 3.
  for (std::uint32_t mask = ascii ? asciiDelimited_[first.codePoint]
                                  : candidates(delimitedTests_, first.codePoint);
       mask != 0; mask &= mask - 1) {
    const DelimitedAlt& alt = delimited_[static_cast<std::size_t>(std::countr_zero(mask))];
    const MatchResult start = alt.spec.start(text, pos);
    // A failed start commits to nothing: in the MySQL table, "--x" fails the dash comment's start
    // and is left to the later kinds.
    if (!start.ok()) continue;
    const MatchResult end = alt.spec.end(text, start.end());
    if (!end.ok()) return {end, {}};
    return made(alt.category, end);
  }
  for (std::uint32_t mask = ascii ? asciiSimple_[first.codePoint]
                                  : candidates(simpleTests_, first.codePoint);
       mask != 0; mask &= mask - 1) {
    const SimpleAlt& alt = simple_[static_cast<std::size_t>(std::countr_zero(mask))];
    const MatchResult m = alt.spec.match(text, pos);
    if (m.ok()) return made(alt.category, m);
  }
  return {MatchResult::failure(kFailEmpty), {}};
}

StatementLexer mkStatementLexer(std::span<const TokenTableEntry> table) {
  return StatementLexer(table);
}

}  // namespace lumra::sql

/*
 * Reads digit fields and separators from a cell's text. Each parser takes a position and gives
 * back the one after what it consumed, which the caller passes to the next. No state is kept
 * between calls.
 */
#include "Sql/Postgres/PgParse.hpp"

namespace lumra::sql {
namespace {

constexpr std::size_t kFractionDigits = 12;

bool isDigit(char byte) noexcept {
  const auto value = static_cast<unsigned char>(byte);
  return value >= '0' && value <= '9';
}

// The low four bits of an ASCII digit are its value: '7' is 0x37 and gives 7. Other bytes give a
// number too (':' gives 10), so callers test with isDigit first.
int digitValue(char byte) noexcept { return static_cast<unsigned char>(byte) & 0x0F; }

}  // namespace

std::string PgParseFailure::text() const {
  if (!label) {
    return std::string(message);
  }
  std::string out(1, *label);
  out += ": ";
  out += message;
  return out;
}

PgParsed<std::string_view> pgPossiblyEmptyDigitRun(std::string_view text, std::size_t pos) {
  std::size_t end = pos;
  while (end < text.size() && isDigit(text[end])) {
    ++end;
  }
  // A pos equal to the size gives an empty view, but one beyond it makes substr throw.
  return {text.substr(pos, end - pos), end};
}

PgParseResult<std::string_view> pgDigitRun(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) {
    return PgParseFailure{text.size(), std::nullopt, kPgNotEnoughInput};
  }
  PgParsed<std::string_view> run = pgPossiblyEmptyDigitRun(text, pos);
  if (run.value.empty()) {
    return PgParseFailure{pos, std::nullopt, kPgTakeWhile1};
  }
  return run;
}

PgParseResult<int> pgTwoDigitField(std::string_view text, std::size_t pos,
                                   std::string_view fieldMessage) {
  if (pos + 2 > text.size()) {
    return PgParseFailure{text.size(), std::nullopt, kPgNotEnoughInput};
  }
  const char first = text[pos];
  const char second = text[pos + 1];
  if (!isDigit(first) || !isDigit(second)) {
    // The position is after both bytes, not at the bad one: "1x" read at 3 fails at 5.
    return PgParseFailure{pos + 2, std::nullopt, fieldMessage};
  }
  return PgParsed<int>{10 * digitValue(first) + digitValue(second), pos + 2};
}

PgParseResult<char> pgMatchChar(std::string_view text, std::size_t pos, char c) {
  if (pos >= text.size()) {
    return PgParseFailure{text.size(), c, kPgNotEnoughInput};
  }
  if (text[pos] != c) {
    return PgParseFailure{pos, c, kPgSatisfyWith};
  }
  return PgParsed<char>{c, pos + 1};
}

std::int64_t pgFractionValue(std::string_view digits) noexcept {
  std::int64_t value = 0;
  // Runs twelve times whatever the length, which scales the value: "5" gives 500000000000. The
  // largest result, twelve nines, fits 64 bits.
  for (std::size_t i = 0; i < kFractionDigits; ++i) {
    value = value * 10 + (i < digits.size() ? digitValue(digits[i]) : 0);
  }
  return value;
}

PgParseResult<std::int64_t> pgFractionDigits(std::string_view text, std::size_t pos) {
  PgParseResult<std::string_view> run = pgDigitRun(text, pos);
  if (const auto* failure = run.errorIf()) {
    return *failure;
  }
  const auto& digits = run.value();
  // The position is the end of the whole run, so digits past the twelfth are consumed though they
  // do not count.
  return PgParsed<std::int64_t>{pgFractionValue(digits.value), digits.position};
}

}  // namespace lumra::sql

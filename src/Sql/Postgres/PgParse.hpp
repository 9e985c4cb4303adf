#pragma once
// The frame of the PostgreSQL value parsers: a parser reads the complete text of one cell from a
// position and gives either a value with the position after it, or a failure with a fixed text.
//
// The server's text forms are read as raw bytes (no character-set decoding). Every failure text
// is a constant, so neither success nor failure allocates. A failure carries at most one context
// label (the separator a single-character match expected), which the driver shows as
// "<label>: <message>".
// Threads: every function here is pure.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Support/Expected.hpp"

namespace lumra::sql {

// The end of the value text came where a byte was required.
inline constexpr std::string_view kPgNotEnoughInput = "not enough input";
inline constexpr std::string_view kPgTakeWhile1 = "Failed reading: takeWhile1";
inline constexpr std::string_view kPgSatisfyWith = "Failed reading: satisfyWith";

// Why a parser gave up, where, and under which label (if any).
struct PgParseFailure {
  std::size_t position = 0;
  std::optional<char> label;  // the separator a single-character match expected
  std::string_view message;   // one of the constant failure texts

  // The message alone, or the label, ": " and the message.
  std::string text() const;
  friend bool operator==(const PgParseFailure&, const PgParseFailure&) = default;
};

template <class T>
struct PgParsed {
  T value;
  std::size_t position = 0;  // just after the last byte consumed
};

template <class T>
using PgParseResult = support::Expected<PgParsed<T>, PgParseFailure>;

// The failure of a result, or nullptr when it parsed.
template <class T>
const PgParseFailure* pgFailed(const PgParseResult<T>& result) {
  return result.errorIf();
}

// The parsed value and position. Requires: pgFailed(result) == nullptr.
template <class T>
const PgParsed<T>& pgParsed(const PgParseResult<T>& result) {
  return result.value();
}

// A run of at least one ASCII digit at pos, the longest one. The view refers into text.
// Fails with "not enough input" at the end of the text, "Failed reading: takeWhile1" otherwise.
PgParseResult<std::string_view> pgDigitRun(std::string_view text, std::size_t pos);
// The same run with no minimum; never fails, may be empty.
PgParsed<std::string_view> pgPossiblyEmptyDigitRun(std::string_view text, std::size_t pos);

// Exactly two ASCII digits, 10 * first + second (0 to 99, no range check). Both bytes are taken
// before either is tested, so a text that ends inside the field fails with "not enough input";
// a non-digit fails with fieldMessage ("Failed reading: hours is not 2 digits").
PgParseResult<int> pgTwoDigitField(std::string_view text, std::size_t pos,
                                   std::string_view fieldMessage);

// The byte c, labelled with c on every failure ("Failed reading: satisfyWith" or
// "not enough input"); nothing is consumed on failure.
PgParseResult<char> pgMatchChar(std::string_view text, std::size_t pos, char c);

// Picoseconds of a fraction's digits: the first twelve, extended with zeros; later digits are cut
// off, never rounded. Empty gives 0. Requires: digits are all ASCII digits.
std::int64_t pgFractionValue(std::string_view digits) noexcept;
// The digits after a seconds field's full stop (at least one), as picoseconds.
PgParseResult<std::int64_t> pgFractionDigits(std::string_view text, std::size_t pos);

}  // namespace lumra::sql

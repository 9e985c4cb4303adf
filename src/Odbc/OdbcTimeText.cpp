/*
 * Parses the text of a TIME into a signed span, narrows a span to a time of day, and prints it
 * again. The parser moves a single position through the text with two helpers that step over only
 * what they match, and a text counts as valid only when that position ends exactly at its end.
 */
#include "Odbc/OdbcTimeText.hpp"

#include <cstddef>
#include <cstdio>

#include "Support/Display/Display.hpp"

namespace lumra::odbc {
namespace {

constexpr std::uint32_t kHoursPerDay = 24;
constexpr std::int64_t kMaxMinuteOrSecond = 59;
// Beyond any TIME a server writes (MySQL's reach 838 hours), and within the span's hours.
constexpr std::size_t kMaxHourDigits = 9;

// Reads a run of least to most ASCII digits at pos, moving pos past them.
std::optional<std::int64_t> digits(std::string_view text, std::size_t& pos, std::size_t least,
                                   std::size_t most) noexcept {
  std::int64_t value = 0;
  std::size_t count = 0;
  while (pos < text.size() && count < most && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++count;
  }
  if (count < least) return std::nullopt;
  return value;
}

bool take(std::string_view text, std::size_t& pos, char c) noexcept {
  // A mismatch leaves pos alone, so the optional sign and fraction can be tested for without
  // backing up.
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<OdbcTimeSpan> timeSpanFromText(std::string_view text) noexcept {
  std::size_t pos = 0;
  const bool negative = take(text, pos, '-');
  // Nine digits give at most 999999999, which fits the 32-bit hours; a tenth digit would be left
  // at pos and fail the ':' test.
  const auto hours = digits(text, pos, 1, kMaxHourDigits);
  if (!hours || !take(text, pos, ':')) return std::nullopt;
  // Exactly two digits: "12:5:00" is refused here.
  const auto minutes = digits(text, pos, 2, 2);
  if (!minutes || !take(text, pos, ':')) return std::nullopt;
  const auto seconds = digits(text, pos, 2, 2);
  if (!seconds) return std::nullopt;
  // A point needs at least one digit after it, so "12:30:05." is refused.
  if (take(text, pos, '.') && !digits(text, pos, 1, text.size())) return std::nullopt;
  if (pos != text.size()) return std::nullopt;
  if (*minutes > kMaxMinuteOrSecond || *seconds > kMaxMinuteOrSecond) return std::nullopt;
  // Without its fraction a negative span is below zero unless its whole seconds are all zero.
  const bool zero = *hours == 0 && *minutes == 0 && *seconds == 0;
  return OdbcTimeSpan{negative && !zero, static_cast<std::uint32_t>(*hours),
                      static_cast<std::uint16_t>(*minutes), static_cast<std::uint16_t>(*seconds)};
}

std::optional<SqlTimeStruct> timeOfDayOf(const OdbcTimeSpan& span) noexcept {
  // The hours check also makes the narrowing to 16 bits lossless.
  if (span.negative || span.hours >= kHoursPerDay) return std::nullopt;
  return SqlTimeStruct{static_cast<std::uint16_t>(span.hours), span.minutes, span.seconds};
}

std::string timeSpanText(const OdbcTimeSpan& span) {
  // Fits the widest field values: a sign, ten hour digits, two colons and five digits each for
  // minutes and seconds make 23 characters, plus the NUL.
  char text[24];
  std::snprintf(text, sizeof text, "%s%02u:%02u:%02u", span.negative ? "-" : "",
                static_cast<unsigned>(span.hours), static_cast<unsigned>(span.minutes),
                static_cast<unsigned>(span.seconds));
  return text;
}

std::string displayOdbcTimeSpan(const OdbcTimeSpan& span, int precedence) {
  return support::RecordDisplay("OdbcTimeSpan")
      .field("negative", support::displayBool(span.negative))
      .field("hours", support::displayInt(span.hours))
      .field("minutes", support::displayInt(span.minutes))
      .field("seconds", support::displayInt(span.seconds))
      .finish(precedence);
}

}  // namespace lumra::odbc

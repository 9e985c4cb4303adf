#include "Odbc/OdbcTimeText.hpp"

#include <cstddef>
#include <cstdint>

namespace lumra::odbc {
namespace {

constexpr std::int64_t kHoursPerDay = 24;
constexpr std::int64_t kMaxMinuteOrSecond = 59;
// More hour digits than any time of day needs; a longer run is no time of day either.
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
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<SqlTimeStruct> timeOfDayFromText(std::string_view text) noexcept {
  std::size_t pos = 0;
  const bool negative = take(text, pos, '-');
  const auto hours = digits(text, pos, 1, kMaxHourDigits);
  if (!hours || !take(text, pos, ':')) return std::nullopt;
  const auto minutes = digits(text, pos, 2, 2);
  if (!minutes || !take(text, pos, ':')) return std::nullopt;
  const auto seconds = digits(text, pos, 2, 2);
  if (!seconds) return std::nullopt;
  if (take(text, pos, '.') && !digits(text, pos, 1, text.size())) return std::nullopt;
  if (pos != text.size()) return std::nullopt;
  if (*minutes > kMaxMinuteOrSecond || *seconds > kMaxMinuteOrSecond) return std::nullopt;
  if (*hours >= kHoursPerDay) return std::nullopt;
  // Without its fraction a negative time is below zero unless its whole seconds are all zero.
  if (negative && (*hours != 0 || *minutes != 0 || *seconds != 0)) return std::nullopt;
  return SqlTimeStruct{static_cast<std::uint16_t>(*hours), static_cast<std::uint16_t>(*minutes),
                       static_cast<std::uint16_t>(*seconds)};
}

}  // namespace lumra::odbc

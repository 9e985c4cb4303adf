#include "Sql/Core/SqlValueCell.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>

#include "Support/Utf8.hpp"

namespace lumra::sql {

namespace {

using entity::DateF;
using entity::DateTextF;
using entity::NullF;
using entity::NumberF;
using entity::TextF;

constexpr std::int64_t kPicosPerTick = 100'000;

// A cell's days are checked against the ticks' reach in whole seconds, which hold every day of it
// and well beyond.
constexpr std::chrono::sys_seconds kLeastSecond =
    std::chrono::ceil<std::chrono::seconds>(support::UtcInstant::min());
constexpr std::chrono::sys_seconds kMostSecond =
    std::chrono::floor<std::chrono::seconds>(support::UtcInstant::max());
static_assert(entity::kFirstHeldDay >= kLeastSecond &&
              std::chrono::sys_days{std::chrono::year{-27300} / 1 / 1} < kLeastSecond);
static_assert(entity::kLastHeldDay + std::chrono::days{1} <= kMostSecond &&
              std::chrono::sys_days{std::chrono::year{31200} / 1 / 1} > kMostSecond);

// Days since 1970-01-01 of a proleptic Gregorian date, for any year an int64 holds.
std::optional<std::int64_t> daysFromCivil(const DateValue& date) {
  constexpr std::int64_t kYearLimit = 1'000'000'000;
  if (date.year > kYearLimit || date.year < -kYearLimit) return std::nullopt;
  const std::int64_t y = date.year - (date.month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (date.month + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + date.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The day of a date, when a cell holds it.
std::optional<std::int64_t> heldDay(const DateValue& date) {
  const std::optional<std::int64_t> day = daysFromCivil(date);
  if (!day || *day < entity::kFirstHeldDay.time_since_epoch().count() ||
      *day > entity::kLastHeldDay.time_since_epoch().count()) {
    return std::nullopt;
  }
  return day;
}

// Requires: value is a DateValue or a TimestampValue.
entity::Field dateCell(const DateValue& date, std::int64_t picosOfDay, const SqlValue& value) {
  if (const int infinity = dateInfinity(date)) {
    return DateF{infinity > 0 ? support::kInfiniteFuture : support::kInfinitePast};
  }
  const std::optional<std::int64_t> day = heldDay(date);
  if (!day) {
    std::string text = showDate(date);
    if (const auto* timestamp = std::get_if<TimestampValue>(&value)) {
      text += ' ';
      text += showTime(timestamp->time);
    }
    return DateTextF{entity::DateText(datePlaceOf(date, picosOfDay), text)};
  }
  // A time of day of 86,400 s or more (a leap second) stays on its own day.
  return DateF{entity::UtcTime::onDay(std::chrono::sys_days{std::chrono::days{*day}},
                                      support::UtcTicks{picosOfDay / kPicosPerTick})};
}

// The nearest double of a decimal. Most decimals a database sends (a price, an amount) have at
// most 15 digits and a small exponent: the digits are then a double exactly, and so is the power of
// ten up to 10^22, so one multiplication or division rounds once, to the nearest double, as
// reading the text would, without building it.
double nearestDouble(const Decimal& value) {
  constexpr std::size_t kExactDigits = 15;
  constexpr std::int64_t kExactPower = 22;
  const std::string_view digits = value.coefficient();
  const std::int64_t exponent = value.exponent();
  if (digits.size() > kExactDigits || exponent > kExactPower || exponent < -kExactPower) {
    return value.toDouble();
  }
  static constexpr auto kPowers = [] {
    std::array<double, kExactPower + 1> powers{};
    double power = 1;
    for (double& p : powers) {
      p = power;
      power *= 10;
    }
    return powers;
  }();
  std::uint64_t whole = 0;
  for (const char digit : digits) whole = whole * 10 + static_cast<std::uint64_t>(digit - '0');
  const auto exact = static_cast<double>(whole);
  const double magnitude = exponent >= 0 ? exact * kPowers[static_cast<std::size_t>(exponent)]
                                         : exact / kPowers[static_cast<std::size_t>(-exponent)];
  return value.negative() ? -magnitude : magnitude;
}

// The nearest double of a finite decimal that is itself finite, and zero only for zero: beyond
// the largest double the largest of its sign, below the smallest nonzero double that one of its
// sign. A double holds neither, and reading such a value as an infinity, a null or zero would show
// a value the database does not hold.
double heldDouble(const Decimal& value) {
  const double nearest = nearestDouble(value);
  const double sign = value.negative() ? -1.0 : 1.0;
  if (std::isinf(nearest)) return sign * std::numeric_limits<double>::max();
  if (nearest == 0.0 && !value.isZero()) return sign * std::numeric_limits<double>::denorm_min();
  return nearest;
}

}  // namespace

bool dateCellHolds(const DateValue& date) noexcept {
  return dateInfinity(date) != 0 || heldDay(date).has_value();
}

entity::Field sqlValueToCell(const SqlValue& value) {
  return std::visit(
      [&value](const auto& v) -> entity::Field {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, TextValue>) {
          return TextF{v.text};
        } else if constexpr (std::is_same_v<V, BinaryValue> || std::is_same_v<V, OtherValue>) {
          return TextF{support::lossyUtf8(v.bytes)};
        } else if constexpr (std::is_same_v<V, IntValue>) {
          return NumberF{static_cast<double>(v.value)};
        } else if constexpr (std::is_same_v<V, DoubleValue>) {
          return NumberF{v.value};
        } else if constexpr (std::is_same_v<V, NumericValue>) {
          return NumberF{heldDouble(v.value)};
        } else if constexpr (std::is_same_v<V, BoolValue>) {
          return NumberF{v.value ? 1.0 : 0.0};
        } else if constexpr (std::is_same_v<V, DateValue>) {
          return dateCell(v, 0, value);
        } else if constexpr (std::is_same_v<V, TimeValue>) {
          char text[16];
          std::snprintf(text, sizeof text, "%02d:%02d:%02d", v.hour, v.minute,
                        static_cast<int>(v.picoseconds / kPicosPerSecond));
          return TextF{text};
        } else if constexpr (std::is_same_v<V, TimestampValue>) {
          return dateCell(v.date, picosOfDay(v.time), value);
        } else if constexpr (std::is_same_v<V, DateTextValue>) {
          return entity::DateTextF{v.date};
        } else {
          static_assert(std::is_same_v<V, NullValue>);
          return NullF{};
        }
      },
      value);
}

}  // namespace lumra::sql

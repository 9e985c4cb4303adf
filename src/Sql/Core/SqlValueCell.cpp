#include "Sql/Core/SqlValueCell.hpp"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>

#include "Support/Utf8.hpp"

namespace lumra::sql {

namespace {

using entity::DateF;
using entity::NullF;
using entity::NumberF;
using entity::TextF;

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

// The instant, when a UtcTime can hold it.
std::optional<entity::UtcTime> instant(const DateValue& date, std::int64_t picosOfDay) {
  constexpr std::int64_t kTicksPerDay = 864'000'000'000;
  constexpr std::int64_t kPicosPerTick = 100'000;
  const std::optional<std::int64_t> days = daysFromCivil(date);
  if (!days) return std::nullopt;
  const std::int64_t limit = std::numeric_limits<std::int64_t>::max() / kTicksPerDay - 1;
  if (*days > limit || *days < -limit) return std::nullopt;
  // A time of day of 86,400 s or more (a leap second) stays on its own day.
  return entity::UtcTime::onDay(std::chrono::sys_days{std::chrono::days{*days}},
                                support::UtcTicks{picosOfDay / kPicosPerTick});
}

entity::Field dateCell(const DateValue& date, std::int64_t picosOfDay, const SqlValue& value) {
  if (std::optional<entity::UtcTime> time = instant(date, picosOfDay)) return DateF{*time};
  return TextF{showSqlValue(value)};
}

std::int64_t picosOfDay(const TimeValue& time) {
  return (static_cast<std::int64_t>(time.hour) * 60 + time.minute) * 60 * kPicosPerSecond +
         time.picoseconds;
}

}  // namespace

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
          return NumberF{v.value.toDouble()};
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
        } else {
          static_assert(std::is_same_v<V, NullValue>);
          return NullF{};
        }
      },
      value);
}

}  // namespace lumra::sql

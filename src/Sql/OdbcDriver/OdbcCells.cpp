/*
 * Turns fetched ODBC cells into the shared SqlValue variants, and ODBC type codes into the shared
 * column types. The two mappings stay independent: odbcColumnType looks at a column's code alone,
 * while convertOdbcValue goes by the kind tag of the cell it is given. Its visitor picks one
 * branch per cell type at compile time and hands dates, single-precision numbers and binary values
 * to the helpers above it. Nothing is kept between calls.
 */
#include "Sql/OdbcDriver/OdbcCells.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <type_traits>

namespace lumra::sql {

namespace {

using odbc::OdbcType;

// The century rule decides 1900 (no leap year) and 2000 (a leap year). Year 0 counts as one too,
// being divisible by 400.
bool isLeapYear(std::int64_t year) noexcept {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Requires month in 1..12, because it indexes kDays unchecked; clampedDate clamps the month before
// it calls here.
int daysInMonth(std::int64_t year, int month) noexcept {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// The month is clamped first because the day's upper bound depends on it: 2023-02-31 becomes
// 2023-02-28 and 0000-00-00 becomes 0000-01-01. The year passes through unchanged.
DateValue clampedDate(std::int64_t year, int month, int day) noexcept {
  month = std::clamp(month, 1, 12);
  day = std::clamp(day, 1, daysInMonth(year, month));
  return DateValue{year, month, day};
}

}  // namespace

double shortestSingleAsDouble(float value) noexcept {
  if (!std::isfinite(value)) return static_cast<double>(value);
  // The shortest text of a float needs at most nine significant digits besides sign, point and
  // exponent, so it fits in 32 characters.
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  // Preset to the plain widening, since from_chars leaves its target untouched when it fails.
  double shortest = static_cast<double>(value);
  std::from_chars(text, written.ptr, shortest);
  return shortest;
}

std::string binaryHexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // The '0' fill already supplies the first character of "0x", so just the 'x' is written; two
  // bytes give six characters.
  std::string text(2 + 2 * bytes.size(), '0');
  text[1] = 'x';
  std::size_t at = 2;
  for (const char c : bytes) {
    // A plain char may be signed: without the cast, 0xDE could be negative and the shift below
    // would give a negative index.
    const auto byte = static_cast<unsigned char>(c);
    text[at++] = kDigits[byte >> 4];
    text[at++] = kDigits[byte & 0x0F];
  }
  return text;
}

ColumnType odbcColumnType(OdbcType type) noexcept {
  switch (type) {
    case OdbcType::BIGINT:
    case OdbcType::INTEGER:
    case OdbcType::SMALLINT:
    case OdbcType::TINYINT:
      return ColumnType::IntType;
    case OdbcType::BIT:
      return ColumnType::BoolType;
    case OdbcType::DECIMAL:
    case OdbcType::NUMERIC:
      return ColumnType::NumericType;
    case OdbcType::DOUBLE:
    case OdbcType::FLOAT:
    case OdbcType::REAL:
      return ColumnType::DoubleType;
    case OdbcType::TYPE_DATE:
      return ColumnType::DateType;
    case OdbcType::TYPE_TIME:
      return ColumnType::TimeType;
    case OdbcType::TYPE_TIMESTAMP:
      return ColumnType::TimestampType;
    case OdbcType::BINARY:
    case OdbcType::VARBINARY:
    case OdbcType::LONGVARBINARY:
      return ColumnType::BinaryType;
    case OdbcType::CHAR:
    case OdbcType::VARCHAR:
    case OdbcType::LONGVARCHAR:
    case OdbcType::WCHAR:
    case OdbcType::WVARCHAR:
    case OdbcType::WLONGVARCHAR:
      return ColumnType::TextType;
    case OdbcType::GUID:
    case OdbcType::UNKNOWN:
      return ColumnType::OtherType;
  }
  // Reached by a value outside the enumerators, which a cast can produce.
  return ColumnType::OtherType;
}

SqlValue convertOdbcValue(const std::optional<odbc::OdbcValue>& cell) {
  if (!cell) return NullValue{};
  return std::visit(
      [](const auto& c) -> SqlValue {
        constexpr OdbcType kType = std::decay_t<decltype(c)>::kType;
        if constexpr (kType == OdbcType::BIGINT || kType == OdbcType::INTEGER ||
                      kType == OdbcType::SMALLINT || kType == OdbcType::TINYINT) {
          return IntValue{static_cast<std::int64_t>(c.value)};
        } else if constexpr (kType == OdbcType::BIT) {
          return BoolValue{c.value != 0};
        } else if constexpr (kType == OdbcType::DECIMAL || kType == OdbcType::NUMERIC) {
          return NumericValue{c.value.toJsonNumber()};
        } else if constexpr (kType == OdbcType::DOUBLE || kType == OdbcType::FLOAT) {
          return DoubleValue{static_cast<double>(c.value)};
        } else if constexpr (kType == OdbcType::REAL) {
          // Widening directly would expose the digits of the binary form, 1.10000002384 for 1.1f.
          // The double-precision kinds above have no such gap and are cast as they are.
          return DoubleValue{shortestSingleAsDouble(c.value)};
        } else if constexpr (kType == OdbcType::BINARY || kType == OdbcType::VARBINARY ||
                             kType == OdbcType::LONGVARBINARY) {
          return BinaryValue{binaryHexText(c.value)};
        } else if constexpr (kType == OdbcType::TYPE_DATE) {
          return clampedDate(c.value.year, c.value.month, c.value.day);
        } else if constexpr (kType == OdbcType::TYPE_TIME) {
          const std::optional<odbc::SqlTimeStruct> time = odbc::timeOfDayOf(c.value);
          if (!time) return TextValue{odbc::timeSpanText(c.value)};
          return TimeValue{time->hour, time->minute,
                           static_cast<std::int64_t>(time->second) * kPicosPerSecond};
        } else if constexpr (kType == OdbcType::TYPE_TIMESTAMP) {
          const auto& s = c.value;
          // ODBC counts fraction in billionths of a second, hence 1000 picoseconds each: a
          // fraction of 500000000 adds 500000000000. The date part is clamped, the time part is
          // taken as received.
          return TimestampValue{clampedDate(s.year, s.month, s.day),
                                TimeValue{s.hour, s.minute,
                                          static_cast<std::int64_t>(s.second) * kPicosPerSecond +
                                              static_cast<std::int64_t>(s.fraction) * 1000}};
        } else if constexpr (kType == OdbcType::GUID) {
          return OtherValue{odbc::sqlGuidToText(c.value)};
        } else if constexpr (kType == OdbcType::UNKNOWN) {
          return OtherValue{c.value};
        } else {
          // What is left are the character kinds, narrow and wide, whose value goes into the text
          // unchanged.
          return TextValue{c.value};
        }
      },
      *cell);
}

}  // namespace lumra::sql

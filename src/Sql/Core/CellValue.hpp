#pragma once
// SqlValue: one cell of a result row as a driver returns it, with its display and equality.
//
// Every driver builds these from its own types; nothing outside the database layer sees a
// driver's types. Cells are complete immutable values (no deferred work), copied freely.
// Texts are UTF-8. A BinaryValue holds what its driver reads for a binary column: raw bytes
// (BigQuery) or their lossless hex text (PostgreSQL's "\x…", the ODBC drivers' "0x…"); an
// OtherValue holds raw bytes.
// There is no JSON form: the run executor converts cells into result cells.
// Threads: all functions are pure.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Entity/Types/DateText.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::sql {

// An exact decimal of unlimited precision (sign, coefficient digits, base-10 exponent), kept
// normalised so equal values have equal representations.
using Decimal = support::JsonNumber;

inline constexpr std::int64_t kPicosPerSecond = 1'000'000'000'000;
inline constexpr std::int64_t kPicosPerMicro = 1'000'000;

struct TextValue {
  std::string text;
  friend bool operator==(const TextValue&, const TextValue&) = default;
};
struct BinaryValue {
  std::string bytes;
  friend bool operator==(const BinaryValue&, const BinaryValue&) = default;
};
struct IntValue {
  std::int64_t value = 0;
  friend bool operator==(const IntValue&, const IntValue&) = default;
};
// IEEE equality: NaN differs from itself, 0.0 equals -0.0.
struct DoubleValue {
  double value = 0.0;
  friend bool operator==(const DoubleValue& a, const DoubleValue& b) { return a.value == b.value; }
};
// A finite decimal; equality by exact value (1.50 equals 1.5). NaN and the infinities of a
// database's numeric type travel as DoubleValue.
struct NumericValue {
  Decimal value;
  friend bool operator==(const NumericValue&, const NumericValue&) = default;
};
struct BoolValue {
  bool value = false;
  friend bool operator==(const BoolValue&, const BoolValue&) = default;
};
// A proleptic Gregorian date; year 0 is 1 BC. The years kInfiniteYear and -kInfiniteYear (with
// month and day 1) are no calendar's: they stand for PostgreSQL's 'infinity' and '-infinity',
// later (earlier) than every date.
struct DateValue {
  std::int64_t year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  friend bool operator==(const DateValue&, const DateValue&) = default;
};
inline constexpr std::int64_t kInfiniteYear = std::numeric_limits<std::int64_t>::max();
inline constexpr DateValue kInfiniteFutureDate{kInfiniteYear, 1, 1};
inline constexpr DateValue kInfinitePastDate{-kInfiniteYear, 1, 1};
// +1 for kInfiniteFutureDate, -1 for kInfinitePastDate, 0 for every other date.
constexpr int dateInfinity(const DateValue& date) noexcept {
  if (date == kInfiniteFutureDate) return 1;
  return date == kInfinitePastDate ? -1 : 0;
}
// A time of day without zone. 24:00:00 (hour 24, nothing after it) is the end of the day, which
// PostgreSQL's time holds.
struct TimeValue {
  int hour = 0;                  // 0 to 23, or 24 at 24:00:00
  int minute = 0;                // 0 to 59
  std::int64_t picoseconds = 0;  // of the minute: 0 to below 61 * kPicosPerSecond (leap second)
  friend bool operator==(const TimeValue&, const TimeValue&) = default;
};
// An instant in UTC: the date and the time of day on it. An infinite date (dateInfinity) makes
// an infinite timestamp, whose time of day is 00:00:00.
struct TimestampValue {
  DateValue date;
  TimeValue time;
  friend bool operator==(const TimestampValue&, const TimestampValue&) = default;
};
// A date or timestamp of a date column that no result cell holds as an instant (one beyond year
// 31099, or one its server keeps that is no calendar date, as MySQL's 0000-00-00): the text the
// server wrote for it, and its place among the column's dates (Entity/Types/DateText.hpp).
struct DateTextValue {
  entity::DateText date;
  friend bool operator==(const DateTextValue&, const DateTextValue&) = default;
};
// The driver's raw bytes for a value whose database type has no alternative of its own.
struct OtherValue {
  std::string bytes;
  friend bool operator==(const OtherValue&, const OtherValue&) = default;
};
struct NullValue {
  friend bool operator==(const NullValue&, const NullValue&) = default;
};

// Different alternatives are never equal (IntValue 1 differs from NumericValue 1).
using SqlValue =
    std::variant<TextValue, BinaryValue, IntValue, DoubleValue, NumericValue, BoolValue, DateValue,
                 TimeValue, TimestampValue, DateTextValue, OtherValue, NullValue>;

// The display at a precedence: the alternative's name, a blank and the payload, in parentheses
// when precedence is 11 or more (NullValue never is). Texts and bytes are quoted literals with
// escapes, so the display is one line of printable ASCII. Examples: TextValue "x",
// IntValue (-1), DoubleValue 1.0e-2, NumericValue -12.5, TimeValue 12:30:05.25,
// TimestampValue 2016-02-29 23:59:59 UTC, and for the infinite ones DateValue infinity and
// TimestampValue -infinity; DateTextValue "0000-00-00".
std::string showSqlValue(const SqlValue& value, int precedence = 0);
// Appends the display to out.
void appendSqlValue(std::string& out, const SqlValue& value, int precedence = 0);
// A row: "[" then the cells at precedence 0 separated by "," then "]".
std::string showRow(const std::vector<SqlValue>& row);

// The picoseconds from midnight to the time of day (86,400 s or more inside a leap second).
std::int64_t picosOfDay(const TimeValue& time) noexcept;

// The place of a date (its midnight) or of a timestamp. Requires: the date is not infinite.
entity::DatePlace datePlaceOf(const DateValue& date, std::int64_t picosOfDay = 0) noexcept;
entity::DatePlace datePlaceOf(const TimestampValue& timestamp) noexcept;

// YYYY-MM-DD with the year zero-padded to at least four digits; "infinity" or "-infinity" for
// an infinite date.
std::string showDate(const DateValue& date);
// HH:MM:SS, then "." and the fraction without trailing zeros when the seconds are not whole.
std::string showTime(const TimeValue& time);

}  // namespace lumra::sql

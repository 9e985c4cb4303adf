/*
 * Reads date cells that arrive as text. convertOdbcCell sends text cells of date and timestamp
 * columns to dateOfServerText, which first checks the form digit by digit (partsOf) and then the
 * calendar (isCalendarDate). A text that passes both becomes a typed date or timestamp; one that
 * fails either keeps its wording and gets a place to sort by.
 */
#include "Sql/OdbcDriver/OdbcDateText.hpp"

#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>

#include "Sql/OdbcDriver/OdbcCells.hpp"

namespace lumra::sql {

namespace {

constexpr std::size_t kDateLength = 10;      // YYYY-MM-DD
constexpr std::size_t kDateTimeLength = 19;  // YYYY-MM-DD HH:MM:SS
// Microseconds are the finest unit kept; six digits also stay well within the int that digitsAt
// returns.
constexpr int kMaxFractionDigits = 6;

// The fields of a text of the server's form, checked for their digits only.
struct DateTextParts {
  int year = 0;
  int month = 0;
  int day = 0;
  bool hasTime = false;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::int64_t micros = 0;  // of the second
};

// A plain range test, which unlike std::isdigit is defined for negative char values and ignores
// the locale.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number of count digits at text[pos], or nullopt when one is no digit.
std::optional<int> digitsAt(std::string_view text, std::size_t pos, std::size_t count) {
  // Requires pos + count to lie within text; partsOf checks the length before each call.
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (!isDigit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Checks length before separators and separators before digits, so no index runs past the text.
// The fields may still name an impossible date such as 2020-02-31; isCalendarDate decides that.
std::optional<DateTextParts> partsOf(std::string_view text) {
  if (text.size() < kDateLength || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto year = digitsAt(text, 0, 4);
  const auto month = digitsAt(text, 5, 2);
  const auto day = digitsAt(text, 8, 2);
  if (!year || !month || !day) return std::nullopt;
  DateTextParts parts{*year, *month, *day};
  if (text.size() == kDateLength) return parts;
  if (text.size() < kDateTimeLength || text[10] != ' ' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const auto hour = digitsAt(text, 11, 2);
  const auto minute = digitsAt(text, 14, 2);
  const auto second = digitsAt(text, 17, 2);
  if (!hour || !minute || !second) return std::nullopt;
  parts.hasTime = true;
  parts.hour = *hour;
  parts.minute = *minute;
  parts.second = *second;
  if (text.size() == kDateTimeLength) return parts;
  // The size is at least 20 here, since shorter texts and exactly 19 have returned, so the
  // subtraction cannot wrap. A text ending in a bare point gives 0 digits and is refused.
  const std::size_t digits = text.size() - kDateTimeLength - 1;
  if (text[kDateTimeLength] != '.' || digits == 0 || digits > kMaxFractionDigits) {
    return std::nullopt;
  }
  const auto fraction = digitsAt(text, kDateTimeLength + 1, digits);
  if (!fraction) return std::nullopt;
  parts.micros = *fraction;
  // Scales the fraction to millionths: ".25" reads as 25 and is multiplied by ten four times,
  // giving 250000.
  for (std::size_t d = digits; d < kMaxFractionDigits; ++d) parts.micros *= 10;
  return parts;
}

// ok() refuses month 0, day 0 and days past the month's end. A text without a time has zeros in
// the time fields and so passes those tests; a second of 60 does not.
bool isCalendarDate(const DateTextParts& parts) {
  const std::chrono::year_month_day day{std::chrono::year{parts.year},
                                        std::chrono::month{static_cast<unsigned>(parts.month)},
                                        std::chrono::day{static_cast<unsigned>(parts.day)}};
  return day.ok() && parts.hour < 24 && parts.minute < 60 && parts.second < 60;
}

}  // namespace

SqlValue dateOfServerText(std::string text) {
  // Nothing could tell an empty date text from a date: it stays a text, which a date column
  // refuses by name.
  if (text.empty()) return TextValue{};
  const std::optional<DateTextParts> parts = partsOf(text);
  if (!parts) {
    const entity::DatePlace last{entity::kDatePlaceYearLimit, 0, 0, 0};
    return DateTextValue{entity::DateText(last, text)};
  }
  // A date alone is one at midnight.
  const TimestampValue timestamp{
      DateValue{parts->year, parts->month, parts->day},
      TimeValue{parts->hour, parts->minute,
                parts->second * kPicosPerSecond + parts->micros * kPicosPerMicro}};
  // The timestamp built above may be impossible; here it serves just to derive the sorting place,
  // while the text itself is kept as the server wrote it.
  if (!isCalendarDate(*parts)) {
    return DateTextValue{entity::DateText(datePlaceOf(timestamp), text)};
  }
  // Decided by the form, not the value: "2020-01-05 00:00:00" stays a timestamp although its time
  // is midnight.
  if (!parts->hasTime) return timestamp.date;
  return timestamp;
}

SqlValue convertOdbcCell(ColumnType type, const std::optional<odbc::OdbcValue>& cell) {
  // The test of cell guards the dereference below. NULL, and cells of these columns that hold
  // another kind, fall through to convertOdbcValue.
  if ((type == ColumnType::DateType || type == ColumnType::TimestampType) && cell) {
    if (const auto* text = std::get_if<odbc::OdbcCell<odbc::OdbcType::VARCHAR>>(&*cell)) {
      return dateOfServerText(text->value);
    }
  }
  return convertOdbcValue(cell);
}

}  // namespace lumra::sql

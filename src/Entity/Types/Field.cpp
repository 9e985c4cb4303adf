#include "Entity/Types/Field.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "Entity/Types/QuotedLiteral.hpp"
#include "Support/Display/Display.hpp"

namespace lumra::entity {
namespace {

constexpr std::size_t kHashPrime = 16777619;

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Calendar parts of an instant.
struct TimeParts {
  int year;
  unsigned month, day;
  long long hours, minutes, seconds;
  long long nanos;  // within the second
};

TimeParts splitTime(UtcTime time) {
  using namespace std::chrono;
  const year_month_day date{time.day()};
  const long long total = duration_cast<nanoseconds>(time.timeOfDay()).count();
  constexpr long long kNanosPerSecond = 1'000'000'000;
  // Inside a leap second (24 hours or more since midnight) the clock reads 23:59:60.
  const long long leap = time.isLeapSecond() ? 1 : 0;
  const long long secondsOfDay = total / kNanosPerSecond - leap;
  return TimeParts{static_cast<int>(date.year()),
                   static_cast<unsigned>(date.month()),
                   static_cast<unsigned>(date.day()),
                   secondsOfDay / 3600,
                   (secondsOfDay / 60) % 60,
                   secondsOfDay % 60 + leap,
                   total % kNanosPerSecond};
}

// Writes value (0 <= value < 10^width) as width decimal digits ending before end.
void putDigits(char* end, long long value, int width) {
  for (int i = 0; i < width; ++i) {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

void appendDateTime(std::string& out, const TimeParts& parts, char separator) {
  // Exports format every date cell: four-digit years are written directly, others (rare) through
  // printf, with at least four digits after the sign (ISO 8601's expanded years, "-0043"), as
  // the readers of these texts expect.
  if (parts.year < 0 || parts.year > 9999) {
    char buffer[64];
    const int written =
        std::snprintf(buffer, sizeof buffer, "%s%04d-%02u-%02u%c%02lld:%02lld:%02lld",
                      parts.year < 0 ? "-" : "", std::abs(parts.year), parts.month, parts.day,
                      separator, parts.hours, parts.minutes, parts.seconds);
    out.append(buffer, static_cast<std::size_t>(std::clamp(written, 0, 63)));
    return;
  }
  char text[] = "0000-00-00 00:00:00";
  putDigits(text + 4, parts.year, 4);
  putDigits(text + 7, parts.month, 2);
  putDigits(text + 10, parts.day, 2);
  text[10] = separator;
  putDigits(text + 13, parts.hours, 2);
  putDigits(text + 16, parts.minutes, 2);
  putDigits(text + 19, parts.seconds, 2);
  out.append(text, sizeof text - 1);
}

std::string formatDateTime(const TimeParts& parts, char separator) {
  std::string text;
  appendDateTime(text, parts, separator);
  return text;
}

// The 12 picosecond digits of the fraction.
std::string picosecondDigits(long long nanos) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%09lld000", nanos);
  return buffer;
}

std::string_view nonFiniteText(double number) {
  if (std::isnan(number)) return "NaN";
  return number < 0 ? "-Infinity" : "Infinity";
}

// DateF and DateTextF share a rank: the dates, which order among each other by their keys.
int rank(const Field& cell) {
  if (std::holds_alternative<NullF>(cell)) return 3;
  if (std::holds_alternative<DateTextF>(cell)) return 2;
  return static_cast<int>(cell.index());
}

std::string dateCellKey(const Field& cell) {
  if (const auto* text = std::get_if<DateTextF>(&cell)) return text->date.stored();
  return dateKeyOf(std::get<DateF>(cell).time);
}

// The shortest digits that read back as the number, laid out without an exponent: the digits
// padded with zeros up to the point, at least one digit on each side of it. Fixed notation
// straight from std::to_chars would print the exact binary value of a large number instead
// (1.2e25 as 11999999999999999798673408), which is longer and says more than the double holds.
void appendPositionalNumber(std::string& written, double number) {
  if (!std::isfinite(number)) {
    written += nonFiniteText(number);
    return;
  }
  // "-d.ddde+XXX": a sign, at most 17 digits, the point and an exponent of at most 5 characters.
  char shortest[32];
  const char* const end =
      std::to_chars(shortest, shortest + sizeof shortest, number, std::chars_format::scientific)
          .ptr;
  const char* mark = end;
  while (*--mark != 'e') {
  }
  int exponent = 0;
  for (const char* c = mark + 2; c != end; ++c) exponent = exponent * 10 + (*c - '0');
  if (mark[1] == '-') exponent = -exponent;
  // The longest text: a sign, "0.", 323 zeros and 17 digits (the smallest subnormals), or a sign,
  // 309 digits and ".0" (the largest doubles).
  char text[352];
  char* out = text;
  const char* digit = shortest;
  if (*digit == '-') *out++ = *digit++;
  // The value is 0.d1d2...dn times 10^pointAt; d1 stands before the point of the scientific form.
  const int pointAt = exponent + 1;
  if (pointAt <= 0) {
    *out++ = '0';
    *out++ = '.';
    out = std::fill_n(out, -pointAt, '0');
    *out++ = *digit++;
    if (*digit == '.') out = std::copy(digit + 1, mark, out);
    written.append(text, out);
    return;
  }
  *out++ = *digit++;
  const char* const fraction = *digit == '.' ? digit + 1 : digit;
  const int fractionCount = static_cast<int>(mark - fraction);
  if (fractionCount < pointAt) {
    out = std::copy(fraction, mark, out);
    out = std::fill_n(out, pointAt - 1 - fractionCount, '0');
    *out++ = '.';
    *out++ = '0';
  } else {
    out = std::copy(fraction, fraction + (pointAt - 1), out);
    *out++ = '.';
    out = std::copy(fraction + (pointAt - 1), mark, out);
  }
  written.append(text, out);
}

}  // namespace

FieldComparison compareField(const Field& a, const Field& b) {
  if (rank(a) != rank(b))
    return rank(a) < rank(b) ? FieldComparison::Less : FieldComparison::Greater;
  const auto fromOrdering = [](auto ordering) {
    if (ordering < 0) return FieldComparison::Less;
    if (ordering == 0) return FieldComparison::Equal;
    return FieldComparison::Greater;
  };
  // A date against a date text: by their places, the order the result cache sorts them in.
  if (a.index() != b.index()) return fromOrdering(dateCellKey(a).compare(dateCellKey(b)));
  return std::visit(
      Overloaded{
          [&](const TextF& x) { return fromOrdering(x.text.compare(std::get<TextF>(b).text)); },
          [&](const NumberF& x) {
            const double y = std::get<NumberF>(b).number;
            if (x.number < y) return FieldComparison::Less;
            if (x.number == y) return FieldComparison::Equal;
            return FieldComparison::Greater;
          },
          [&](const DateF& x) { return fromOrdering(x.time <=> std::get<DateF>(b).time); },
          [&](const DateTextF& x) { return fromOrdering(x.date <=> std::get<DateTextF>(b).date); },
          [](const NullF&) { return FieldComparison::Equal; },
      },
      a);
}

std::weak_ordering fieldOrder(const Field& a, const Field& b) {
  if (rank(a) != rank(b)) return rank(a) <=> rank(b);
  if (const auto* x = std::get_if<NumberF>(&a)) {
    const double y = std::get<NumberF>(b).number;
    const bool xNan = std::isnan(x->number);
    const bool yNan = std::isnan(y);
    if (xNan || yNan) return xNan <=> yNan;
    if (x->number < y) return std::weak_ordering::less;
    if (x->number > y) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
  }
  switch (compareField(a, b)) {
    case FieldComparison::Less:
      return std::weak_ordering::less;
    case FieldComparison::Equal:
      return std::weak_ordering::equivalent;
    case FieldComparison::Greater:
      return std::weak_ordering::greater;
  }
  return std::weak_ordering::equivalent;
}

void appendCellBytes(std::string& out, const Field& cell) {
  std::visit(Overloaded{
                 [&](const TextF& x) { out += x.text; },
                 [&](const NumberF& x) { appendPositionalNumber(out, x.number); },
                 [&](const DateF& x) {
                   if (const auto infinite = support::infiniteTimeText(x.time)) {
                     out += *infinite;
                     return;
                   }
                   const TimeParts parts = splitTime(x.time);
                   appendDateTime(out, parts, ' ');
                   char millis[] = ".000";
                   putDigits(millis + 4, parts.nanos / 1'000'000, 3);  // cut, not rounded
                   out.append(millis, 4);
                 },
                 [&](const DateTextF& x) { out += x.date.text(); },
                 [](const NullF&) {},
             },
             cell);
}

std::string cellToBytes(const Field& cell) {
  std::string bytes;
  appendCellBytes(bytes, cell);
  return bytes;
}

support::Json cellValueToJSON(const Field& cell) {
  return std::visit(
      Overloaded{
          [](const TextF& x) { return support::Json(x.text); },
          [](const NumberF& x) {
            if (!std::isfinite(x.number)) return support::Json(nullptr);
            // -0 reads back as the double it is, where 0 would not.
            if (x.number == 0.0 && std::signbit(x.number)) {
              return support::Json(support::JsonNumber::negativeZero());
            }
            return support::Json(x.number);
          },
          [](const DateF& x) { return support::Json(fieldTimeJsonText(x.time)); },
          [](const DateTextF& x) { return support::Json(std::string(x.date.text())); },
          [](const NullF&) { return support::Json(nullptr); },
      },
      cell);
}

support::Json textVToJSON(const TextV& value) { return cellValueToJSON(TextF{value.value}); }
support::Json numberVToJSON(const NumberV& value) { return cellValueToJSON(NumberF{value.value}); }
support::Json dateVToJSON(const DateV& value) { return cellValueToJSON(DateF{value.value}); }

std::string fieldTimeJsonText(UtcTime time) {
  if (const auto infinite = support::infiniteTimeText(time)) return std::string(*infinite);
  const TimeParts parts = splitTime(time);
  std::string text = formatDateTime(parts, 'T');
  if (parts.nanos != 0) {
    std::string fraction = picosecondDigits(parts.nanos);
    constexpr std::size_t kGroup = 3;
    while (fraction.size() > kGroup && fraction.ends_with("000"))
      fraction.resize(fraction.size() - kGroup);
    text += '.';
    text += fraction;
  }
  text += 'Z';
  return text;
}

std::string showNumber(double number) { return support::displayDouble(number); }

std::string showsPrecField(int precedence, const Field& cell) {
  const auto wrap = [precedence](std::string form) {
    return support::wrapAtArgument(std::move(form), precedence);
  };
  return std::visit(
      Overloaded{
          [&](const TextF& x) { return wrap("TextF " + quotedLiteral(x.text)); },
          [&](const NumberF& x) {
            return wrap("NumberF " +
                        support::displayDouble(x.number, support::kArgumentPrecedence));
          },
          [&](const DateF& x) { return wrap("DateF " + showUtcTime(x.time)); },
          [&](const DateTextF& x) { return wrap("DateTextF " + quotedLiteral(x.date.text())); },
          [](const NullF&) { return std::string("NullF"); },
      },
      cell);
}

std::string showField(const Field& cell) { return showsPrecField(0, cell); }

std::optional<FieldPayload> fieldValue(ColumnKind kind, const Field& cell) {
  switch (kind) {
    case ColumnKind::TextT:
      if (auto text = fieldText(cell)) return FieldPayload(std::string(*text));
      return std::nullopt;
    case ColumnKind::NumberT:
      if (auto number = fieldNumber(cell)) return FieldPayload(*number);
      return std::nullopt;
    case ColumnKind::DateT:
      if (auto time = fieldDate(cell)) return FieldPayload(*time);
      return std::nullopt;
  }
  return std::nullopt;
}

std::string showsPrecTextV(int precedence, const TextV& value) {
  return support::wrapAtArgument("TextV " + quotedLiteral(value.value), precedence);
}

std::string showsPrecNumberV(int precedence, const NumberV& value) {
  return support::wrapAtArgument(
      "NumberV " + support::displayDouble(value.value, support::kArgumentPrecedence), precedence);
}

std::string showsPrecDateV(int precedence, const DateV& value) {
  return support::wrapAtArgument("DateV " + showUtcTime(value.value), precedence);
}

std::size_t hashDateV(std::size_t salt, const DateV& value) noexcept {
  return (salt * kHashPrime) ^ static_cast<std::size_t>(value.value.time_since_epoch().count());
}

}  // namespace lumra::entity

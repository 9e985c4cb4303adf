#pragma once
// Field: the value of one cell of a query result (TextF, NumberF, DateF, DateTextF or NullF), and
// the single-value wrappers TextV, NumberV and DateV that statistics and chart records carry.
//
// Cells move from the drivers through the executor to the result cache, the result routes, the
// statistics and the charts. Their JSON form (cellValueToJSON), export text (cellToBytes),
// display and order are fixed here so every consumer agrees.
// Threads: ordinary immutable values; all functions are pure.
#include <chrono>
#include <cmath>
#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Entity/Types/Column.hpp"
#include "Entity/Types/DateText.hpp"
#include "Entity/Types/StoredValue.hpp"
#include "Support/Error.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::entity {

struct TextF {
  std::string text;
  friend bool operator==(const TextF&, const TextF&) = default;
};
// Equality is that of double: NaN is unequal to everything, itself included.
struct NumberF {
  double number = 0;
  friend bool operator==(const NumberF&, const NumberF&) = default;
};
struct DateF {
  UtcTime time{};
  friend bool operator==(const DateF&, const DateF&) = default;
};
// A date column's value that no DateF holds (Entity/Types/DateText.hpp): it reads as the text the
// server wrote for it, and sorts at its place among the column's dates.
struct DateTextF {
  DateText date;
  friend bool operator==(const DateTextF&, const DateTextF&) = default;
};
struct NullF {
  friend bool operator==(const NullF&, const NullF&) = default;
};

// Comparisons rank TextF < NumberF < the dates < NullF; DateF and DateTextF are the dates, ordered
// among each other as their keys (dateKeyOf) order. Equality (std::variant's ==) is unequal
// across alternatives and payload equality within one.
using Field = std::variant<TextF, NumberF, DateF, DateTextF, NullF>;

// The comparison as the result routes report it: within numbers, "less" and "equal" are tested
// first and anything else is Greater, so NaN compares Greater on either side (and to itself).
// Not a strict weak order: never use it to sort.
enum class FieldComparison { Less, Equal, Greater };
FieldComparison compareField(const Field& a, const Field& b);

// The order for sorting and ordered containers: compareField's ranking, except that NaN is
// equivalent to NaN and greater than every other number, which makes it a strict weak order.
std::weak_ordering fieldOrder(const Field& a, const Field& b);
struct FieldLess {
  bool operator()(const Field& a, const Field& b) const { return fieldOrder(a, b) < 0; }
};

// The text for export and copying, as UTF-8: a text as is; a number as the shortest digits that
// read back as it, written without an exponent and with at least one digit on each side of the
// point ("1.0", "0.001", "-0.0", 1.2e25 as "12000000000000000000000000.0"; "NaN", "Infinity",
// "-Infinity"); a time as "2016-01-02 03:04:05.678" (milliseconds truncated), an infinite one
// (support::kInfiniteFuture, kInfinitePast) as "infinity" or "-infinity"; a DateTextF as its
// text; NullF as "".
std::string cellToBytes(const Field& cell);
// The same appended to out, which keeps its room from cell to cell.
void appendCellBytes(std::string& out, const Field& cell);

// The JSON form: a text as a string, a finite number as the shortest decimal that reads back as
// it (negative zero as -0), NaN and the infinities as null, a time as a string of
// fieldTimeJsonText, a DateTextF as the string of its text, NullF as null.
support::Json cellValueToJSON(const Field& cell);

// The UTC text of cells in JSON: "2016-01-02T03:04:05Z", with a fraction of 3, 6, 9 or 12
// digits only when the second has one; "infinity" or "-infinity" for an infinite instant.
std::string fieldTimeJsonText(UtcTime time);

// "TextF \"a\"", "NumberF 1.5", "NumberF (-1.5)", "DateF 2016-01-02 03:04:05.5 UTC",
// "DateTextF \"0000-00-00\"", "NullF"; a cell with a payload is parenthesised at precedence 11 or
// more.
std::string showsPrecField(int precedence, const Field& cell);
std::string showField(const Field& cell);

// The number display: shortest digits; plain decimal for 0 and 0.1 <= |d| < 10^7 ("0.0",
// "12.5"), otherwise "1.0e-2" form; "NaN", "Infinity", "-Infinity".
std::string showNumber(double number);

// Raised by the typed readings when a non-null cell is not of the wanted kind.
class FieldTypeError : public support::Error {
 public:
  FieldTypeError() : support::Error(support::ErrorKind::Internal, "value: wrong type") {}
};

// Typed readings of one kind: the payload, nothing for NullF. Throw FieldTypeError for a
// non-null cell of another kind (a DateTextF is none of the three). The returned view borrows the
// cell. Inline: the statistics read every cell of a result through them.
inline std::optional<std::string_view> fieldText(const Field& cell) {
  if (const auto* x = std::get_if<TextF>(&cell)) return std::string_view(x->text);
  if (std::holds_alternative<NullF>(cell)) return std::nullopt;
  throw FieldTypeError();
}
inline std::optional<double> fieldNumber(const Field& cell) {
  if (const auto* x = std::get_if<NumberF>(&cell)) return x->number;
  if (std::holds_alternative<NullF>(cell)) return std::nullopt;
  throw FieldTypeError();
}
inline std::optional<UtcTime> fieldDate(const Field& cell) {
  if (const auto* x = std::get_if<DateF>(&cell)) return x->time;
  if (std::holds_alternative<NullF>(cell)) return std::nullopt;
  throw FieldTypeError();
}
// The reading by column kind (fieldValue).
using FieldPayload = std::variant<std::string, double, UtcTime>;
std::optional<FieldPayload> fieldValue(ColumnKind kind, const Field& cell);

// Wrappers: the wrapped value's equality, order and hash; displays carry the wrapper's name.
struct TextV {
  std::string value;
  friend bool operator==(const TextV&, const TextV&) = default;
  friend auto operator<=>(const TextV&, const TextV&) = default;
};
struct NumberV {
  double value = 0;
  friend bool operator==(const NumberV&, const NumberV&) = default;
  // The numbers' order, except that NaN is equivalent to NaN and above every number, so sorts
  // and ordered containers of NumberV keep a strict weak order. (== stays IEEE: NaN != NaN.)
  friend std::weak_ordering operator<=>(const NumberV& a, const NumberV& b) noexcept {
    const bool aNaN = std::isnan(a.value);
    const bool bNaN = std::isnan(b.value);
    if (aNaN || bNaN) return aNaN <=> bNaN;  // false < true: the NaN side is the greater
    if (a.value < b.value) return std::weak_ordering::less;
    if (b.value < a.value) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
  }
  friend NumberV operator+(NumberV a, NumberV b) { return {a.value + b.value}; }
  friend NumberV operator-(NumberV a, NumberV b) { return {a.value - b.value}; }
  friend NumberV operator*(NumberV a, NumberV b) { return {a.value * b.value}; }
  friend NumberV operator/(NumberV a, NumberV b) { return {a.value / b.value}; }
  friend NumberV operator-(NumberV a) { return {-a.value}; }
};
struct DateV {
  UtcTime value{};
  friend bool operator==(const DateV&, const DateV&) = default;
  friend auto operator<=>(const DateV&, const DateV&) = default;
};

// "TextV \"a\"", "NumberV (-1.0)", "DateV 2016-01-02 03:04:05 UTC"; parenthesised at 11 or more.
std::string showsPrecTextV(int precedence, const TextV& value);
std::string showsPrecNumberV(int precedence, const NumberV& value);
std::string showsPrecDateV(int precedence, const DateV& value);

// The wrappers' JSON: that of the matching cell.
support::Json textVToJSON(const TextV& value);
support::Json numberVToJSON(const NumberV& value);
support::Json dateVToJSON(const DateV& value);

// The DateV hash: the salt times 16777619, exclusive-or the time's nanosecond count.
std::size_t hashDateV(std::size_t salt, const DateV& value) noexcept;

}  // namespace lumra::entity

template <>
struct std::hash<lumra::entity::TextV> {
  std::size_t operator()(const lumra::entity::TextV& v) const noexcept {
    return std::hash<std::string>{}(v.value);
  }
};
template <>
struct std::hash<lumra::entity::NumberV> {
  std::size_t operator()(const lumra::entity::NumberV& v) const noexcept {
    return std::hash<double>{}(v.value);
  }
};
template <>
struct std::hash<lumra::entity::DateV> {
  std::size_t operator()(const lumra::entity::DateV& v) const noexcept {
    return lumra::entity::hashDateV(0, v);
  }
};

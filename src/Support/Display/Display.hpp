#pragma once
// The display forms shared by every type's diagnostic text: quoted literals, numbers, optional
// values, lists, records and constructor applications.
//
// Precedence: a form that stands alone or as a list element or record field is built at
// precedence 0; one that is the argument of a constructor is built at kArgumentPrecedence (11),
// where forms with a blank or a sign inside are wrapped in "(" and ")".
// Threads: pure functions.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Support/Json/Json.hpp"

namespace lumra::support {

inline constexpr int kArgumentPrecedence = 11;
// Stands in a display where a secret (a password, a key) would be; never depends on the secret.
inline constexpr std::string_view kDisplayMask = "<hidden>";

// A text as a quoted literal: printable ASCII as itself except " and \ (escaped with \), codes 7
// to 13 as \a \b \t \n \v \f \r, other controls by their ASCII names (\NUL, \SO, \ESC, \DEL),
// other characters as \ and the decimal code point, with \& between a numeric escape and a digit
// and between \SO and H. The text is UTF-8; a byte that is not part of a valid sequence is taken
// as the character with its code.
std::string displayText(std::string_view utf8);
void appendDisplayText(std::string& out, std::string_view utf8);
// Bytes as a quoted literal, each byte taken as the character with its code (0 to 255).
std::string displayBytes(std::string_view bytes);

// "True" or "False".
std::string_view displayBool(bool value) noexcept;

// Decimal digits; a negative value wrapped in parentheses at precedence 7 or more: (-7).
std::string displayInt(std::int64_t value, int precedence = 0);

// The shortest digits that read back as the same double: fixed notation with at least one
// fractional digit when 0.1 <= |value| < 10^7 (1.5, 100.0, 0.0), otherwise d.ddd e exponent
// (1.0e-2, 1.2345678e7); NaN and Infinity by name. A value below zero or negative zero is
// wrapped in parentheses at precedence 7 or more: (-2.5), (-0.0), (-Infinity).
std::string displayDouble(double value, int precedence = 0);

// An exact decimal in the same number form as displayDouble, with a plain leading minus sign
// and never in parentheses: -12.5, 1.0e-2.
std::string displayDecimal(const JsonNumber& value);

// A JSON value as diagnostics show it: Null, Bool True, Number 1.5, String "x", Array [...],
// Object (fromList [("key",value),...]) with members in their order; every form but Null is
// wrapped in parentheses at kArgumentPrecedence or more.
std::string displayJson(const Json& value, int precedence = 0);

// "(" + form + ")" when precedence is kArgumentPrecedence or more, else form.
std::string wrapAtArgument(std::string form, int precedence);

// "Nothing", or "Just " + the inner form (built at kArgumentPrecedence), wrapped in parentheses
// at kArgumentPrecedence or more. display(const T&, int precedence) builds the inner form.
template <class T, class F>
std::string displayOptional(const std::optional<T>& value, F&& display, int precedence = 0) {
  if (!value) return "Nothing";
  return wrapAtArgument("Just " + display(*value, kArgumentPrecedence), precedence);
}

// "[" + the elements' forms (built at precedence 0) separated by "," + "]".
template <class Range, class F>
std::string displayList(const Range& items, F&& display) {
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ',';
    first = false;
    out += display(item, 0);
  }
  out += ']';
  return out;
}

// "Name {a = x, b = y}", wrapped in parentheses at kArgumentPrecedence or more. Field values
// are given already displayed (at precedence 0).
class RecordDisplay {
 public:
  explicit RecordDisplay(std::string_view name);
  RecordDisplay& field(std::string_view name, std::string_view displayedValue);
  std::string finish(int precedence = 0) const;

 private:
  std::string text_;
  bool first_ = true;
};

// "Name a b" from arguments already displayed at kArgumentPrecedence, wrapped in parentheses at
// kArgumentPrecedence or more when there is an argument; a bare name is never wrapped.
std::string displayConstructor(std::string_view name, const std::vector<std::string>& arguments,
                               int precedence = 0);

// A duration in picoseconds as whole seconds, then "." and the fraction without trailing zeros
// when there is one, then "s": 10s, 2.5s, -0.001s. The one form of a duration in every message.
std::string displaySeconds(std::int64_t picoseconds);
// The same for a duration of any unit down to the picosecond (std::chrono::milliseconds{2500}
// gives 2.5s). Requires: it fits 64 bits of picoseconds (about 106 days).
inline std::string displaySeconds(std::chrono::duration<std::int64_t, std::pico> duration) {
  return displaySeconds(duration.count());
}

}  // namespace lumra::support

/*
 * Builds diagnostic forms as strings, from single characters and numbers up to records and nested
 * JSON. Quoted literals pass character by character through appendQuotedChar, which carries a
 * pending state to the next call because an escape can depend on what follows it. Doubles and
 * exact decimals are reduced to digits and a power of ten, then share numberForm. Composite forms
 * receive parts that are already displayed and add parentheses last, from the precedence of the
 * place they go to.
 */
#include "Support/Display/Display.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "Support/Utf8.hpp"

namespace lumra::support {

namespace {

// Forms with a leading minus are wrapped from this precedence on, as for negative numbers.
constexpr int kNegativePrecedence = 7;
// Fixed notation for numbers whose leading digit has this many integer places at most.
constexpr std::int64_t kMaxFixedExponent = 7;
// The number of decimal places in kPicosecondsPerSecond; displaySeconds pads fractions to this
// width, so the two constants must change together.
constexpr int kPicosecondDigits = 12;
constexpr std::int64_t kPicosecondsPerSecond = 1'000'000'000'000;

// Indexed by character code, so the order and the count of 32 matter; the leading backslash is
// added by the caller.
constexpr std::array<std::string_view, 32> kControlNames = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "a",   "b",   "t",   "n",
    "v",   "f",   "r",   "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

bool isAsciiDigit(char32_t c) { return c >= '0' && c <= '9'; }

// Writes one character of a quoted literal; `pendingAmpersand` says what the previous escape
// needs separated from it (digits after a numeric escape, H after \SO).
enum class Pending { None, Digit, H };

// The caller keeps one pending state for a whole literal, starting at None, and passes it to each
// call in order.
void appendQuotedChar(std::string& out, char32_t c, Pending& pending) {
  // Code 200 followed by the character 1 becomes \200\&1; without the separator it would read as
  // the single code 2001.
  if ((pending == Pending::Digit && isAsciiDigit(c)) || (pending == Pending::H && c == 'H')) {
    out += "\\&";
  }
  // Cleared before the branches, so an escape affects only the character directly after it; the
  // two branches that need a separator set it again.
  pending = Pending::None;
  if (c == '"') {
    out += "\\\"";
  } else if (c == '\\') {
    out += "\\\\";
  } else if (c >= 32 && c < 127) {
    out += static_cast<char>(c);
  } else if (c < 32) {
    out += '\\';
    out += kControlNames[c];
    // Code 14 followed by H would otherwise read as \SOH, which is code 1.
    if (c == 14) pending = Pending::H;
  } else if (c == 127) {
    out += "\\DEL";
  } else {
    out += '\\';
    out += std::to_string(static_cast<std::uint32_t>(c));
    pending = Pending::Digit;
  }
}

// The decimal text of an exponent, which may lie beyond the 64-bit range (a coefficient's digit
// count added to an exponent at its edge).
std::string exponentText(__int128 value) {
  if (value >= std::numeric_limits<std::int64_t>::min() &&
      value <= std::numeric_limits<std::int64_t>::max()) {
    return std::to_string(static_cast<std::int64_t>(value));
  }
  const bool negative = value < 0;
  // Negating in the unsigned type is defined for every value, including the most negative one,
  // whose magnitude the signed type cannot hold.
  auto magnitude = static_cast<unsigned __int128>(value);
  if (negative) magnitude = 0 - magnitude;
  std::string out;
  // Values within 64 bits, zero among them, have already returned, so the loop runs at least once
  // and out is never left empty.
  for (; magnitude != 0; magnitude /= 10)
    out.insert(out.begin(), static_cast<char>('0' + magnitude % 10));
  if (negative) out.insert(out.begin(), '-');
  return out;
}

// The number form of a magnitude 0.d1d2...dn x 10^e with digits d1..dn (no trailing zeros).
std::string numberForm(std::string_view digits, __int128 e) {
  std::string out;
  // Here e is the number of integer places: 0.1 has e = 0 and 9999999 has e = 7, both fixed, while
  // 10^7 has e = 8 and takes the exponent form.
  if (e >= 0 && e <= kMaxFixedExponent) {
    if (e == 0) {
      out = "0.";
      out += digits;
      return out;
    }
    const auto intDigits = static_cast<std::size_t>(e);
    // All digits lie before the point, so zeros fill the missing places: digits 1 with e = 3 give
    // 100.0.
    if (digits.size() <= intDigits) {
      out = digits;
      out.append(intDigits - digits.size(), '0');
      out += ".0";
    } else {
      // The point falls inside the digits: 125 with e = 2 gives 12.5.
      out = digits.substr(0, intDigits);
      out += '.';
      out += digits.substr(intDigits);
    }
    return out;
  }
  out += digits[0];
  out += '.';
  if (digits.size() > 1) {
    out += digits.substr(1);
  } else {
    out += '0';
  }
  out += 'e';
  // One digit now stands before the point instead of none, so the exponent drops by one: 12345678
  // with e = 8 gives 1.2345678e7.
  out += exponentText(e - 1);
  return out;
}

}  // namespace

// Appends to out without clearing it, so a literal can be built into a longer text.
void appendDisplayText(std::string& out, std::string_view utf8) {
  out += '"';
  Pending pending = Pending::None;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[pos]);
    char32_t c = b;
    std::size_t length = 1;
    if (b >= 0x80) {
      // A length of 0 marks a byte that starts no valid sequence; c and length then keep their
      // one-byte defaults, so the loop still advances and no input byte is dropped.
      const std::size_t sequence = utf8SequenceLength(utf8, pos);
      if (sequence != 0) {
        c = decodeUtf8(utf8, pos, sequence);
        length = sequence;
      }
    }
    appendQuotedChar(out, c, pending);
    pos += length;
  }
  out += '"';
}

std::string displayText(std::string_view utf8) {
  std::string out;
  appendDisplayText(out, utf8);
  return out;
}

// Unlike displayText this decodes nothing: the two bytes C3 A9 give \195\169 here and \233 there.
std::string displayBytes(std::string_view bytes) {
  std::string out = "\"";
  Pending pending = Pending::None;
  // The cast to unsigned char comes first because a plain char may be signed, and a byte from 0x80
  // up would then widen to a huge code.
  for (char byte : bytes) appendQuotedChar(out, static_cast<unsigned char>(byte), pending);
  out += '"';
  return out;
}

std::string_view displayBool(bool value) noexcept { return value ? "True" : "False"; }

std::string displayInt(std::int64_t value, int precedence) {
  std::string out = std::to_string(value);
  if (value < 0 && precedence >= kNegativePrecedence) return "(" + out + ")";
  return out;
}

std::string displayDouble(double value, int precedence) {
  // Tested before the sign is read, so a NaN whose sign bit is set still shows without a minus.
  if (std::isnan(value)) return "NaN";
  // signbit rather than a comparison with zero, because negative zero does not compare below zero
  // and would lose its minus.
  const bool negative = std::signbit(value);
  std::string out;
  if (std::isinf(value)) {
    out = "Infinity";
  } else if (value == 0.0) {
    out = "0.0";
  } else {
    const JsonNumber shortest = JsonNumber::fromDouble(std::fabs(value));
    const auto& digits = shortest.coefficient();
    // Moves the point in front of the first digit, as numberForm expects: 1.5 is 15 x 10^-1, so e
    // = -1 + 2 = 1.
    out = numberForm(digits, shortest.exponent() + static_cast<std::int64_t>(digits.size()));
  }
  if (!negative) return out;
  out.insert(0, 1, '-');
  if (precedence >= kNegativePrecedence) return "(" + out + ")";
  return out;
}

std::string displayDecimal(const JsonNumber& value) {
  if (value.isZero()) return "0.0";
  const auto& digits = value.coefficient();
  // Both operands are widened before the addition, so an exponent at the edge of 64 bits cannot
  // overflow.
  const __int128 e = static_cast<__int128>(value.exponent()) + static_cast<__int128>(digits.size());
  std::string out = value.negative() ? "-" : "";
  out += numberForm(digits, e);
  return out;
}

std::string wrapAtArgument(std::string form, int precedence) {
  if (precedence >= kArgumentPrecedence) return "(" + form + ")";
  return form;
}

RecordDisplay::RecordDisplay(std::string_view name) : text_(name) { text_ += " {"; }

// Appends the value as given, without quoting or wrapping, and returns the record so that calls
// can be chained.
RecordDisplay& RecordDisplay::field(std::string_view name, std::string_view displayedValue) {
  if (!first_) text_ += ", ";
  first_ = false;
  text_ += name;
  text_ += " = ";
  text_ += displayedValue;
  return *this;
}

// Closes a copy of the text, so the record itself stays open and can take further fields or be
// finished again.
std::string RecordDisplay::finish(int precedence) const {
  return wrapAtArgument(text_ + "}", precedence);
}

std::string displayConstructor(std::string_view name, const std::vector<std::string>& arguments,
                               int precedence) {
  std::string out(name);
  if (arguments.empty()) return out;
  for (const auto& argument : arguments) {
    out += ' ';
    out += argument;
  }
  return wrapAtArgument(std::move(out), precedence);
}

std::string displaySeconds(std::int64_t picoseconds) {
  std::string out;
  // Through the unsigned type so the most negative value does not overflow.
  std::uint64_t magnitude = static_cast<std::uint64_t>(picoseconds);
  if (picoseconds < 0) {
    out += '-';
    magnitude = 0 - magnitude;
  }
  const auto perSecond = static_cast<std::uint64_t>(kPicosecondsPerSecond);
  out += std::to_string(magnitude / perSecond);
  if (const std::uint64_t fraction = magnitude % perSecond; fraction != 0) {
    std::string digits = std::to_string(fraction);
    // Restores the leading zeros that to_string drops: for -0.001s the fraction 1000000000 has 10
    // digits, becomes 001000000000 and is trimmed to 001. The trimming stops because the fraction
    // is not zero.
    digits.insert(0, static_cast<std::size_t>(kPicosecondDigits) - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  out += 's';
  return out;
}

// Recurses once per nesting level, so stack use grows with the depth of the value.
std::string displayJson(const Json& value, int precedence) {
  struct Visitor {
    int precedence;
    std::string operator()(std::nullptr_t) const { return "Null"; }
    std::string operator()(bool b) const {
      return wrapAtArgument("Bool " + std::string(displayBool(b)), precedence);
    }
    std::string operator()(const JsonNumber& n) const {
      return wrapAtArgument("Number " + displayDecimal(n), precedence);
    }
    std::string operator()(const std::string& s) const {
      return wrapAtArgument("String " + displayText(s), precedence);
    }
    std::string operator()(const JsonArray& a) const {
      return wrapAtArgument(
          "Array " + displayList(a, [](const Json& v, int p) { return displayJson(v, p); }),
          precedence);
    }
    std::string operator()(const JsonObject& o) const {
      std::string out = "Object (fromList [";
      bool first = true;
      for (const auto& [key, member] : o) {
        if (!first) out += ',';
        first = false;
        // Keys and members stand between their own parentheses and comma, so members are built at
        // precedence 0 and gain no second pair.
        out += '(' + displayText(key) + ',' + displayJson(member, 0) + ')';
      }
      return wrapAtArgument(out + "])", precedence);
    }
  };
  return std::visit(Visitor{precedence}, value.value());
}

}  // namespace lumra::support

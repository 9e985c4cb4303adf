/*
 * Renders SQL cell values as display text: a type name, then the payload, with text and bytes
 * quoted and escaped. showRow and showSqlValue both go through appendSqlValue, which visits the
 * value and appends to the caller's string. Doubles and decimals are first reduced to bare digits
 * and a power of ten, then share one layout routine. The precedence argument says how tightly the
 * surrounding text binds, and so whether parentheses are added.
 */
#include "Sql/CellValue.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "Support/Utf8.hpp"

namespace lumra::sql {
namespace {

// Indexed by code point, so the order matters: entry 10 is "n" and gives \n.
constexpr const char* kControlNames[32] = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "a",  "b",  "t",  "n",
    "v",   "f",   "r",   "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

// Appends one code point of a quoted literal; pendingDecimal / pendingSO say whether the previous
// escape needs "\&" before a digit / an 'H'.
struct LiteralWriter {
  std::string& out;
  bool pendingDecimal = false;
  bool pendingSO = false;

  void put(char32_t cp) {
    // Without the separator the next character would join the escape: code point 200 followed by
    // "1" would read as \2001, and \SO followed by "H" as \SOH.
    if ((pendingDecimal && cp >= '0' && cp <= '9') || (pendingSO && cp == 'H')) out += "\\&";
    // Cleared before the new character is examined, so a flag affects just the character right
    // after its escape.
    pendingDecimal = false;
    pendingSO = false;
    if (cp == '"') {
      out += "\\\"";
    } else if (cp == '\\') {
      out += "\\\\";
    } else if (cp >= 32 && cp < 127) {
      out += static_cast<char>(cp);
    } else if (cp < 32) {
      out += '\\';
      out += kControlNames[cp];
      pendingSO = cp == 14;
    } else if (cp == 127) {
      out += "\\DEL";
    } else {
      out += '\\';
      out += std::to_string(static_cast<std::uint32_t>(cp));
      pendingDecimal = true;
    }
  }
};

}  // namespace

void appendQuotedText(std::string& out, std::string_view text) {
  out += '"';
  LiteralWriter writer{out};
  for (std::size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      writer.put(byte);
      ++pos;
      continue;
    }
    const std::size_t length = support::utf8SequenceLength(text, pos);
    if (length == 0) {
      writer.put(0xFFFD);  // not UTF-8: shown as the replacement character
      // Advancing by a single byte lets decoding resume at the next one, so valid text after a bad
      // byte is kept.
      ++pos;
    } else {
      writer.put(support::decodeUtf8(text, pos, length));
      pos += length;
    }
  }
  out += '"';
}

void appendQuotedBytes(std::string& out, std::string_view bytes) {
  out += '"';
  LiteralWriter writer{out};
  // Each byte is its own code point from 0 to 255, with no UTF-8 decoding: the bytes C3 A9 give
  // \195\169. The unsigned cast keeps bytes above 127 from turning into huge values.
  for (char c : bytes) writer.put(static_cast<unsigned char>(c));
  out += '"';
}

std::string quotedText(std::string_view text) {
  std::string out;
  appendQuotedText(out, text);
  return out;
}

namespace {

// The number form over a magnitude written as 0.d1...dn x 10^e (digits without trailing zeros).
std::string numberForm(std::string_view digits, std::int64_t e) {
  std::string out;
  if (e >= 0 && e <= 7) {
    if (e == 0) {
      out = "0.";
      out += digits;
      return out;
    }
    const auto whole = static_cast<std::size_t>(e);
    if (digits.size() <= whole) {
      out = digits;
      out.append(whole - digits.size(), '0');
      out += ".0";
    } else {
      out = digits.substr(0, whole);
      out += '.';
      out += digits.substr(whole);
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
  // The point moves from before the first digit to after it, which lowers the exponent by one.
  out += std::to_string(e - 1);
  return out;
}

void appendSigned(std::string& out, bool negative, const std::string& magnitude, int precedence) {
  if (negative && precedence > 6) {
    out += "(-";
    out += magnitude;
    out += ')';
  } else {
    if (negative) out += '-';
    out += magnitude;
  }
}

// The width counts digits, not the sign: -5 at width 4 gives -0005.
std::string pad(std::int64_t value, int width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
  return value < 0 ? "-" + digits : digits;
}

}  // namespace

std::string showDoubleDigits(double value) {
  if (std::isnan(value)) return "NaN";
  // The sign bit, unlike a comparison with zero, also catches negative zero, shown as -0.0.
  const bool negative = std::signbit(value);
  const double magnitude = std::fabs(value);
  if (std::isinf(magnitude)) return negative ? "-Infinity" : "Infinity";
  std::string body;
  if (magnitude == 0.0) {
    body = "0.0";
  } else {
    char buffer[64];
    // Without a precision argument, to_chars writes the shortest digits that read back as the same
    // double. 1250 becomes 1.25e+03, hence digits "125" and exponent 3, and finally 1250.0.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t ePos = text.find('e');
    std::string digits;
    for (char c : text.substr(0, ePos)) {
      if (c != '.') digits += c;
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::int64_t exponent = 0;
    std::string_view expText = text.substr(ePos + 1);
    // from_chars accepts no leading plus; left in place, it would make the parse fail and the
    // exponent stay 0.
    if (!expText.empty() && expText[0] == '+') expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exponent);
    // to_chars puts one digit before the point and numberForm expects none, hence the added one.
    body = numberForm(digits, exponent + 1);
  }
  return negative ? "-" + body : body;
}

// The coefficient is a whole number, so its digit count is added to the exponent: 125 with
// exponent -2 gives e = 1 and 1.25. Trailing zeros are not stripped here, so numberForm relies on
// the coefficient having none.
std::string showDecimal(const Decimal& value) {
  const std::string& digits = value.coefficient();
  std::string body = value.isZero()
                         ? std::string("0.0")
                         : numberForm(digits, value.exponent() +
                                                  static_cast<std::int64_t>(digits.size()));
  return value.negative() ? "-" + body : body;
}

std::string showDate(const DateValue& date) {
  return pad(date.year, 4) + "-" + pad(date.month, 2) + "-" + pad(date.day, 2);
}

std::string showTime(const TimeValue& time) {
  // The picoseconds hold the whole seconds within the minute as well as the fraction.
  const std::int64_t seconds = time.picoseconds / kPicosPerSecond;
  std::int64_t fraction = time.picoseconds % kPicosPerSecond;
  std::string out = pad(time.hour, 2) + ":" + pad(time.minute, 2) + ":" + pad(seconds, 2);
  if (fraction != 0) {
    // Padding to 12 places keeps the leading zeros that give the fraction its size: 50,000,000,000
    // picoseconds become .05. The trimming below stops because the fraction is not zero.
    std::string digits = pad(fraction, 12);
    while (digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  return out;
}

void appendSqlValue(std::string& out, const SqlValue& value, int precedence) {
  if (std::holds_alternative<NullValue>(value)) {
    out += "NullValue";
    return;
  }
  // A type name with its payload is wrapped at 11 and above. The null case has returned by now, as
  // a lone name needs no parentheses.
  const bool parenthesise = precedence >= 11;
  if (parenthesise) out += '(';
  struct Visitor {
    std::string& out;
    void operator()(const TextValue& v) const {
      out += "TextValue ";
      appendQuotedText(out, v.text);
    }
    void operator()(const BinaryValue& v) const {
      out += "BinaryValue ";
      appendQuotedBytes(out, v.bytes);
    }
    void operator()(const IntValue& v) const {
      out += "IntValue ";
      const bool negative = v.value < 0;
      std::string magnitude = std::to_string(v.value);
      // Dropping the sign from the text avoids negating the number, which would overflow for the
      // smallest integer.
      if (negative) magnitude.erase(0, 1);
      appendSigned(out, negative, magnitude, 11);
    }
    void operator()(const DoubleValue& v) const {
      out += "DoubleValue ";
      std::string text = showDoubleDigits(v.value);
      // Looking at the text covers -0.0 and -Infinity too. At precedence 11 negatives are
      // parenthesised, as in DoubleValue (-0.5).
      const bool negative = !text.empty() && text[0] == '-';
      if (negative) text.erase(0, 1);
      appendSigned(out, negative, text, 11);
    }
    void operator()(const NumericValue& v) const {
      out += "NumericValue ";
      out += showDecimal(v.value);
    }
    void operator()(const BoolValue& v) const { out += v.value ? "BoolValue True" : "BoolValue False"; }
    void operator()(const DateValue& v) const {
      out += "DateValue ";
      out += showDate(v);
    }
    void operator()(const TimeValue& v) const {
      out += "TimeValue ";
      out += showTime(v);
    }
    void operator()(const TimestampValue& v) const {
      out += "TimestampValue ";
      out += showDate(v.date);
      out += ' ';
      out += showTime(v.time);
      out += " UTC";
    }
    void operator()(const OtherValue& v) const {
      out += "OtherValue ";
      appendQuotedBytes(out, v.bytes);
    }
    // std::visit needs an overload for each alternative, though nulls return before the visit.
    void operator()(const NullValue&) const { out += "NullValue"; }
  };
  std::visit(Visitor{out}, value);
  if (parenthesise) out += ')';
}

std::string showSqlValue(const SqlValue& value, int precedence) {
  std::string out;
  appendSqlValue(out, value, precedence);
  return out;
}

// Cells are joined by a comma without a space, as in [IntValue 1,NullValue]; an empty row gives
// [].
std::string showRow(const std::vector<SqlValue>& row) {
  std::string out = "[";
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i > 0) out += ',';
    appendSqlValue(out, row[i], 0);
  }
  out += ']';
  return out;
}

}  // namespace lumra::sql

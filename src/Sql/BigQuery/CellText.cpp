/*
 * Reads a whole cell text as an identifier, an integer, a double or an instant. Each reader takes
 * the same path: a Scanner counts the opening parentheses, one token is read, and as many closing
 * ones must follow before the end of the text. The numeric readers share readWholeLiteral, which
 * yields digits and not a value, so that each converts them in its own way. Timestamps stay in
 * 128-bit integers throughout, because a double would lose picoseconds.
 */
#include "Sql/BigQuery/CellText.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "Support/NumberLiteral.hpp"
#include "Support/Utf8.hpp"

namespace lumra::sql::bigquery {

namespace {

constexpr __int128 kPicosPerDay = static_cast<__int128>(86'400) * kPicosPerSecond;
// About a million years either side of 1970, far inside what the date arithmetic handles.
constexpr __int128 kMaxTimestampSeconds = static_cast<__int128>(31'557'600) * 1'000'000;

using support::LiteralBase;
using Literal = support::NumberLiteral;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Reads tokens out of a text; every reader leaves the position unchanged when it fails.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  void skipSpace() { pos_ = support::skipUnicodeSpace(text_, pos_); }

  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool atEnd() const { return pos_ == text_.size(); }
  // Past the end this gives a NUL, which is neither a letter nor "_", so readWholeIdentifier
  // rejects an empty text without a length test.
  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }

  std::string_view takeWhile(bool (*accept)(char)) {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && accept(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  std::size_t position() const { return pos_; }
  void reset(std::size_t pos) { pos_ = pos; }
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Opening parentheses before the value; their number.
int openParentheses(Scanner& in) {
  int depth = 0;
  for (;;) {
    // Space is skipped before each try, so the scanner stands at the value itself even when there
    // are no parentheses.
    in.skipSpace();
    if (!in.take('(')) return depth;
    ++depth;
  }
}

// The closing parentheses and the white space after the value, up to the end of the text.
bool closeParentheses(Scanner& in, int depth) {
  for (int i = 0; i < depth; ++i) {
    in.skipSpace();
    if (!in.take(')')) return false;
  }
  in.skipSpace();
  // The loop rejects too few closing parentheses, as in "((1)", and this test rejects too many, as
  // in "(1))", along with any other trailing text.
  return in.atEnd();
}

// The scanner moves only when a literal was read. allowWords admits "NaN" and "Infinity", which
// have no meaning for an integer.
std::optional<Literal> readLiteral(Scanner& in, bool allowWords) {
  const std::optional<support::NumberLiteralRead> read =
      support::readNumberLiteral(in.text(), in.position(), allowWords);
  if (!read) return std::nullopt;
  in.reset(read->end);
  return read->literal;
}

// The whole text as one literal in parentheses and white space.
std::optional<Literal> readWholeLiteral(std::string_view text, bool allowWords) {
  Scanner in(text);
  const int depth = openParentheses(in);
  std::optional<Literal> literal = readLiteral(in, allowWords);
  if (!literal || !closeParentheses(in, depth)) return std::nullopt;
  return literal;
}

// The octal digits as hexadecimal digits of the same value.
std::string octalToHex(std::string_view octal) {
  // Each octal digit becomes three bits, and zeros go in front until the bits divide into fours,
  // which leaves the value unchanged. "17" gives 001111, then 00001111, then "0f".
  std::string bits;
  for (char c : octal) {
    const unsigned v = support::literalDigitValue(c);
    bits += (v & 4) ? '1' : '0';
    bits += (v & 2) ? '1' : '0';
    bits += (v & 1) ? '1' : '0';
  }
  while (bits.size() % 4 != 0) bits.insert(bits.begin(), '0');
  std::string hex;
  for (std::size_t i = 0; i < bits.size(); i += 4) {
    const unsigned v = (bits[i] - '0') * 8 + (bits[i + 1] - '0') * 4 + (bits[i + 2] - '0') * 2 +
                       (bits[i + 3] - '0');
    hex += "0123456789abcdef"[v];
  }
  return hex;
}

// strtod reads decimal and hexadecimal text correctly rounded, giving infinity beyond the range
// and zero (or a subnormal) below it.
double roundedDouble(const std::string& text) {
  errno = 0;
  return std::strtod(text.c_str(), nullptr);
}

// Testing before each multiplication keeps the exponent at or below 1'000'000'009, so it cannot
// overflow. An empty result means the size is beyond use; the caller still has to look at the
// sign, since a huge negative exponent is a tiny value and no error.
std::optional<std::int64_t> exponentValue(const Literal& literal) {
  std::int64_t exponent = 0;
  for (char c : literal.exponentDigits) {
    if (exponent > 100'000'000) return std::nullopt;
    exponent = exponent * 10 + (c - '0');
  }
  return literal.exponentNegative ? -exponent : exponent;
}

}  // namespace

// The result is a view into text, so it must not outlive the characters the caller passed.
std::optional<std::string_view> readWholeIdentifier(std::string_view text) {
  Scanner in(text);
  const int depth = openParentheses(in);
  const char first = in.peek();
  if (!isLetter(first) && first != '_') return std::nullopt;
  const std::string_view token =
      in.takeWhile([](char c) { return isLetter(c) || isDigit(c) || c == '_' || c == '\''; });
  if (!closeParentheses(in, depth)) return std::nullopt;
  return token;
}

std::optional<std::int64_t> readWholeInt64(std::string_view text) {
  const std::optional<Literal> literal = readWholeLiteral(text, false);
  if (!literal) return std::nullopt;
  return support::literalInt64(*literal);
}

std::optional<double> readWholeDouble(std::string_view text) {
  const std::optional<Literal> literal = readWholeLiteral(text, true);
  if (!literal) return std::nullopt;
  double value = 0.0;
  switch (literal->base) {
    case LiteralBase::NaN:
      value = std::numeric_limits<double>::quiet_NaN();
      break;
    case LiteralBase::Infinity:
      value = std::numeric_limits<double>::infinity();
      break;
    case LiteralBase::Hex:
      value = roundedDouble("0x" + std::string(literal->integerDigits));
      break;
    case LiteralBase::Octal:
      // strtod has no octal form and would take the digits as decimal, so they go through
      // hexadecimal, which it rounds correctly.
      value = roundedDouble("0x" + octalToHex(literal->integerDigits));
      break;
    case LiteralBase::Decimal: {
      std::string decimal(literal->integerDigits);
      if (!literal->fractionDigits.empty()) decimal += "." + std::string(literal->fractionDigits);
      if (literal->hasExponent) {
        decimal += literal->exponentNegative ? "e-" : "e";
        decimal += literal->exponentDigits;
      }
      value = roundedDouble(decimal);
      break;
    }
  }
  // Rounding works on the magnitude alone, and negating afterwards gives "-0" as negative zero.
  return literal->negative ? -value : value;
}

std::optional<TimestampValue> readWholeTimestamp(std::string_view text) {
  const std::optional<Literal> literal = readWholeLiteral(text, true);
  if (!literal) return std::nullopt;
  // About 3.2e25 picoseconds, which is past the 64-bit range but well within __int128.
  const __int128 limit = kMaxTimestampSeconds * kPicosPerSecond;
  std::optional<__int128> picoseconds;
  switch (literal->base) {
    case LiteralBase::NaN:
    case LiteralBase::Infinity:
      return std::nullopt;
    case LiteralBase::Hex:
    case LiteralBase::Octal: {
      const unsigned radix = literal->base == LiteralBase::Hex ? 16 : 8;
      __int128 seconds = 0;
      for (char c : literal->integerDigits) {
        seconds = seconds * radix + support::literalDigitValue(c);
        // Tested after every digit, so the next multiplication starts from a bounded number and
        // cannot overflow however long the text is.
        if (seconds > kMaxTimestampSeconds) return std::nullopt;
      }
      picoseconds = (literal->negative ? -seconds : seconds) * kPicosPerSecond;
      break;
    }
    case LiteralBase::Decimal: {
      const std::optional<std::int64_t> exponent = exponentValue(*literal);
      if (!exponent) {
        // A huge exponent: a tiny value floors to 0 or -1 ps, a large one is out of range.
        if (!literal->exponentNegative) return std::nullopt;
        // Zero has to be told apart because flooring moves only non-zero negatives:
        // "-1e-9999999999" gives -1 ps, while "-0e-9999999999" gives 0.
        const bool zero =
            (std::string(literal->integerDigits) + std::string(literal->fractionDigits))
                .find_first_not_of('0') == std::string::npos;
        picoseconds = (literal->negative && !zero) ? -1 : 0;
        break;
      }
      const std::string digits =
          std::string(literal->integerDigits) + std::string(literal->fractionDigits);
      // The digits are joined without their point, so the scale takes off the fraction's length
      // and adds 12 for picoseconds. "1.5" is 15 with scale 0 - 1 + 12 = 11, that is 1.5e12 ps.
      const std::int64_t scale =
          *exponent - static_cast<std::int64_t>(literal->fractionDigits.size()) + 12;
      picoseconds = support::floorOfScaledDigits(literal->negative, digits, scale, limit);
      break;
    }
  }
  if (!picoseconds) return std::nullopt;
  return timestampFromPicoseconds(*picoseconds);
}

TimestampValue timestampFromPicoseconds(__int128 picoseconds) {
  __int128 days = picoseconds / kPicosPerDay;
  __int128 ofDay = picoseconds % kPicosPerDay;
  // Division truncates toward zero, so an instant before 1970 leaves a negative remainder. For -1
  // ps this borrows a day, giving the last picosecond of 1969-12-31.
  if (ofDay < 0) {
    ofDay += kPicosPerDay;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  std::int64_t z = static_cast<std::int64_t>(days) + 719'468;
  // The shift makes day 0 fall on 0000-03-01, so a leap day ends its year, and the calendar
  // repeats every 400 years, or 146'097 days. Subtracting 146'096 first makes the division floor
  // for negative z.
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const std::int64_t doe = z - era * 146'097;
  // The year within the era, with leap days taken out before dividing by 365. For 1970-01-01, z is
  // 719'468, era 4 and doe 135'080, which gives yoe 369, doy 306 and mp 10, hence day 1, month 1
  // and year 369 + 1600 + 1.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // Years here start in March, so January and February belong to the next civil year.
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  const __int128 picosPerMinute = static_cast<__int128>(60) * kPicosPerSecond;
  const auto minutes = static_cast<int>(ofDay / picosPerMinute);
  TimestampValue value;
  value.date = DateValue{year, static_cast<int>(month), static_cast<int>(day)};
  value.time =
      TimeValue{minutes / 60, minutes % 60, static_cast<std::int64_t>(ofDay % picosPerMinute)};
  return value;
}

}  // namespace lumra::sql::bigquery

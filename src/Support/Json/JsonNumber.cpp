/*
 * Holds JSON numbers exactly, as a sign, a run of decimal digits and a power of ten, and converts
 * them to and from text, integers and doubles. The factories strip leading and trailing zeros from
 * the digits, so equal nonzero values share one form, which the conversions and the ordering rely
 * on. Short digit runs sit inside the object and longer ones in a heap block it owns; the digit
 * count tells which, so count and storage must change together. Exponent sums are done in
 * __int128, because an exponent may lie at either end of the 64-bit range.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "Support/Json/ExactNumber.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::support {

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
// Plain decimal is used while the leading digit sits between 10^-6 and 10^20.
constexpr __int128 kPlainMaxAdjusted = 20;
constexpr __int128 kPlainMinAdjusted = -6;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The exponent of the leading digit: the value lies in [10^adjusted, 10^(adjusted+1)).
__int128 adjustedExponent(std::string_view digits, std::int64_t exponent) {
  // Widened before adding, since the exponent may already be the 64-bit maximum. Digits "1234"
  // with exponent -2 (12.34) give -2 + 4 - 1 = 1.
  return static_cast<__int128>(exponent) + static_cast<__int128>(digits.size()) - 1;
}

}  // namespace

JsonNumber::JsonNumber(const JsonNumber& other)
    : exponent_(other.exponent_), digitCount_(1), negative_(other.negative_) {
  // The object must already be a valid inline "0" here: setCoefficient looks for an old heap block
  // to free and would otherwise read an unset pointer.
  inline_[0] = '0';
  setCoefficient(other.coefficient());
}

JsonNumber::JsonNumber(JsonNumber&& other) noexcept { takeFrom(other); }

JsonNumber& JsonNumber::operator=(const JsonNumber& other) {
  if (this == &other) return *this;
  // The coefficient goes first because its allocation can throw; sign and exponent are still
  // untouched then.
  setCoefficient(other.coefficient());
  exponent_ = other.exponent_;
  negative_ = other.negative_;
  return *this;
}

JsonNumber& JsonNumber::operator=(JsonNumber&& other) noexcept {
  if (this == &other) return *this;
  // takeFrom overwrites the storage without freeing it, so an owned block has to go first.
  release();
  takeFrom(other);
  return *this;
}

// Requires that this object owns no heap block. An inline donor keeps its value; only a donor with
// a heap block is reset.
void JsonNumber::takeFrom(JsonNumber& other) noexcept {
  exponent_ = other.exponent_;
  negative_ = other.negative_;
  digitCount_ = other.digitCount_;
  if (other.isInline()) {
    std::copy_n(other.inline_, kInlineDigits, inline_);
    return;
  }
  // Read before the donor's inline digit is written below, which overwrites the pointer.
  heap_ = other.heap_;
  // The donor no longer owns the block and is left zero.
  other.exponent_ = 0;
  other.negative_ = false;
  // With a count of 1 the donor's destructor no longer frees the block that moved.
  other.digitCount_ = 1;
  other.inline_[0] = '0';
}

JsonNumber::~JsonNumber() { release(); }

// Leaves the digits as an inline "0" but does not touch sign or exponent, which the caller sets if
// the object lives on.
void JsonNumber::release() noexcept {
  if (!isInline()) delete[] heap_;
  digitCount_ = 1;
  inline_[0] = '0';
}

void JsonNumber::setCoefficient(std::string_view lead, std::string_view tail) {
  const std::size_t count = lead.size() + tail.size();
  // Taken first: the digits written in place overwrite the pointer.
  char* const previous = isInline() ? nullptr : heap_;
  // Allocated before anything changes, so a throw leaves the number as it was.
  char* const target = count > kInlineDigits ? new char[count] : inline_;
  std::copy(lead.begin(), lead.end(), target);
  std::copy(tail.begin(), tail.end(), target + lead.size());
  // Freed only after both copies, so lead and tail may point into the old block.
  delete[] previous;
  digitCount_ = static_cast<std::uint32_t>(count);
  if (count > kInlineDigits) heap_ = target;
}

// Expects decimal digits only. "01200" with exponent 3 becomes "12" with exponent 5. Empty or
// all-zero digits give plain zero, dropping the sign and the exponent.
JsonNumber JsonNumber::fromParts(bool negative, std::string_view coefficientDigits,
                                 std::int64_t exponent) {
  JsonNumber n;
  const auto first = coefficientDigits.find_first_not_of('0');
  if (first == std::string_view::npos) return n;
  std::string_view digits = coefficientDigits.substr(first);
  const auto last = digits.find_last_not_of('0');
  const std::size_t trailing = digits.size() - 1 - last;
  digits = digits.substr(0, last + 1);
  __int128 e = static_cast<__int128>(exponent) + static_cast<__int128>(trailing);
  // Only reachable with an exponent already at the edge of the range; clamp rather than wrap.
  e = std::min<__int128>(e, kInt64Max);
  n.negative_ = negative;
  n.setCoefficient(digits);
  n.exponent_ = static_cast<std::int64_t>(e);
  return n;
}

JsonNumber JsonNumber::fromInt64(std::int64_t value) {
  const bool negative = value < 0;
  // Through the unsigned type, so the most negative value does not overflow.
  std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  JsonNumber n = fromUint64(magnitude);
  n.negative_ = negative && !n.isZero();
  return n;
}

JsonNumber JsonNumber::fromUint64(std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so to_chars cannot run out of room and its error code
  // needs no check.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  return fromParts(false, std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)), 0);
}

// The other factories return zero without a sign, even for "-0" or -0.0, so a signed zero has to
// be asked for here.
JsonNumber JsonNumber::negativeZero() noexcept {
  JsonNumber n;
  n.negative_ = true;
  return n;
}

JsonNumber JsonNumber::fromDouble(double value) {
  // JSON has no spelling for NaN or the infinities; they become zero.
  if (value == 0.0 || !std::isfinite(value)) return JsonNumber();
  const ShortestDigits shortest = shortestDigits(std::fabs(value));
  return fromParts(value < 0, shortest.digits, shortest.exponent);
}

std::optional<JsonNumber> JsonNumber::fromText(std::string_view text) {
  std::size_t i = 0;
  const std::size_t size = text.size();
  bool negative = false;
  if (i < size && text[i] == '-') {
    negative = true;
    ++i;
  }
  const std::size_t intStart = i;
  if (i >= size || !isDigit(text[i])) return std::nullopt;
  // A leading 0 stands alone: "01" stops after the 0 and is refused by the end-of-text check.
  if (text[i] == '0') {
    ++i;
  } else {
    while (i < size && isDigit(text[i])) ++i;
  }
  const std::string_view intPart = text.substr(intStart, i - intStart);
  std::string_view fracPart;
  if (i < size && text[i] == '.') {
    ++i;
    const std::size_t fracStart = i;
    while (i < size && isDigit(text[i])) ++i;
    if (i == fracStart) return std::nullopt;
    fracPart = text.substr(fracStart, i - fracStart);
  }
  __int128 exponent = 0;
  if (i < size && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < size && (text[i] == '+' || text[i] == '-')) {
      expNegative = text[i] == '-';
      ++i;
    }
    const std::size_t expStart = i;
    while (i < size && text[i] == '0') ++i;
    // Leading zeros of the exponent do not count towards the digit limit, so
    // 1e0000000000000000000005 is still read.
    const std::size_t significant = i;
    while (i < size && isDigit(text[i])) ++i;
    if (i == expStart) return std::nullopt;
    // Nineteen digits stay below 10^19, so the sum below cannot overflow __int128.
    if (i - significant > 19) return std::nullopt;
    for (std::size_t k = significant; k < i; ++k) exponent = exponent * 10 + (text[k] - '0');
    if (expNegative) exponent = -exponent;
  }
  if (i != size) return std::nullopt;

  // The coefficient is cut straight from the text's digits, without a copy of them all: the
  // integer part is "0" or starts with a non-zero digit, so leading zeros sit only in a "0."
  // prefix.
  std::string_view lead = intPart;
  std::string_view tail = fracPart;
  if (lead == "0") {
    lead = {};
    const auto first = tail.find_first_not_of('0');
    // A zero is returned before the range check, so 0e9999999999999999999 is accepted.
    if (first == std::string_view::npos) return JsonNumber();
    tail.remove_prefix(first);
  }
  std::size_t trailing = 0;
  const auto lastInTail = tail.find_last_not_of('0');
  // No fraction, or one of zeros only, so stripping goes on into the integer part. That part
  // starts with a nonzero digit here, since after a "0." prefix the tail does. "120.00" gives
  // trailing 2 + 1, digits "12" and exponent 0 - 2 + 3 = 1.
  if (lastInTail == std::string_view::npos) {
    trailing = tail.size();
    tail = {};
    const auto lastInLead = lead.find_last_not_of('0');
    trailing += lead.size() - 1 - lastInLead;
    lead = lead.substr(0, lastInLead + 1);
  } else {
    trailing = tail.size() - 1 - lastInTail;
    tail = tail.substr(0, lastInTail + 1);
  }
  // Uses the whole fraction as written, including zeros cut from either end: "0.0012" keeps "12"
  // with exponent -4.
  exponent -= static_cast<__int128>(fracPart.size());
  exponent += static_cast<__int128>(trailing);
  if (exponent > kInt64Max || exponent < kInt64Min) return std::nullopt;
  JsonNumber n;
  n.negative_ = negative;
  n.setCoefficient(lead, tail);
  n.exponent_ = static_cast<std::int64_t>(exponent);
  return n;
}

std::optional<std::int64_t> JsonNumber::toInt64() const {
  if (isZero()) return 0;
  // Trailing zeros are already stripped, so a negative exponent means a real fraction.
  if (exponent_ < 0) return std::nullopt;
  // More than 19 digits in all is at least 10^19, beyond the range. The test also keeps the
  // multiplying loop below short, whatever the exponent.
  if (static_cast<__int128>(coefficient().size()) + exponent_ > 19) return std::nullopt;
  __int128 v = 0;
  for (char c : coefficient()) v = v * 10 + (c - '0');
  for (std::int64_t k = 0; k < exponent_; ++k) v *= 10;
  if (negative_) v = -v;
  // Nineteen digits can still be too many: 9223372036854775808 fails, while its negative fits
  // exactly.
  if (v > kInt64Max || v < kInt64Min) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

double JsonNumber::toDouble() const {
  if (isZero()) return negative_ ? -0.0 : 0.0;
  const __int128 adjusted = adjustedExponent(coefficient(), exponent_);
  const double sign = negative_ ? -1.0 : 1.0;
  // Far outside the double range, decide without building a text.
  if (adjusted > 400) return sign * std::numeric_limits<double>::infinity();
  if (adjusted < -400) return sign * 0.0;
  std::string text(coefficient());
  text += 'e';
  text += std::to_string(exponent_);
  double value = 0.0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars leaves value unchanged here and does not say which end was passed; the leading
  // digit's position does. 1e309 becomes infinity, 1e-400 becomes zero.
  if (res.ec == std::errc::result_out_of_range) {
    return adjusted > 0 ? sign * std::numeric_limits<double>::infinity() : sign * 0.0;
  }
  return sign * value;
}

std::string JsonNumber::toText() const {
  std::string out;
  if (negative_) out += '-';
  const __int128 adjusted = adjustedExponent(coefficient(), exponent_);
  const auto digitCount = static_cast<std::int64_t>(coefficient().size());
  // 1e20 is written out in full and 1e21 as "1e21"; 1e-6 gives "0.000001" and 1e-7 gives "1e-7".
  // The bounds also limit how many zeros are padded.
  if (adjusted <= kPlainMaxAdjusted && adjusted >= kPlainMinAdjusted) {
    if (exponent_ >= 0) {
      out += coefficient();
      out.append(static_cast<std::size_t>(exponent_), '0');
    } else if (adjusted >= 0) {
      // 1234e-2 has adjusted 1, so two digits precede the point: "12.34".
      const auto intDigits = static_cast<std::size_t>(adjusted + 1);
      out.append(coefficient(), 0, intDigits);
      out += '.';
      out.append(coefficient(), intDigits);
    } else {
      out += "0.";
      // 5e-3 has adjusted -3, so two zeros follow the point: "0.005".
      out.append(static_cast<std::size_t>(-adjusted - 1), '0');
      out += coefficient();
    }
    return out;
  }
  if (adjusted > kInt64Max) {
    // The leading digit's exponent has no 64-bit text that reads back; the held one has.
    out += coefficient();
    out += 'e';
    out += std::to_string(exponent_);
    return out;
  }
  out += coefficient()[0];
  if (digitCount > 1) {
    out += '.';
    out.append(coefficient(), 1);
  }
  out += 'e';
  // The cast loses nothing: the upper end was handled above, and adjusted is never below the held
  // exponent.
  out += std::to_string(static_cast<long long>(adjusted));
  return out;
}

std::strong_ordering operator<=>(const JsonNumber& a, const JsonNumber& b) {
  // Both zeros get sign 0, so -0 and 0 compare equal.
  const int signA = a.isZero() ? 0 : (a.negative_ ? -1 : 1);
  const int signB = b.isZero() ? 0 : (b.negative_ ? -1 : 1);
  if (signA != signB) return signA <=> signB;
  if (signA == 0) return std::strong_ordering::equal;
  // Same sign: compare magnitudes, then flip for negatives.
  std::strong_ordering magnitude = std::strong_ordering::equal;
  // The leading digit's position decides first: 9e2 has 2 and 1e3 has 3. For 12e1 and 125 both are
  // 2, and "12" sorts before "125". No digits are padded, so huge exponents cost nothing.
  const __int128 adjA = adjustedExponent(a.coefficient(), a.exponent_);
  const __int128 adjB = adjustedExponent(b.coefficient(), b.exponent_);
  if (adjA != adjB) {
    magnitude = adjA < adjB ? std::strong_ordering::less : std::strong_ordering::greater;
  } else {
    // Same leading position: digit strings compare lexicographically, a missing digit being 0.
    const int cmp = a.coefficient().compare(b.coefficient());
    magnitude = cmp < 0 ? std::strong_ordering::less
                        : (cmp > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
  }
  if (signA < 0) {
    if (magnitude == std::strong_ordering::less) return std::strong_ordering::greater;
    if (magnitude == std::strong_ordering::greater) return std::strong_ordering::less;
  }
  return magnitude;
}

}  // namespace lumra::support

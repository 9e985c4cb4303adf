/*
 * Turns stored values into display text and reads them as text, instants, bytes, booleans,
 * integers, lists or maps. A reading picks out the alternatives it accepts, converts the payload
 * and otherwise returns a failure text, often one quoting the display of the refused value, so the
 * display code serves the readings too. Numbers held in bytes go through decimalPrefix, timestamps
 * through parseUtcTimePrefix, and JSON in text or bytes through storedFromJson, which builds the
 * same values a list or map would hold. No state is kept between calls.
 */
#include "Entity/Types/StoredValue.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "Support/Display/Display.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Utf8.hpp"

namespace lumra::entity {

namespace {

using namespace std::chrono;
using support::UtcTicks;

constexpr char32_t kReplacement = 0xFFFD;

// The decimal integer at the start of bytes: an optional "-" or "+", then ASCII digits; the
// digits and the bytes after them, or nothing when no digit follows the sign.
struct DecimalPrefix {
  // Set by a leading "-" even when the digits are all zero, as in "-0", so the callers test for
  // zero before they look at the sign.
  bool negative = false;
  // This view and the next point into the bytes given to decimalPrefix and are usable only while
  // those bytes live. Leading zeros are still included.
  std::string_view digits;
  std::string_view rest;
};
// Only splits the text and computes no number, so a run of digits of any length is accepted
// without overflow. "-007x" gives negative set, digits "007" and rest "x".
std::optional<DecimalPrefix> decimalPrefix(std::string_view bytes) {
  DecimalPrefix prefix;
  std::size_t at = 0;
  if (at < bytes.size() && (bytes[at] == '-' || bytes[at] == '+')) {
    prefix.negative = bytes[at] == '-';
    ++at;
  }
  const std::size_t first = at;
  while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') ++at;
  if (at == first) return std::nullopt;
  prefix.digits = bytes.substr(first, at - first);
  prefix.rest = bytes.substr(at);
  return prefix;
}
// The digits without leading zeros (empty for zero).
std::string_view significantDigits(std::string_view digits) {
  // "007" gives "7" and "000" gives the empty view, so a caller can compare values as text however
  // many digits there are.
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view{} : digits.substr(first);
}
// "PersistField <type> failed parsing PersistByteString xs[<partial reading>] i[<bytes>]", the
// partial reading being "Nothing" or "Just (<integer>,<rest as a literal>)".
std::string byteParseFailure(std::string_view type, std::string_view bytes) {
  std::string partial = "Nothing";
  if (const auto prefix = decimalPrefix(bytes)) {
    const std::string_view significant = significantDigits(prefix->digits);
    partial = "Just (";
    // Zero is shown without its sign: "-00" appears as 0, while "-01" appears as -1.
    if (significant.empty()) {
      partial += '0';
    } else {
      if (prefix->negative) partial += '-';
      partial += significant;
    }
    partial += ',' + support::displayBytes(prefix->rest) + ')';
  }
  return "PersistField " + std::string(type) + " failed parsing PersistByteString xs[" + partial +
         "] i[" + support::displayBytes(bytes) + "]";
}

// One code point at text[pos]; a malformed sequence yields U+FFFD for its first byte only, so
// every byte is accounted for once.
std::pair<char32_t, std::size_t> decodeUtf8At(std::string_view text, std::size_t pos) {
  // The cast matters where char is signed: a byte of 0x80 or more would be negative there and pass
  // the ASCII test below. The caller must keep pos inside text.
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {lead, 1};
  const std::size_t length = support::utf8SequenceLength(text, pos);
  // The length of 1 keeps decodeUtf8Lossy moving; a step of 0 would leave its loop at the same
  // byte forever.
  if (length == 0) return {kReplacement, 1};
  return {support::decodeUtf8(text, pos, length), length};
}

std::string decodeUtf8Lossy(std::string_view bytes) {
  std::string out;
  // Only a first estimate: U+FFFD takes three bytes in UTF-8, so a malformed byte makes the result
  // longer than the input and the string may still grow.
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const auto [cp, length] = decodeUtf8At(bytes, pos);
    support::appendUtf8(out, cp);
    pos += length;
  }
  return out;
}

std::string showInt(std::int64_t n) { return std::to_string(n); }

// Requires n below 100, since the tens are written as a single character. The callers pass months,
// days and clock fields, the largest being 60.
std::string twoDigits(unsigned n) {
  return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

std::string showDay(Day day) {
  const year_month_day ymd{day};
  const int y = static_cast<int>(ymd.year());
  // The sign is set aside so that the padding zeros go between it and the digits: year -44 becomes
  // "-0044". A year of more than four digits is written whole.
  std::string year = std::to_string(y < 0 ? -y : y);
  if (year.size() < 4) year = std::string(4 - year.size(), '0') + year;
  return (y < 0 ? "-" : "") + year + "-" + twoDigits(static_cast<unsigned>(ymd.month())) + "-" +
         twoDigits(static_cast<unsigned>(ymd.day()));
}

// "HH:MM:SS" and, when not zero, "." and the fraction without trailing zeros.
std::string showTimeOfDay(nanoseconds since) {
  const auto secs = duration_cast<seconds>(since);
  const auto frac = (since - secs).count();
  // Inside a leap second (24 hours or more since midnight) the clock reads 23:59:60.
  const bool leap = secs >= days{1};
  // For 86400.25 s since midnight, secs is 86400, so one second is taken off to split 86399 into
  // 23:59:59, and the second is added back below to give 23:59:60.25. Without the step back the
  // hours would read 24.
  const hh_mm_ss<seconds> hms{leap ? secs - seconds{1} : secs};
  std::string out = twoDigits(static_cast<unsigned>(hms.hours().count())) + ":" +
                    twoDigits(static_cast<unsigned>(hms.minutes().count())) + ":" +
                    twoDigits(static_cast<unsigned>(hms.seconds().count() + (leap ? 1 : 0)));
  if (frac != 0) {
    // The count is in nanoseconds and must be padded to nine digits before the trailing zeros go:
    // 50000000 becomes "050000000" and then "05". Without the padding it would read as .5. The
    // trimming loop ends because the fraction is not zero here.
    std::string digits = std::to_string(frac);
    digits = std::string(9 - digits.size(), '0') + digits;
    while (digits.back() == '0') digits.pop_back();
    out += "." + digits;
  }
  return out;
}

// The time of day is brought to nanoseconds, the unit whose nine fraction digits showTimeOfDay
// expects. It can reach 24 hours or more during a leap second, and the day is then still the one
// that the leap second closes.
std::pair<Day, nanoseconds> splitTime(UtcTime time) {
  return {time.day(), duration_cast<nanoseconds>(time.timeOfDay())};
}

// Declared ahead because storedListFromBytes needs it before its definition.
PersistValue storedFromJson(const support::Json& json);

// Malformed JSON and well-formed JSON that is not an array both give nullopt, so the caller can
// answer with one failure text. An empty array gives an empty list, which is a success.
std::optional<std::vector<PersistValue>> storedListFromBytes(std::string_view bytes) {
  try {
    const support::Json doc = support::parseJson(bytes);
    const auto* array = doc.asArray();
    if (array == nullptr) return std::nullopt;
    std::vector<PersistValue> out;
    for (const auto& element : *array) out.push_back(storedFromJson(element));
    return out;
  } catch (const support::JsonSyntaxError&) {
    return std::nullopt;
  }
}

// The stored values a JSON document stands for: strings as text, integral numbers as 64-bit
// integers, other numbers as doubles, arrays as lists and objects as maps.
PersistValue storedFromJson(const support::Json& json) {
  struct Visitor {
    PersistValue operator()(std::nullptr_t) const { return PersistNull{}; }
    PersistValue operator()(bool b) const { return PersistBool{b}; }
    PersistValue operator()(const support::JsonNumber& n) const {
      // The integer form is tried first so that integers keep their exact value; a double cannot
      // hold every integer above 2^53.
      if (const auto i = n.toInt64()) return PersistInt64{*i};
      return PersistDouble{n.toDouble()};
    }
    PersistValue operator()(const std::string& s) const { return PersistText{s}; }
    PersistValue operator()(const support::JsonArray& a) const {
      PersistList list;
      for (const auto& e : a) list.value.push_back(storedFromJson(e));
      return list;
    }
    PersistValue operator()(const support::JsonObject& o) const {
      PersistMap map;
      // Pairs are appended in the order the object yields them; nothing is sorted or merged here.
      for (const auto& [k, e] : o) map.value.emplace_back(k, storedFromJson(e));
      return map;
    }
  };
  return std::visit(Visitor{}, json.value());
}

// Reads exactly count digits, no fewer, and leaves further digits unread. On failure neither pos
// nor out changes, so a caller may go on from the same place. The count must stay small enough for
// an int; the callers use 2 and 4.
bool parseDigits(std::string_view text, std::size_t& pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  out = value;
  return true;
}

}  // namespace

// Values are equal only when they hold the same alternative, so PersistInt64{1} differs from
// PersistDouble{1}. Lists and maps come back to this operator for their elements, which makes the
// comparison deep.
bool operator==(const PersistValue& a, const PersistValue& b) { return a.v == b.v; }
bool operator==(const PersistList& a, const PersistList& b) { return a.value == b.value; }
// Compares the pairs in order: two maps with the same entries in a different order are not equal.
bool operator==(const PersistMap& a, const PersistMap& b) { return a.value == b.value; }

std::string showUtcTime(UtcTime time) {
  // Tested before the calendar split, so an infinite instant prints its name and not a date.
  if (const auto infinite = support::infiniteTimeText(time)) return std::string(*infinite);
  const auto [day, since] = splitTime(time);
  return showDay(day) + " " + showTimeOfDay(since) + " UTC";
}

std::string utcTimeJsonText(UtcTime time) {
  const auto [day, since] = splitTime(time);
  return showDay(day) + "T" + showTimeOfDay(since) + "Z";
}

namespace {

// The display of one value; hideText masks the payloads that may carry secrets.
std::string showStored(const PersistValue& value, bool hideText);

std::string showStoredList(const std::vector<PersistValue>& values, bool hideText) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    out += showStored(values[i], hideText);
  }
  return out + "]";
}

std::string showStored(const PersistValue& value, bool hideText) {
  // std::visit needs an overload for each alternative of the variant, so a new alternative in
  // PersistValue does not compile until its display is decided here. The same holds for the
  // visitor in textFromStoredValue.
  struct Visitor {
    // Passed on to the nested calls for lists and maps, so that masking reaches payloads at any
    // depth.
    bool hideText;
    std::string bytes(const std::string& payload) const {
      return hideText ? std::string(support::kDisplayMask) : support::displayBytes(payload);
    }
    std::string operator()(const PersistText& x) const {
      return "PersistText " +
             (hideText ? std::string(support::kDisplayMask) : support::displayText(x.value));
    }
    std::string operator()(const PersistByteString& x) const {
      return "PersistByteString " + bytes(x.value);
    }
    std::string operator()(const PersistInt64& x) const {
      return "PersistInt64 " + support::displayInt(x.value, support::kArgumentPrecedence);
    }
    std::string operator()(const PersistDouble& x) const {
      return "PersistDouble " + support::displayDouble(x.value, support::kArgumentPrecedence);
    }
    std::string operator()(const PersistRational& x) const {
      // Only the numerator can need its own parentheses, as the denominator is positive: -1 over 2
      // shows as "PersistRational ((-1) % 2)".
      return "PersistRational (" + support::displayInt(x.numerator, support::kArgumentPrecedence) +
             " % " + showInt(x.denominator) + ")";
    }
    std::string operator()(const PersistBool& x) const {
      return std::string("PersistBool ") + (x.value ? "True" : "False");
    }
    std::string operator()(const PersistDay& x) const { return "PersistDay " + showDay(x.value); }
    std::string operator()(const PersistTimeOfDay& x) const {
      return "PersistTimeOfDay " + showTimeOfDay(x.value);
    }
    std::string operator()(const PersistUTCTime& x) const {
      return "PersistUTCTime " + showUtcTime(x.value);
    }
    std::string operator()(const PersistNull&) const { return "PersistNull"; }
    std::string operator()(const PersistList& x) const {
      return "PersistList " + showStoredList(x.value, hideText);
    }
    std::string operator()(const PersistMap& x) const {
      std::string out = "PersistMap [";
      for (std::size_t i = 0; i < x.value.size(); ++i) {
        if (i > 0) out += ',';
        out += "(" + support::displayText(x.value[i].first) + "," +
               showStored(x.value[i].second, hideText) + ")";
      }
      return out + "]";
    }
    std::string operator()(const PersistObjectId& x) const {
      return "PersistObjectId " + bytes(x.value);
    }
    std::string operator()(const PersistDbSpecific& x) const {
      return "PersistDbSpecific " + bytes(x.value);
    }
  };
  return std::visit(Visitor{hideText}, value.v);
}

}  // namespace

std::string showPersistValue(const PersistValue& value) { return showStored(value, false); }

std::string showPersistValues(const std::vector<PersistValue>& values) {
  return showStoredList(values, false);
}

std::string showPersistValueHidingText(const PersistValue& value) {
  return showStored(value, true);
}

std::string showPersistValuesHidingText(const std::vector<PersistValue>& values) {
  return showStoredList(values, true);
}

Read<std::string> textFromStoredValue(const PersistValue& value) {
  using R = Read<std::string>;
  struct Visitor {
    R operator()(const PersistText& x) const { return x.value; }
    R operator()(const PersistByteString& x) const { return decodeUtf8Lossy(x.value); }
    R operator()(const PersistInt64& x) const { return showInt(x.value); }
    R operator()(const PersistDouble& x) const { return support::displayDouble(x.value); }
    R operator()(const PersistRational& x) const {
      // Here the numbers stand alone and not as an argument, so -1 over 2 reads as "-1 % 2"
      // without parentheses.
      return showInt(x.numerator) + " % " + showInt(x.denominator);
    }
    R operator()(const PersistBool& x) const { return std::string(x.value ? "True" : "False"); }
    R operator()(const PersistDay& x) const { return showDay(x.value); }
    R operator()(const PersistTimeOfDay& x) const { return showTimeOfDay(x.value); }
    R operator()(const PersistUTCTime& x) const { return showUtcTime(x.value); }
    // Null is a failure and not an empty text, so callers that accept null have to test for it
    // before they come here, as textListFromStoredValue does for the value as a whole.
    R operator()(const PersistNull&) const { return R::failure("Unexpected null"); }
    R operator()(const PersistList&) const {
      return R::failure("Cannot convert PersistList to Text");
    }
    R operator()(const PersistMap&) const {
      return R::failure("Cannot convert PersistMap to Text");
    }
    R operator()(const PersistObjectId&) const {
      return R::failure("Cannot convert PersistObjectId to Text");
    }
    R operator()(const PersistDbSpecific&) const {
      return R::failure("Cannot convert PersistDbSpecific to Text");
    }
  };
  return std::visit(Visitor{}, value.v);
}

std::optional<std::pair<UtcTime, std::size_t>> parseUtcTimePrefix(std::string_view text,
                                                                  char separator) {
  std::size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!parseDigits(text, pos, 4, y)) return std::nullopt;
  // The length test must come first, as it guards the read of text[pos]. The same pattern protects
  // each separator below.
  if (pos >= text.size() || text[pos++] != '-') return std::nullopt;
  if (!parseDigits(text, pos, 2, mo)) return std::nullopt;
  if (pos >= text.size() || text[pos++] != '-') return std::nullopt;
  if (!parseDigits(text, pos, 2, d)) return std::nullopt;
  if (pos >= text.size() || text[pos++] != separator) return std::nullopt;
  if (!parseDigits(text, pos, 2, h)) return std::nullopt;
  if (pos >= text.size() || text[pos++] != ':') return std::nullopt;
  if (!parseDigits(text, pos, 2, mi)) return std::nullopt;
  if (pos >= text.size() || text[pos++] != ':') return std::nullopt;
  if (!parseDigits(text, pos, 2, s)) return std::nullopt;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                           day{static_cast<unsigned>(d)}};
  // The ranges are checked before any arithmetic: ok() refuses dates such as 30 February, which
  // sys_days would otherwise roll into March. Second 60 is let through for leap seconds.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
  std::int64_t fracTicks = 0;
  // A point counts as a fraction only when a digit follows. Otherwise it stays unread, and the
  // returned length ends before it.
  if (pos < text.size() && text[pos] == '.' && pos + 1 < text.size() && text[pos + 1] >= '0' &&
      text[pos + 1] <= '9') {
    ++pos;
    // The worth of the first fraction digit in ticks. With 10000000 ticks to a second it is
    // 1000000, so ".25" gives 2 * 1000000 + 5 * 100000 = 2500000 ticks. After the seventh digit
    // the integer division brings scale to 0, so later digits add nothing.
    std::int64_t scale = UtcTicks::period::den / 10;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      fracTicks += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
  }
  const support::UtcInstant time =
      sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} + UtcTicks{fracTicks};
  // With second 60 the sum above has already run into the next minute: 23:59:60 lands on midnight
  // of the following day. That sum alone cannot be told from 00:00:00, so readSecond60 is given
  // the case separately.
  return std::make_pair(s == 60 ? support::readSecond60(time) : UtcTime(time), pos);
}

Read<UtcTime> timeFromStoredValue(const PersistValue& value) {
  using R = Read<UtcTime>;
  // The display form: "YYYY-MM-DD HH:MM:SS[.f]" with an optional zone; text after it is ignored.
  // A numeric zone ("+01", "-0530", " +05:30", as databases write a zoned timestamp) is applied
  // so the instant is the one the text names; " UTC" and anything else leave it as read.
  const auto readDisplayForm = [](std::string_view text) -> std::optional<UtcTime> {
    std::size_t start = 0;
    while (start < text.size() &&
           (text[start] == ' ' || text[start] == '\t' || text[start] == '\n'))
      ++start;
    // The prefix parser demands a digit at position 0, so leading blanks have to go first.
    text.remove_prefix(start);
    const auto parsed = parseUtcTimePrefix(text, ' ');
    if (!parsed) return std::nullopt;
    std::string_view rest = text.substr(parsed->second);
    // Drops a single blank, so "+01" and " +01" are treated alike; with two blanks the zone is not
    // recognised and the time stays as read.
    if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty() || (rest.front() != '+' && rest.front() != '-')) return parsed->first;
    const int sign = rest.front() == '-' ? -1 : 1;
    std::size_t pos = 1;
    int offsetHours = 0, offsetMinutes = 0;
    // A sign without two digits after it is not a zone, so the time stands as read.
    if (!parseDigits(rest, pos, 2, offsetHours)) return parsed->first;
    if (pos < rest.size() && rest[pos] == ':') ++pos;
    // Minutes are optional: "+01" and "+01:" both mean one hour. parseDigits reads "30" from
    // "+05:30" as well as from "+0530", since the colon was skipped above.
    if (!parseDigits(rest, pos, 2, offsetMinutes)) offsetMinutes = 0;
    if (offsetHours > 23 || offsetMinutes > 59) return parsed->first;
    // A zone ahead of UTC is subtracted: 12:00:00+05:30 becomes 06:30:00 UTC, and 12:00:00-05:30
    // becomes 17:30:00 UTC.
    return parsed->first - sign * (hours{offsetHours} + minutes{offsetMinutes});
  };
  if (const auto* x = value.get<PersistUTCTime>()) return x->value;
  if (const auto* x = value.get<PersistText>()) {
    // The two text forms differ in their separator, so no text matches both. The display form
    // tolerates trailing text, while the "T" form below must use up everything between the blanks.
    if (const auto t = readDisplayForm(x->value)) return *t;
    // "%FT%T%Q" with blanks allowed around it and nothing else.
    std::string_view text = x->value;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
      text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
      text.remove_suffix(1);
    if (const auto parsed = parseUtcTimePrefix(text, 'T');
        parsed && parsed->second == text.size()) {
      return parsed->first;
    }
    return R::failure("Expected UTCTime, received " + showPersistValue(value));
  }
  // Bytes are read in the display form only; a "T" separator that is accepted in a text is refused
  // here.
  if (const auto* x = value.get<PersistByteString>()) {
    if (const auto t = readDisplayForm(x->value)) return *t;
    return R::failure("Expected UTCTime, received " + showPersistValue(value));
  }
  // This failure text has a colon after "received", while those for text and bytes above have
  // none. Code that compares failure texts depends on the difference.
  return R::failure("Expected UTCTime, received: " + showPersistValue(value));
}

Read<std::string> bytesFromStoredValue(const PersistValue& value) {
  if (const auto* x = value.get<PersistByteString>()) return x->value;
  // The failures of the text reading come through unchanged, so null gives "Unexpected null" here
  // too.
  return textFromStoredValue(value);
}

// A text value is refused even when it holds "1"; only bytes are parsed as a number.
Read<bool> boolFromStoredValue(const PersistValue& value) {
  if (const auto* x = value.get<PersistBool>()) return x->value;
  if (const auto* x = value.get<PersistInt64>()) return x->value != 0;
  if (const auto* x = value.get<PersistByteString>()) {
    const auto prefix = decimalPrefix(x->value);
    if (prefix && prefix->rest.empty()) {
      const std::string_view significant = significantDigits(prefix->digits);
      // Zero is settled before the sign is looked at, so "-0" and "+00" are false. "+01" is true,
      // while "-1" and "2" go on to the failure below.
      if (significant.empty()) return false;
      if (significant == "1" && !prefix->negative) return true;
    }
    return Read<bool>::failure(byteParseFailure("Bool", x->value));
  }
  return Read<bool>::failure("Expected Bool, received: " + showPersistValue(value));
}

namespace {

// A double truncated toward zero when the result is a 64-bit integer.
std::optional<std::int64_t> truncatedDouble(double value) {
  // 2^63 is exactly representable; every finite double strictly inside (-2^63 - 1, 2^63)
  // truncates to a 64-bit value.
  constexpr double kLimit = 9223372036854775808.0;
  const double truncated = std::trunc(value);
  // The upper bound is strict because 2^63 is one more than the largest 64-bit integer, while
  // -2^63 itself fits. The test must precede the cast, whose result is undefined for a value out
  // of range. 2.9 gives 2 and -2.9 gives -2.
  if (std::isfinite(truncated) && truncated >= -kLimit && truncated < kLimit) {
    return static_cast<std::int64_t>(truncated);
  }
  return std::nullopt;
}

}  // namespace

Read<std::int64_t> int64FromStoredValue(const PersistValue& value) {
  if (const auto* x = value.get<PersistInt64>()) return x->value;
  if (const auto* x = value.get<PersistDouble>()) {
    // A double without a 64-bit result falls through to the common failure text below.
    if (const auto n = truncatedDouble(x->value)) return *n;
  }
  return Read<std::int64_t>::failure("int Expected Integer, received: " + showPersistValue(value));
}

Read<std::int64_t> keyInt64FromStoredValue(const PersistValue& value) {
  using R = Read<std::int64_t>;
  if (const auto* x = value.get<PersistInt64>()) return x->value;
  if (const auto* x = value.get<PersistDouble>()) {
    if (const auto n = truncatedDouble(x->value)) return *n;
  }
  if (const auto* x = value.get<PersistByteString>()) {
    const auto prefix = decimalPrefix(x->value);
    // Establishes what the code below relies on: the bytes are not empty, and they hold one
    // optional sign followed by digits alone.
    if (!prefix || !prefix->rest.empty()) return R::failure(byteParseFailure("Int64", x->value));
    // The sign stays on the digits so the lowest 64-bit value reads too.
    const std::string_view digits = x->value;
    // std::from_chars accepts a leading "-" but not a "+", so the plus is stepped over. A second
    // sign, as in "+-5", cannot occur here because decimalPrefix has refused it.
    const std::size_t from = digits.front() == '+' ? 1 : 0;
    std::int64_t number = 0;
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data() + from, end, number);
    // Digits beyond 64 bits, such as 9223372036854775808, set ec to an error and fall through to
    // the general failure text.
    if (ec == std::errc() && ptr == end) return number;
  }
  return R::failure("int64 Expected Integer, received: " + showPersistValue(value));
}

Read<std::vector<std::string>> textListFromStoredValue(const PersistValue& value) {
  using R = Read<std::vector<std::string>>;
  const auto readList = [](const std::vector<PersistValue>& elements) -> R {
    std::vector<std::string> out;
    out.reserve(elements.size());
    for (const auto& element : elements) {
      auto text = textFromStoredValue(element);
      // One unreadable element fails the whole reading with that element's own text; no partial
      // list is returned. A JSON null inside the array therefore gives "Unexpected null".
      if (!text) return R::failure(text.failureText());
      out.push_back(std::move(text).value());
    }
    return out;
  };
  if (const auto* x = value.get<PersistList>()) return readList(x->value);
  // A null column counts as an empty list, although a null element inside a list is a failure.
  if (value.isNull()) return std::vector<std::string>{};
  const std::string* bytes = nullptr;
  if (const auto* t = value.get<PersistText>()) bytes = &t->value;
  if (const auto* b = value.get<PersistByteString>()) bytes = &b->value;
  if (bytes != nullptr) {
    // The JSON elements take the same path as a stored list, so ["a",1,true] reads as "a", "1" and
    // "True".
    if (const auto list = storedListFromBytes(*bytes)) return readList(*list);
  }
  return R::failure("Expected PersistList, received: " + showPersistValue(value));
}

Read<std::vector<std::pair<std::string, PersistValue>>> mapFromStoredValue(
    const PersistValue& value, bool hideText) {
  using Pairs = std::vector<std::pair<std::string, PersistValue>>;
  if (const auto* x = value.get<PersistMap>()) return x->value;
  if (value.isNull()) return Pairs{};
  const std::string* bytes = nullptr;
  if (const auto* t = value.get<PersistText>()) bytes = &t->value;
  if (const auto* b = value.get<PersistByteString>()) bytes = &b->value;
  if (bytes != nullptr) {
    try {
      const support::Json doc = support::parseJson(*bytes);
      if (const auto* object = doc.asObject()) {
        Pairs pairs;
        // Values keep their stored form and are not turned into text, so nested arrays and objects
        // are accepted here.
        for (const auto& [k, e] : *object) pairs.emplace_back(k, storedFromJson(e));
        return pairs;
      }
    } catch (const support::JsonSyntaxError&) {
      // falls through to the failure below
    }
  }
  // hideText affects only this failure text; the pairs returned on success are never masked.
  return Read<Pairs>::failure("Expected PersistMap, received: " + showStored(value, hideText));
}

}  // namespace lumra::entity

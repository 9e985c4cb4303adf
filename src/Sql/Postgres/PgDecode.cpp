#include "Sql/Postgres/PgDecode.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "Sql/Core/SqlValueCell.hpp"
#include "Sql/Postgres/PgConnection.hpp"
#include "Sql/Postgres/PgDateStyle.hpp"
#include "Sql/Postgres/PgDateTimeParse.hpp"
#include "Support/UtcTime.hpp"
#include "Support/Utf8.hpp"

namespace lumra::sql {
namespace {

constexpr std::string_view kBcSuffix = " BC";
constexpr std::int64_t kUnixEpochMjd = 40'587;
constexpr std::int64_t kPicosPerMinute = 60 * kPgPicosPerSecond;
constexpr std::int64_t kPicosPerHour = 60 * kPicosPerMinute;

constexpr std::int64_t kSecondsPerDay = 86'400;

// The civil date of a Modified Julian Day (proleptic Gregorian).
DateValue dateOfDay(std::int64_t mjd) {
  const std::int64_t z = mjd - kUnixEpochMjd + 719'468;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const std::int64_t doe = z - era * 146'097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return DateValue{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

TimeValue timeOfPicos(std::int64_t picos) {
  const int hour = static_cast<int>(picos / kPicosPerHour);
  const int minute = static_cast<int>((picos % kPicosPerHour) / kPicosPerMinute);
  return TimeValue{hour, minute, picos % kPicosPerMinute};
}

bool hasEraBc(std::string_view text, std::size_t pos) {
  return text.substr(pos).starts_with(kBcSuffix);
}

// The day of a civil date read before the era suffix; BC years count back from year 0 (1 BC).
// nullopt for a date that does not exist in its era.
std::optional<std::int64_t> dayWithEra(const PgCivilDate& date, bool bc) {
  return pgDayNumber(bc ? 1 - date.year : date.year, date.month, date.day);
}

struct LocalParts {
  PgCivilDate date;
  PgTimeOfDay time;
  std::size_t position = 0;
};

// A civil date, one space and a time of day.
PgParseResult<LocalParts> parseLocalParts(std::string_view text) {
  PgParseResult<PgCivilDate> date = pgCivilDateParser(text, 0, PgDateCheck::LeapDayByEra);
  if (const auto* f = pgFailed(date)) return *f;
  PgParseResult<char> space = pgMatchChar(text, pgParsed(date).position, ' ');
  if (const auto* f = pgFailed(space)) return *f;
  PgParseResult<PgTimeOfDay> time = pgTimeOfDayParser(text, pgParsed(space).position);
  if (const auto* f = pgFailed(time)) return *f;
  return PgParsed<LocalParts>{{pgParsed(date).value, pgParsed(time).value, pgParsed(time).position},
                              pgParsed(time).position};
}

// The UTC timestamp of a civil date and time at an offset. Most values stay on their own day,
// which needs no round trip through the day count.
PgDecoded timestampOf(const PgCivilDate& date, bool bc, const PgTimeOfDay& time,
                      const PgZoneOffset& offset) {
  if (!bc && pgDateExists(date.year, date.month, date.day)) {
    const PgUtcTime sameDay = applyUtcOffset(0, time, offset);
    if (sameDay.day == 0) {
      return SqlValue{TimestampValue{DateValue{date.year, date.month, date.day},
                                     timeOfPicos(sameDay.picosSinceMidnight)}};
    }
  }
  const std::optional<std::int64_t> day = dayWithEra(date, bc);
  if (!day) return PgUnreadable::UnknownForm;
  const PgUtcTime utc = applyUtcOffset(*day, time, offset);
  return SqlValue{TimestampValue{dateOfDay(utc.day), timeOfPicos(utc.picosSinceMidnight)}};
}

// The local date and time at their place, as UTC: a timestamp without time zone.
PgDecoded localTimestampOf(const PgCivilDate& date, bool bc, const PgTimeOfDay& time) {
  // Taken as UTC as it stands, with no offset applied: a leap second (second 60) stays on its
  // own day instead of rolling into the next minute.
  const TimeValue timeValue{time.hours, time.minutes, time.picoseconds};
  if (!bc && pgDateExists(date.year, date.month, date.day)) {
    return SqlValue{TimestampValue{DateValue{date.year, date.month, date.day}, timeValue}};
  }
  const std::optional<std::int64_t> day = dayWithEra(date, bc);
  if (!day) return PgUnreadable::UnknownForm;
  return SqlValue{TimestampValue{dateOfDay(*day), timeValue}};
}

PgDecoded dateOf(const PgCivilDate& date, bool bc) {
  if (!bc && pgDateExists(date.year, date.month, date.day)) {
    return SqlValue{DateValue{date.year, date.month, date.day}};
  }
  const std::optional<std::int64_t> day = dayWithEra(date, bc);
  if (!day) return PgUnreadable::UnknownForm;
  return SqlValue{dateOfDay(*day)};
}

// The offset, every part with its sign, of a number of seconds east of UTC.
PgZoneOffset offsetOfSeconds(std::int32_t seconds) {
  const std::int64_t sign = seconds < 0 ? -1 : 1;
  const std::int64_t magnitude = sign * seconds;
  return {sign * (magnitude / 3600), sign * (magnitude / 60 % 60), sign * (magnitude % 60)};
}

// The UTC offset of a styled timestamp with time zone: as written, or through the session's
// zone for the abbreviation it names.
std::variant<PgZoneOffset, PgUnreadable> styledOffset(const PgStyledDate& styled,
                                                      PgCellReading& reading) {
  if (reading.zone == nullptr || styled.zone.empty()) {
    if (styled.offset) return *styled.offset;
    return PgUnreadable::UnknownZone;
  }
  const std::optional<std::int64_t> day = dayWithEra(styled.date, styled.bc);
  if (!day) return PgUnreadable::UnknownForm;
  constexpr std::int64_t kUnixEpochDay = 40'587;
  const std::int64_t localSeconds = (*day - kUnixEpochDay) * kSecondsPerDay +
                                    styled.time.hours * 3600 + styled.time.minutes * 60 +
                                    styled.time.picoseconds / kPgPicosPerSecond;
  reading.readByZone = true;
  const std::optional<std::int32_t> offset = reading.zone->offsetOf(localSeconds, styled.zone);
  if (offset) return offsetOfSeconds(*offset);
  if (styled.offset) return *styled.offset;
  return PgUnreadable::UnknownZone;
}

// A date or timestamp of kind in the SQL, Postgres or German style; nullopt when text is in none
// of their forms.
std::optional<PgDecoded> styledValue(std::string_view text, PgStyledKind kind,
                                     PgCellReading& reading) {
  const std::optional<PgStyledDate> styled = readPgStyledDate(text, kind, reading.order);
  if (!styled) return std::nullopt;
  if (styled->byOrder) reading.readByOrder = true;
  switch (kind) {
    case PgStyledKind::Date:
      return dateOf(styled->date, styled->bc);
    case PgStyledKind::Timestamp:
      return localTimestampOf(styled->date, styled->bc, styled->time);
    case PgStyledKind::TimestampWithZone:
      break;
  }
  const std::variant<PgZoneOffset, PgUnreadable> offset = styledOffset(*styled, reading);
  if (const auto* why = std::get_if<PgUnreadable>(&offset)) return *why;
  return timestampOf(styled->date, styled->bc, styled->time, std::get<PgZoneOffset>(offset));
}

// The server's own output forms, read at fixed offsets: "YYYY-MM-DD", and that date, one blank
// and "HH:MM:SS" with an optional fraction of up to six digits, then for the zoned type "+HH" or
// "-HH" with an optional ":MM". Each gives nullopt for any other text (another year width, " BC",
// a leap second, an offset with seconds, an offset that moves the instant to another day), which
// the general parsers then read, with the same values and their failure texts.
constexpr std::size_t kIsoDateLength = 10;
constexpr std::size_t kIsoTimestampLength = 19;
constexpr int kMaxFastFractionDigits = 6;
constexpr int kMinutesPerDay = 24 * 60;

bool isDigit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }
int digitAt(std::string_view text, std::size_t pos) { return text[pos] - '0'; }
int twoDigitsAt(std::string_view text, std::size_t pos) {
  return digitAt(text, pos) * 10 + digitAt(text, pos + 1);
}
template <std::size_t... Offsets>
bool digitsAt(std::string_view text, std::size_t pos) {
  return (isDigit(text[pos + Offsets]) && ...);
}

bool isoDayExists(int year, int month, int day) {
  static constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  if (day <= kLengths[month - 1]) return true;
  return month == 2 && day == 29 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Requires: text.size() >= kIsoDateLength.
std::optional<DateValue> isoDatePrefix(std::string_view text) {
  if (!digitsAt<0, 1, 2, 3, 5, 6, 8, 9>(text, 0) || text[4] != '-' || text[7] != '-') {
    return std::nullopt;
  }
  const int year = twoDigitsAt(text, 0) * 100 + twoDigitsAt(text, 2);
  const int month = twoDigitsAt(text, 5);
  const int day = twoDigitsAt(text, 8);
  if (!isoDayExists(year, month, day)) return std::nullopt;
  return DateValue{year, month, day};
}

std::optional<DateValue> isoDate(std::string_view text) {
  if (text.size() != kIsoDateLength) return std::nullopt;
  return isoDatePrefix(text);
}

struct IsoLocal {
  TimestampValue value;
  std::size_t end = 0;  // just after the time of day and its fraction
};

std::optional<IsoLocal> isoLocalPrefix(std::string_view text) {
  if (text.size() < kIsoTimestampLength || text[10] != ' ' ||
      !digitsAt<11, 12, 14, 15, 17, 18>(text, 0) || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const std::optional<DateValue> date = isoDatePrefix(text);
  const int hour = twoDigitsAt(text, 11);
  const int minute = twoDigitsAt(text, 14);
  const int second = twoDigitsAt(text, 17);
  if (!date || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::int64_t picos = second * kPgPicosPerSecond;
  std::size_t end = kIsoTimestampLength;
  if (end < text.size() && text[end] == '.') {
    std::int64_t fraction = 0;
    int digits = 0;
    for (++end; end < text.size() && isDigit(text[end]); ++end, ++digits) {
      // Digits past the fast path's limit send the text to the general parser; counted only.
      if (digits < kMaxFastFractionDigits) fraction = fraction * 10 + digitAt(text, end);
    }
    if (digits == 0 || digits > kMaxFastFractionDigits) return std::nullopt;
    std::int64_t scale = kPgPicosPerSecond;
    for (int i = 0; i < digits; ++i) scale /= 10;
    picos += fraction * scale;
  }
  return IsoLocal{{*date, {hour, minute, picos}}, end};
}

std::optional<TimestampValue> isoTimestamp(std::string_view text) {
  const std::optional<IsoLocal> local = isoLocalPrefix(text);
  if (!local || local->end != text.size()) return std::nullopt;
  return local->value;
}

std::optional<TimestampValue> isoTimestampTz(std::string_view text) {
  const std::optional<IsoLocal> local = isoLocalPrefix(text);
  if (!local) return std::nullopt;
  std::size_t pos = local->end;
  if (pos + 3 > text.size() || (text[pos] != '+' && text[pos] != '-') ||
      !digitsAt<1, 2>(text, pos)) {
    return std::nullopt;
  }
  const int sign = text[pos] == '-' ? -1 : 1;
  int offsetMinutes = twoDigitsAt(text, pos + 1) * 60;
  pos += 3;
  if (pos + 3 <= text.size() && text[pos] == ':' && digitsAt<1, 2>(text, pos)) {
    offsetMinutes += twoDigitsAt(text, pos + 1);
    pos += 3;
  }
  if (pos != text.size()) return std::nullopt;
  TimestampValue value = local->value;
  const int utcMinutes = value.time.hour * 60 + value.time.minute - sign * offsetMinutes;
  if (utcMinutes < 0 || utcMinutes >= kMinutesPerDay) return std::nullopt;
  value.time.hour = utcMinutes / 60;
  value.time.minute = utcMinutes % 60;
  return value;
}

// Whether text is all ASCII, which reads as itself in every encoding the server sends (eight
// bytes at a time: most text is ASCII).
bool isAscii(std::string_view text) noexcept {
  std::size_t pos = 0;
  constexpr std::uint64_t kHighBits = 0x8080'8080'8080'8080;
  for (std::uint64_t word = 0; pos + sizeof word <= text.size(); pos += sizeof word) {
    std::memcpy(&word, text.data() + pos, sizeof word);
    if ((word & kHighBits) != 0) return false;
  }
  for (; pos < text.size(); ++pos) {
    if (static_cast<unsigned char>(text[pos]) >= 0x80) return false;
  }
  return true;
}

// The text in UTF-8, as the session's encoding reads it; nullopt when it is not valid in it.
std::optional<std::string> utf8Of(std::string_view text, PgCellReading& reading) {
  if (isAscii(text)) return std::string(text);
  reading.readEncoded = true;
  std::string out;
  if (reading.encoding == nullptr) {
    if (support::firstInvalidUtf8(text)) return std::nullopt;
    out.assign(text);
    return out;
  }
  out.reserve(text.size());
  if (!reading.encoding->appendUtf8(text, out)) return std::nullopt;
  return out;
}

std::optional<PgUnreadable> appendText(std::string_view text, PgCellReading& reading, Row& row) {
  std::optional<std::string> utf8 = utf8Of(text, reading);
  if (!utf8) return PgUnreadable::NotInEncoding;
  row.emplace_back(TextValue{std::move(*utf8)});
  return std::nullopt;
}

std::optional<PgUnreadable> appendBool(std::string_view text, PgCellReading&, Row& row) {
  if (text.empty() || (text[0] != 't' && text[0] != 'f')) return PgUnreadable::UnknownForm;
  row.emplace_back(BoolValue{text[0] == 't'});
  return std::nullopt;
}

// bytea's text forms (hex, or the escape form's backslashes and octal) are ASCII in any
// encoding, and kept as sent.
std::optional<PgUnreadable> appendBinary(std::string_view text, PgCellReading&, Row& row) {
  row.emplace_back(BinaryValue{std::string(text)});
  return std::nullopt;
}

std::optional<PgUnreadable> appendOther(std::string_view text, PgCellReading& reading, Row& row) {
  std::optional<std::string> utf8 = utf8Of(text, reading);
  if (!utf8) return PgUnreadable::NotInEncoding;
  row.emplace_back(OtherValue{std::move(*utf8)});
  return std::nullopt;
}

std::optional<PgUnreadable> appendInt(std::string_view text, PgCellReading&, Row& row) {
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end == digits.data() || (digits[0] == '-' && digits.size() == 1)) {
    return PgUnreadable::UnknownForm;
  }
  row.emplace_back(IntValue{value});
  return std::nullopt;
}

std::optional<PgUnreadable> appendDouble(std::string_view text, PgCellReading&, Row& row) {
  double value = 0.0;
  if (text == "Infinity") {
    value = std::numeric_limits<double>::infinity();
  } else if (text == "-Infinity") {
    value = -std::numeric_limits<double>::infinity();
  } else if (text == "NaN") {
    value = std::numeric_limits<double>::quiet_NaN();
  } else {
    std::string_view number = text;
    if (!number.empty() && number[0] == '+') number.remove_prefix(1);
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value,
                                              std::chars_format::general);
    if (error != std::errc() || end == number.data() || !std::isfinite(value)) {
      return PgUnreadable::UnknownForm;
    }
  }
  row.emplace_back(DoubleValue{value});
  return std::nullopt;
}

std::optional<PgUnreadable> appendNumeric(std::string_view text, PgCellReading& reading, Row& row) {
  // The cell model's exact decimal has no NaN or infinity; those travel as doubles.
  if (text == "NaN" || text == "Infinity" || text == "-Infinity") {
    return appendDouble(text, reading, row);
  }
  std::optional<Decimal> value = Decimal::fromText(text);
  if (!value) return PgUnreadable::UnknownForm;
  row.emplace_back(NumericValue{std::move(*value)});
  return std::nullopt;
}

// The server's texts of the infinite dates and timestamps are the same for date, timestamp and
// timestamptz (the zone is not written).
std::optional<DateValue> infiniteDateOf(std::string_view text) {
  const int infinite = support::infiniteDateSign(text);
  if (infinite == 0) return std::nullopt;
  return infinite > 0 ? kInfiniteFutureDate : kInfinitePastDate;
}
std::optional<SqlValue> infiniteTimestamp(std::string_view text) {
  if (const std::optional<DateValue> date = infiniteDateOf(text)) {
    return SqlValue{TimestampValue{*date, TimeValue{}}};
  }
  return std::nullopt;
}

PgDecoded decodeDate(std::string_view text, PgCellReading& reading) {
  if (const std::optional<DateValue> iso = isoDate(text)) return SqlValue{*iso};
  if (const std::optional<DateValue> infinite = infiniteDateOf(text)) return SqlValue{*infinite};
  if (std::optional<PgDecoded> styled = styledValue(text, PgStyledKind::Date, reading)) {
    return std::move(*styled);
  }
  PgParseResult<PgCivilDate> date = pgCivilDateParser(text, 0, PgDateCheck::LeapDayByEra);
  if (pgFailed(date)) return PgUnreadable::UnknownForm;
  return dateOf(pgParsed(date).value, hasEraBc(text, pgParsed(date).position));
}

PgDecoded decodeTimestamp(std::string_view text, PgCellReading& reading) {
  if (const std::optional<TimestampValue> iso = isoTimestamp(text)) return SqlValue{*iso};
  if (std::optional<SqlValue> infinite = infiniteTimestamp(text)) return std::move(*infinite);
  if (std::optional<PgDecoded> styled = styledValue(text, PgStyledKind::Timestamp, reading)) {
    return std::move(*styled);
  }
  PgParseResult<LocalParts> local = parseLocalParts(text);
  if (pgFailed(local)) return PgUnreadable::UnknownForm;
  const LocalParts& parts = pgParsed(local).value;
  return localTimestampOf(parts.date, hasEraBc(text, parts.position), parts.time);
}

PgDecoded decodeTimestampTz(std::string_view text, PgCellReading& reading) {
  if (const std::optional<TimestampValue> iso = isoTimestampTz(text)) return SqlValue{*iso};
  if (std::optional<SqlValue> infinite = infiniteTimestamp(text)) return std::move(*infinite);
  if (std::optional<PgDecoded> styled =
          styledValue(text, PgStyledKind::TimestampWithZone, reading)) {
    return std::move(*styled);
  }
  PgParseResult<LocalParts> local = parseLocalParts(text);
  if (pgFailed(local)) return PgUnreadable::UnknownForm;
  const LocalParts& parts = pgParsed(local).value;
  PgParseResult<PgZoneOffset> offset = pgUtcOffsetParser(text, parts.position);
  if (pgFailed(offset)) return PgUnreadable::UnknownForm;
  return timestampOf(parts.date, hasEraBc(text, pgParsed(offset).position), parts.time,
                     pgParsed(offset).value);
}

// A date or timestamp that no date cell holds (beyond year 31099) is the text the server wrote,
// at the value's place, so it reads as the server writes it and sorts among the column's dates.
// (The fast paths read four-digit years only, which every cell holds.)
PgDecoded textBeyondDateCells(PgDecoded decoded, std::string_view text) {
  const auto* value = std::get_if<SqlValue>(&decoded);
  if (value == nullptr) return decoded;
  if (const auto* date = std::get_if<DateValue>(value)) {
    if (!dateCellHolds(*date)) return SqlValue{DateTextValue{{datePlaceOf(*date), text}}};
  } else if (const auto* timestamp = std::get_if<TimestampValue>(value)) {
    if (!dateCellHolds(timestamp->date)) {
      return SqlValue{DateTextValue{{datePlaceOf(*timestamp), text}}};
    }
  }
  return decoded;
}

// The decoders whose values are small and built by the parsers below; FastPath reads the server's
// usual form, and Decode everything (also that form).
template <PgDecoded (*Decode)(std::string_view, PgCellReading&)>
std::optional<PgUnreadable> appendDecoded(std::string_view text, PgCellReading& reading, Row& row) {
  PgDecoded cell = Decode(text, reading);
  if (const auto* why = std::get_if<PgUnreadable>(&cell)) return *why;
  row.push_back(std::move(std::get<SqlValue>(cell)));
  return std::nullopt;
}
template <class Value, std::optional<Value> (*FastPath)(std::string_view),
          PgDecoded (*Decode)(std::string_view, PgCellReading&)>
std::optional<PgUnreadable> appendFastOrDecoded(std::string_view text, PgCellReading& reading,
                                                Row& row) {
  if (const std::optional<Value> value = FastPath(text)) {
    row.emplace_back(Value{*value});
    return std::nullopt;
  }
  return appendDecoded<Decode>(text, reading, row);
}

PgDecoded decodeOne(PgCellDecoder append, std::string_view text, PgCellReading& reading) {
  Row row;
  if (std::optional<PgUnreadable> why = append(text, reading, row)) return *why;
  return std::move(row.front());
}

}  // namespace

PgDecoded pgDecodeText(std::string_view text, PgCellReading& reading) {
  return decodeOne(appendText, text, reading);
}
PgDecoded pgDecodeBool(std::string_view text, PgCellReading& reading) {
  return decodeOne(appendBool, text, reading);
}
PgDecoded pgDecodeBinary(std::string_view text, PgCellReading& reading) {
  return decodeOne(appendBinary, text, reading);
}
PgDecoded pgDecodeOther(std::string_view text, PgCellReading& reading) {
  return decodeOne(appendOther, text, reading);
}
PgDecoded pgDecodeInt(std::string_view text, PgCellReading& reading) {
  return decodeOne(appendInt, text, reading);
}
PgDecoded pgDecodeDouble(std::string_view text, PgCellReading& reading) {
  return decodeOne(appendDouble, text, reading);
}
PgDecoded pgDecodeNumeric(std::string_view text, PgCellReading& reading) {
  return decodeOne(appendNumeric, text, reading);
}

PgDecoded pgDecodeDate(std::string_view text, PgCellReading& reading) {
  return textBeyondDateCells(decodeDate(text, reading), text);
}

// A time and a time with time zone read alike in every date style.
PgDecoded pgDecodeTime(std::string_view text, PgCellReading&) {
  PgParseResult<PgTimeOfDay> time = pgTimeOfDayParser(text, 0, PgTimeOfDayReach::EndOfDay);
  if (pgFailed(time)) return PgUnreadable::UnknownForm;
  const PgTimeOfDay& t = pgParsed(time).value;
  return SqlValue{TimeValue{t.hours, t.minutes, t.picoseconds}};
}

PgDecoded pgDecodeTimeTz(std::string_view text, PgCellReading&) {
  PgParseResult<PgTimeOfDay> time = pgTimeOfDayParser(text, 0, PgTimeOfDayReach::EndOfDay);
  if (pgFailed(time)) return PgUnreadable::UnknownForm;
  // Offsets with seconds (historic local mean times) are read whole.
  PgParseResult<PgZoneOffset> offset = pgUtcOffsetParser(text, pgParsed(time).position);
  if (pgFailed(offset)) return PgUnreadable::UnknownForm;
  const PgTimeOfDay& local = pgParsed(time).value;
  const PgUtcTime utc = applyUtcOffset(0, local, pgParsed(offset).value);
  // The end of the day at offset zero stays the end of the day: only a carry the offset makes is
  // dropped.
  if (local.hours == 24 && utc.day == 1 && utc.picosSinceMidnight == 0) {
    return SqlValue{TimeValue{24, 0, 0}};
  }
  return SqlValue{timeOfPicos(utc.picosSinceMidnight)};
}

PgDecoded pgDecodeTimestamp(std::string_view text, PgCellReading& reading) {
  return textBeyondDateCells(decodeTimestamp(text, reading), text);
}

PgDecoded pgDecodeTimestampTz(std::string_view text, PgCellReading& reading) {
  return textBeyondDateCells(decodeTimestampTz(text, reading), text);
}

PgColumn pgTypeByOid(Oid oid) {
  switch (oid) {
    case 16:
      return {{}, ColumnType::BoolType, appendBool};
    case 17:
      return {{}, ColumnType::BinaryType, appendBinary};
    case 20:
    case 21:
    case 23:
      return {{}, ColumnType::IntType, appendInt};
    // name (19): the identifiers information_schema reports on current servers.
    case 19:
    case 25:
    case 1043:
      return {{}, ColumnType::TextType, appendText};
    case 700:
    case 701:
      return {{}, ColumnType::DoubleType, appendDouble};
    case 1082:
      return {{}, ColumnType::DateType, appendFastOrDecoded<DateValue, isoDate, pgDecodeDate>};
    case 1083:
      return {{}, ColumnType::TimeType, appendDecoded<pgDecodeTime>};
    case 1114:
      return {{},
              ColumnType::TimestampType,
              appendFastOrDecoded<TimestampValue, isoTimestamp, pgDecodeTimestamp>};
    case 1184:
      return {{},
              ColumnType::TimestampType,
              appendFastOrDecoded<TimestampValue, isoTimestampTz, pgDecodeTimestampTz>};
    case 1266:
      return {{}, ColumnType::TimeType, appendDecoded<pgDecodeTimeTz>};
    case 1700:
      return {{}, ColumnType::NumericType, appendNumeric};
    default:
      return {{}, ColumnType::OtherType, appendOther};
  }
}

std::vector<PgColumn> describePgColumns(const PGresult* result, PgCellReading& reading) {
  const int count = PQnfields(result);
  std::vector<PgColumn> columns;
  columns.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    PgColumn column = pgTypeByOid(PQftype(result, i));
    const char* name = PQfname(result, i);
    if (name == nullptr) {
      column.name = "column" + std::to_string(i);
    } else if (reading.encoding != nullptr) {
      column.name = reading.encoding->lossyUtf8(name);
    } else {
      column.name = support::lossyUtf8(name);
    }
    columns.push_back(std::move(column));
  }
  return columns;
}

QueryHeader pgQueryHeader(const std::vector<PgColumn>& columns) {
  QueryHeader header;
  header.reserve(columns.size());
  for (const PgColumn& column : columns) header.push_back({column.name, column.type});
  return header;
}

std::optional<PgCellFailure> appendPgRows(const PGresult* result,
                                          const std::vector<PgColumn>& columns,
                                          PgCellReading& reading, int firstRow, int endRow,
                                          RowBatch& batch) {
  const int width = static_cast<int>(columns.size());
  for (int r = firstRow; r < endRow; ++r) {
    Row& row = batch.emplace_back();
    row.reserve(columns.size());
    for (int c = 0; c < width; ++c) {
      // Results come in the text format, whose values libpq ends with a NUL and which never hold
      // one (the server's text forms cannot), so the length needs no second call into libpq.
      // A NULL reads as "", so only empty cells need asking whether they are NULL.
      const char* value = PQgetvalue(result, r, c);
      if (*value == '\0' && PQgetisnull(result, r, c)) {
        row.emplace_back(NullValue{});
        continue;
      }
      const std::string_view text(value);
      const PgColumn& column = columns[static_cast<std::size_t>(c)];
      try {
        if (std::optional<PgUnreadable> why = column.decode(text, reading, row)) {
          batch.pop_back();
          return PgCellFailure{static_cast<std::size_t>(c), why, text};
        }
      } catch (const std::bad_alloc&) {
        batch.pop_back();
        return PgCellFailure{static_cast<std::size_t>(c), std::nullopt, text};
      }
    }
  }
  return std::nullopt;
}

}  // namespace lumra::sql

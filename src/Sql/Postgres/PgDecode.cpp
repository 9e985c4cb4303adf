#include "Sql/Postgres/PgDecode.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "Sql/Postgres/PgConnection.hpp"
#include "Sql/Postgres/PgDateTimeParse.hpp"
#include "Support/Utf8.hpp"

namespace lumra::sql {
namespace {

constexpr std::string_view kBcSuffix = " BC";
constexpr std::int64_t kUnixEpochMjd = 40'587;
constexpr std::int64_t kPicosPerMinute = 60 * kPgPicosPerSecond;
constexpr std::int64_t kPicosPerHour = 60 * kPicosPerMinute;

Failure failureOf(const PgParseFailure& failure) { return Failure{failure.text()}; }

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
Outcome<std::int64_t> dayWithEra(const PgCivilDate& date, bool bc) {
  const std::int64_t year = bc ? 1 - date.year : date.year;
  const std::optional<std::int64_t> day = pgDayNumber(year, date.month, date.day);
  if (!day) return Failure{"Failed reading: invalid date"};
  return *day;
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
Outcome<SqlValue> timestampOf(const PgCivilDate& date, bool bc, const PgTimeOfDay& time,
                              const PgZoneOffset& offset) {
  if (!bc && pgDateExists(date.year, date.month, date.day)) {
    const PgUtcTime sameDay = applyUtcOffset(0, time, offset);
    if (sameDay.day == 0) {
      return SqlValue{TimestampValue{DateValue{date.year, date.month, date.day},
                                     timeOfPicos(sameDay.picosSinceMidnight)}};
    }
  }
  Outcome<std::int64_t> day = dayWithEra(date, bc);
  if (day.isFailure()) return std::move(day).failure();
  const PgUtcTime utc = applyUtcOffset(day.result(), time, offset);
  return SqlValue{TimestampValue{dateOfDay(utc.day), timeOfPicos(utc.picosSinceMidnight)}};
}

}  // namespace

Outcome<SqlValue> pgDecodeText(std::string_view text) {
  std::size_t pos = 0;
  // Eight ASCII bytes at a time: most text is ASCII, and those bytes need no further look.
  constexpr std::uint64_t kHighBits = 0x8080'8080'8080'8080;
  for (std::uint64_t word = 0; pos + sizeof word <= text.size(); pos += sizeof word) {
    std::memcpy(&word, text.data() + pos, sizeof word);
    if ((word & kHighBits) != 0) break;
  }
  while (pos < text.size()) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t length = support::utf8SequenceLength(text, pos);
    if (length == 0) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      const auto byte = static_cast<unsigned char>(text[pos]);
      std::string message = "Failed reading: invalid UTF-8 byte 0x";
      message += kHex[byte >> 4];
      message += kHex[byte & 0x0F];
      message += " at offset " + std::to_string(pos);
      return Failure{std::move(message)};
    }
    pos += length;
  }
  return SqlValue{TextValue{std::string(text)}};
}

Outcome<SqlValue> pgDecodeBool(std::string_view text) {
  if (!text.empty() && text[0] == 't') return SqlValue{BoolValue{true}};
  if (!text.empty() && text[0] == 'f') return SqlValue{BoolValue{false}};
  return Failure{"f: Failed reading: satisfyWith"};
}

Outcome<SqlValue> pgDecodeBinary(std::string_view text) {
  return SqlValue{BinaryValue{std::string(text)}};
}

Outcome<SqlValue> pgDecodeOther(std::string_view text) {
  return SqlValue{OtherValue{std::string(text)}};
}

Outcome<SqlValue> pgDecodeInt(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end == digits.data() || (digits[0] == '-' && digits.size() == 1)) {
    return Failure{"Failed reading: integer"};
  }
  return SqlValue{IntValue{value}};
}

Outcome<SqlValue> pgDecodeDouble(std::string_view text) {
  if (text == "Infinity") return SqlValue{DoubleValue{std::numeric_limits<double>::infinity()}};
  if (text == "-Infinity") return SqlValue{DoubleValue{-std::numeric_limits<double>::infinity()}};
  if (text == "NaN") return SqlValue{DoubleValue{std::numeric_limits<double>::quiet_NaN()}};
  std::string_view number = text;
  if (!number.empty() && number[0] == '+') number.remove_prefix(1);
  double value = 0.0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value,
                                            std::chars_format::general);
  if (error != std::errc() || end == number.data() || !std::isfinite(value)) {
    return Failure{"Failed reading: double"};
  }
  return SqlValue{DoubleValue{value}};
}

Outcome<SqlValue> pgDecodeNumeric(std::string_view text) {
  // The cell model's exact decimal has no NaN or infinity; those travel as doubles.
  if (text == "NaN" || text == "Infinity" || text == "-Infinity") return pgDecodeDouble(text);
  std::optional<Decimal> value = Decimal::fromText(text);
  if (!value) return Failure{"Failed reading: numeric"};
  return SqlValue{NumericValue{std::move(*value)}};
}

Outcome<SqlValue> pgDecodeDate(std::string_view text) {
  PgParseResult<PgCivilDate> date = pgCivilDateParser(text, 0, PgDateCheck::LeapDayByEra);
  if (const auto* f = pgFailed(date)) return failureOf(*f);
  const PgCivilDate& civil = pgParsed(date).value;
  const bool bc = hasEraBc(text, pgParsed(date).position);
  if (!bc && pgDateExists(civil.year, civil.month, civil.day)) {
    return SqlValue{DateValue{civil.year, civil.month, civil.day}};
  }
  Outcome<std::int64_t> day = dayWithEra(civil, bc);
  if (day.isFailure()) return std::move(day).failure();
  return SqlValue{dateOfDay(day.result())};
}

Outcome<SqlValue> pgDecodeTime(std::string_view text) {
  PgParseResult<PgTimeOfDay> time = pgTimeOfDayParser(text, 0);
  if (const auto* f = pgFailed(time)) return failureOf(*f);
  const PgTimeOfDay& t = pgParsed(time).value;
  return SqlValue{TimeValue{t.hours, t.minutes, t.picoseconds}};
}

Outcome<SqlValue> pgDecodeTimeTz(std::string_view text) {
  PgParseResult<PgTimeOfDay> time = pgTimeOfDayParser(text, 0);
  if (const auto* f = pgFailed(time)) return failureOf(*f);
  // Offsets with seconds (historic local mean times) are read whole.
  PgParseResult<PgZoneOffset> offset = pgUtcOffsetParser(text, pgParsed(time).position);
  if (const auto* f = pgFailed(offset)) return failureOf(*f);
  const PgUtcTime utc = applyUtcOffset(0, pgParsed(time).value, pgParsed(offset).value);
  return SqlValue{timeOfPicos(utc.picosSinceMidnight)};
}

Outcome<SqlValue> pgDecodeTimestamp(std::string_view text) {
  PgParseResult<LocalParts> local = parseLocalParts(text);
  if (const auto* f = pgFailed(local)) return failureOf(*f);
  const LocalParts& parts = pgParsed(local).value;
  return timestampOf(parts.date, hasEraBc(text, parts.position), parts.time, PgZoneOffset{});
}

Outcome<SqlValue> pgDecodeTimestampTz(std::string_view text) {
  PgParseResult<LocalParts> local = parseLocalParts(text);
  if (const auto* f = pgFailed(local)) return failureOf(*f);
  const LocalParts& parts = pgParsed(local).value;
  PgParseResult<PgZoneOffset> offset = pgUtcOffsetParser(text, parts.position);
  if (const auto* f = pgFailed(offset)) return failureOf(*f);
  return timestampOf(parts.date, hasEraBc(text, pgParsed(offset).position), parts.time,
                     pgParsed(offset).value);
}

PgColumn pgTypeByOid(Oid oid) {
  switch (oid) {
    case 16:
      return {{}, ColumnType::BoolType, pgDecodeBool};
    case 17:
      return {{}, ColumnType::BinaryType, pgDecodeBinary};
    case 20:
    case 21:
    case 23:
      return {{}, ColumnType::IntType, pgDecodeInt};
    // name (19): the identifiers information_schema reports on current servers.
    case 19:
    case 25:
    case 1043:
      return {{}, ColumnType::TextType, pgDecodeText};
    case 700:
    case 701:
      return {{}, ColumnType::DoubleType, pgDecodeDouble};
    case 1082:
      return {{}, ColumnType::DateType, pgDecodeDate};
    case 1083:
      return {{}, ColumnType::TimeType, pgDecodeTime};
    case 1114:
      return {{}, ColumnType::TimestampType, pgDecodeTimestamp};
    case 1184:
      return {{}, ColumnType::TimestampType, pgDecodeTimestampTz};
    case 1266:
      return {{}, ColumnType::TimeType, pgDecodeTimeTz};
    case 1700:
      return {{}, ColumnType::NumericType, pgDecodeNumeric};
    default:
      return {{}, ColumnType::OtherType, pgDecodeOther};
  }
}

std::vector<PgColumn> describePgColumns(const PGresult* result) {
  const int count = PQnfields(result);
  std::vector<PgColumn> columns;
  columns.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    PgColumn column = pgTypeByOid(PQftype(result, i));
    const char* name = PQfname(result, i);
    column.name = name ? support::lossyUtf8(name) : "column" + std::to_string(i);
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

Outcome<RowBatch> decodePgRows(const PGresult* result, const std::vector<PgColumn>& columns,
                               int firstRow, int endRow) {
  RowBatch batch;
  batch.reserve(static_cast<std::size_t>(endRow - firstRow));
  const int width = static_cast<int>(columns.size());
  for (int r = firstRow; r < endRow; ++r) {
    Row& row = batch.emplace_back();
    row.reserve(columns.size());
    for (int c = 0; c < width; ++c) {
      // libpq gives a NULL the length 0, so only empty cells need asking whether they are NULL.
      const int length = PQgetlength(result, r, c);
      if (length == 0 && PQgetisnull(result, r, c)) {
        row.emplace_back(NullValue{});
        continue;
      }
      const std::string_view text(PQgetvalue(result, r, c), static_cast<std::size_t>(length));
      Outcome<SqlValue> cell = columns[static_cast<std::size_t>(c)].decode(text);
      if (cell.isFailure()) return std::move(cell).failure();
      row.push_back(std::move(cell).result());
    }
  }
  return batch;
}

}  // namespace lumra::sql

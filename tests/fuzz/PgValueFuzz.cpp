// The decoders of PostgreSQL's text values (the server's bytes for one cell) and the date and
// time parsers under them. The first byte chooses the column type; the rest is the cell's text.
// A decoder either fails with a text and leaves the row alone or appends one value whose display
// does not fail; a parser never reads past the text and gives instants within their day.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzCheck.hpp"
#include "Sql/Postgres/PgDateTimeParse.hpp"
#include "Sql/Postgres/PgDecode.hpp"

namespace {

using lumra::fuzz::require;
namespace sql = lumra::sql;

// bool, bytea, int8, int2, int4, name, text, varchar, float4, float8, date, time, timestamp,
// timestamptz, timetz, numeric, and json for the types sent as they are.
constexpr std::array<Oid, 17> kOids{16,  17,   20,   21,   23,   19,   25,   1043, 700,
                                    701, 1082, 1083, 1114, 1184, 1266, 1700, 114};

template <class T>
void checkPosition(const sql::PgParseResult<T>& result, std::string_view text) {
  if (const sql::PgParseFailure* failure = sql::pgFailed(result)) {
    require(failure->position <= text.size(), "a failure past the end of the text");
    (void)failure->text();
  } else {
    require(sql::pgParsed(result).position <= text.size(), "a parser read past the text");
  }
}

void checkParsers(std::string_view text) {
  checkPosition(sql::pgTimeOfDayParser(text), text);
  checkPosition(sql::pgDateParser(text), text);
  checkPosition(sql::pgCivilDateParser(text, 0, sql::PgDateCheck::LeapDayByEra), text);
  checkPosition(sql::pgLocalTimestampParser(text), text);
  checkPosition(sql::pgTimeZoneOffsetParser(text), text);
  checkPosition(sql::pgUtcOffsetParser(text), text);
  const auto instant = sql::pgTimestampParser(text);
  checkPosition(instant, text);
  if (!sql::pgFailed(instant)) {
    const std::int64_t picos = sql::pgParsed(instant).value.picosSinceMidnight;
    require(picos >= 0 && picos < sql::kPgPicosPerDay, "an instant outside its day");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = lumra::fuzz::inputText(data + 1, size - 1);
  const sql::PgColumn column = sql::pgTypeByOid(kOids[data[0] % kOids.size()]);
  // The date order comes from the same byte, so every order meets every type's decoder.
  sql::PgCellReading reading;
  reading.order = static_cast<sql::PgDateOrder>((data[0] / kOids.size()) % 3);
  sql::Row row;
  if (column.decode(text, reading, row)) {
    require(row.empty(), "a failed decoder that left a value");
  } else {
    require(row.size() == 1, "a decoder that did not append one value");
    (void)sql::showRow(row);
  }
  checkParsers(text);
  return 0;
}

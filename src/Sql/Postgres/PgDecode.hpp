#pragma once
// The column descriptions and cell decoding of PostgreSQL results in libpq's text format: the
// column's type OID chooses a column type and a decoder, and each non-null cell's text is decoded
// whole into a SqlValue, read as the session writes it (PgCellReading): its texts in its client
// encoding, its dates and timestamps in its date style.
// Threads: all functions are pure over the result they read, but for the reading's notes.
#include <libpq-fe.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Sql/Core/CellValue.hpp"
#include "Sql/Core/ColumnType.hpp"
#include "Sql/Core/QueryContext.hpp"
#include "Sql/Core/RowStream.hpp"
#include "Sql/Postgres/PgClientEncoding.hpp"
#include "Sql/Postgres/PgDateStyle.hpp"
#include "Sql/Postgres/PgZoneRules.hpp"

namespace lumra::sql {

// What the cells of one statement's results are read by (the session's settings as the server
// reported them when the statement was sent), and notes of what the reading has turned on so far,
// so that a setting the statement changes while its rows come can be told to matter or not. The
// pointers borrow; the statement's reading outlives its decoding.
struct PgCellReading {
  PgClientEncoding* encoding = nullptr;  // null: UTF-8
  PgDateOrder order = PgDateOrder::Mdy;
  const PgZoneRules* zone = nullptr;  // null: no rules to read a zone's abbreviation by
  bool readEncoded = false;           // a text that is not ASCII was read in the encoding
  bool readByOrder = false;           // a date whose day and month only the order told apart
  bool readByZone = false;            // a time with time zone read through an abbreviation
};

// Why a cell cannot be read.
enum class PgUnreadable : std::uint8_t {
  NotInEncoding,  // its text is not valid in the session's client encoding
  UnknownForm,    // its text is in no form this reads for its type
  UnknownZone,    // its zone's abbreviation names no time, or two, in the session's time zone
};

// Decodes one cell's complete text and appends its value to row; on failure leaves row as it
// was and says why. (Appending in place spares the row loop a value built, checked and moved
// per cell.)
using PgCellDecoder = std::optional<PgUnreadable> (*)(std::string_view text, PgCellReading& reading,
                                                      Row& row);

struct PgColumn {
  std::string name;
  ColumnType type = ColumnType::OtherType;
  PgCellDecoder decode = nullptr;
};

// The column type and decoder of a type OID; every unlisted OID (arrays, json, uuid, interval,
// char(n), ...) is OtherType with the text as sent (in UTF-8).
PgColumn pgTypeByOid(Oid oid);

// One description per result column; a name that is not valid in the encoding keeps U+FFFD in
// its place.
std::vector<PgColumn> describePgColumns(const PGresult* result, PgCellReading& reading);

QueryHeader pgQueryHeader(const std::vector<PgColumn>& columns);

// The cell that could not be read, and why: nullopt when there was no memory to hold it.
struct PgCellFailure {
  std::size_t column = 0;
  std::optional<PgUnreadable> why;
  std::string_view text;  // the cell's text, as long as the result is held
};

// Appends rows firstRow up to (not including) endRow of the result to batch, or gives the first
// cell that fails; on a failure, batch holds the rows before the failing one.
// Requires: 0 <= firstRow <= endRow <= PQntuples(result).
std::optional<PgCellFailure> appendPgRows(const PGresult* result,
                                          const std::vector<PgColumn>& columns,
                                          PgCellReading& reading, int firstRow, int endRow,
                                          RowBatch& batch);

// The decoders one by one, each with the outcome its PgCellDecoder appends, exposed for their
// table tests. Numeric NaN and the infinities decode to DoubleValue; dates and timestamps with
// the era " BC" decode to the proleptic year 1 - y, and those that no date cell holds
// (dateCellHolds, Sql/Core: beyond year 31099) to a DateTextValue of the server's text at their
// place (a timestamp with zone's in UTC). The server's 'infinity' and '-infinity' dates and
// timestamps decode to the infinite dates (kInfiniteFutureDate, kInfinitePastDate; a timestamp's
// time of day 00:00:00). Dates and timestamps read in every date style (PgDateStyle.hpp), a time
// with time zone's abbreviation through reading.zone. A time, with or without zone, runs to
// 24:00:00 inclusive; a time with zone moves to UTC with the day's carry dropped, but 24:00:00 at
// offset zero stays the end of the day.
using PgDecoded = std::variant<SqlValue, PgUnreadable>;
PgDecoded pgDecodeText(std::string_view text, PgCellReading& reading);
PgDecoded pgDecodeBool(std::string_view text, PgCellReading& reading);
PgDecoded pgDecodeBinary(std::string_view text, PgCellReading& reading);
PgDecoded pgDecodeInt(std::string_view text, PgCellReading& reading);
PgDecoded pgDecodeDouble(std::string_view text, PgCellReading& reading);
PgDecoded pgDecodeNumeric(std::string_view text, PgCellReading& reading);
PgDecoded pgDecodeDate(std::string_view text, PgCellReading& reading);
PgDecoded pgDecodeTime(std::string_view text, PgCellReading& reading);
PgDecoded pgDecodeTimeTz(std::string_view text, PgCellReading& reading);
PgDecoded pgDecodeTimestamp(std::string_view text, PgCellReading& reading);
PgDecoded pgDecodeTimestampTz(std::string_view text, PgCellReading& reading);
PgDecoded pgDecodeOther(std::string_view text, PgCellReading& reading);

}  // namespace lumra::sql

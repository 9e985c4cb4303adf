#pragma once
// The column descriptions and cell decoding of PostgreSQL results in libpq's text format: the
// column's type OID chooses a column type and a decoder, and each non-null cell's text is decoded
// whole into a SqlValue.
// Threads: all functions are pure over the result they read.
#include <libpq-fe.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Sql/Core/CellValue.hpp"
#include "Sql/Core/ColumnType.hpp"
#include "Sql/Core/QueryContext.hpp"
#include "Sql/Core/RowStream.hpp"

namespace lumra::sql {

// Decodes one cell's complete text and appends its value to row; on failure leaves row as it
// was and gives the failure text. (Appending in place spares the row loop a value built, checked
// and moved per cell.)
using PgCellDecoder = std::optional<Failure> (*)(std::string_view text, Row& row);

struct PgColumn {
  std::string name;
  ColumnType type = ColumnType::OtherType;
  PgCellDecoder decode = nullptr;
};

// The column type and decoder of a type OID; every unlisted OID (arrays, json, uuid, interval,
// char(n), ...) is OtherType with the bytes as sent.
PgColumn pgTypeByOid(Oid oid);

// One description per result column; a name that is not valid UTF-8 keeps U+FFFD in its place.
std::vector<PgColumn> describePgColumns(const PGresult* result);

QueryHeader pgQueryHeader(const std::vector<PgColumn>& columns);

// Appends rows firstRow up to (not including) endRow of the result to batch, or gives the first
// cell's failure text; on a failure, batch holds the rows before the failing one.
// Requires: 0 <= firstRow <= endRow <= PQntuples(result).
std::optional<Failure> appendPgRows(const PGresult* result, const std::vector<PgColumn>& columns,
                                    int firstRow, int endRow, RowBatch& batch);

// The decoders one by one, each with the outcome its PgCellDecoder appends, exposed for their
// table tests. Numeric NaN and the infinities decode to
// DoubleValue; dates and timestamps with the era " BC" decode to the proleptic year 1 - y, and
// those that no date cell holds (dateCellHolds, Sql/Core: beyond year 31099) to a DateTextValue
// of the server's text at their place (a timestamp with zone's in UTC). The
// server's 'infinity' and '-infinity' dates and timestamps decode to the infinite dates
// (kInfiniteFutureDate, kInfinitePastDate; a timestamp's time of day 00:00:00). A time, with or
// without zone, runs to 24:00:00 inclusive; a time with zone moves to UTC with the day's carry
// dropped, but 24:00:00 at offset zero stays the end of the day.
Outcome<SqlValue> pgDecodeText(std::string_view text);
Outcome<SqlValue> pgDecodeBool(std::string_view text);
Outcome<SqlValue> pgDecodeBinary(std::string_view text);
Outcome<SqlValue> pgDecodeInt(std::string_view text);
Outcome<SqlValue> pgDecodeDouble(std::string_view text);
Outcome<SqlValue> pgDecodeNumeric(std::string_view text);
Outcome<SqlValue> pgDecodeDate(std::string_view text);
Outcome<SqlValue> pgDecodeTime(std::string_view text);
Outcome<SqlValue> pgDecodeTimeTz(std::string_view text);
Outcome<SqlValue> pgDecodeTimestamp(std::string_view text);
Outcome<SqlValue> pgDecodeTimestampTz(std::string_view text);
Outcome<SqlValue> pgDecodeOther(std::string_view text);

}  // namespace lumra::sql

#pragma once
// Conversion of result rows between cell values (entity::Field) and stored SQLite cells, by the
// columns' kinds: TextT <-> TEXT; NumberT <-> REAL (read also from an INTEGER, the form a whole
// number takes in a column without affinity); DateT <-> a BLOB: a DateF's key
// (entity::dateKeyOf), a DateTextF's stored form (its key, then its text), so that a column's
// blobs sort bytewise in the order of its dates. A DateT INTEGER, the microseconds since 1970 of
// a DateF (utcTimeToMicros), is the form of files written before date keys, and still reads.
// NullF <-> NULL in any column. Nothing is converted loosely: a row of the wrong length or a
// cell of the wrong kind is an error text, returned as a value.
// Threads: pure functions.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Cache/SqlValue.hpp"
#include "Entity/Types/Column.hpp"
#include "Entity/Types/Field.hpp"
#include "Support/Outcome.hpp"

namespace lumra::cache {

// One result row: one cell per column, in column order.
using CacheRow = std::vector<entity::Field>;

// Whole microseconds since 1970-01-01 UTC in POSIX time, truncated toward zero; an instant inside
// a leap second counts as the first instant of the next day. The infinite instants
// (support::kInfiniteFuture, kInfinitePast) are the ends of the count, INT64_MAX and INT64_MIN,
// which sort after (before) every date.
std::int64_t utcTimeToMicros(entity::UtcTime time) noexcept;
// The instant exactly micros microseconds after the epoch; a count beyond the ticks' reach (the
// ends of the count among them) is the infinite instant on its side.
entity::UtcTime microsToUTCTime(std::int64_t micros) noexcept;

// The bytes a date column stores for a cell: a DateF's key (written over scratch), a DateTextF's
// stored form; nullopt for any other cell. Valid while cell and scratch are unchanged.
std::optional<std::string_view> dateCellBytes(const entity::Field& cell, std::string& scratch);

// "SQLInteger (-1)", "SQLText \"a\"", "SQLNull", ... at argument precedence 11 when nested.
std::string showsPrecSqlValue(int precedence, const SQLValue& value);

// Failure texts: "Arity mismatch in SQLite Table: " + columns + " " + cells, or
// "Field (" + name + "=" + cell + ") in Row doesn't match schema: " + kind.
support::Outcome<SQLValue> encodeCacheField(const entity::Column& column,
                                            const entity::Field& cell);
support::Outcome<SqlRow> encodeCacheRow(std::span<const entity::Column> columns,
                                        std::span<const entity::Field> row);
// Appends the encoded row to out (cleared first), so a store reuses one buffer for every row.
std::optional<support::Failure> encodeCacheRowInto(std::span<const entity::Column> columns,
                                                   std::span<const entity::Field> row, SqlRow& out);

// Why columns cannot read a result stored with columns of the stored kinds (nothing when they
// fit): "the schema has 7 columns, the result 6", or "column 2 (\"x\") is number in the
// schema, text in the result". Names are not compared: a result's file keeps none, and a client
// may label its columns as it likes. The text shows no cell of the result.
std::optional<std::string> schemaMismatch(std::span<const entity::Column> given,
                                          std::span<const entity::ColumnKind> stored);

// Failure texts: the arity text as above, or
// "Field (" + name + "=" + value + ") in SQLite Database doesn't match the schema: " + kind.
support::Outcome<entity::Field> decodeCacheField(const entity::Column& column,
                                                 const SQLValue& value);
support::Outcome<CacheRow> decodeCacheRow(std::span<const entity::Column> columns,
                                          std::span<const SQLValue> values);
// The same, taking over the values' texts rather than copying them.
support::Outcome<CacheRow> decodeCacheRow(std::span<const entity::Column> columns, SqlRow&& values);

}  // namespace lumra::cache

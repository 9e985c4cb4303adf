#pragma once
// The SQL text of every statement the result cache runs on a result's table `cache`: the table
// definition, the row insert, the sort index and the sorted, null-ordered page select.
//
// Statements are assembled from constant fragments by pieces that append text to a builder.
// Only spaceSeparated and commaSeparated put anything between pieces; nothing else adds a
// character of its own. Every text is ASCII, numbers are written in decimal, and no column name
// or value of a result ever enters a statement, so a page request cannot change what SQL does.
// Threads: pure functions; any thread may build statements at any time.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Cache/CacheQuery.hpp"
#include "Entity/Types/Column.hpp"
#include "Support/Outcome.hpp"

namespace lumra::cache {

// The fixed statements, used whole.
inline constexpr std::string_view kSelectAllSql = "SELECT * FROM cache;";
inline constexpr std::string_view kBeginSql = "BEGIN;";
inline constexpr std::string_view kCommitSql = "COMMIT;";
inline constexpr std::string_view kBeginExclusiveSql = "BEGIN EXCLUSIVE;";
// Run by the store before it creates the table; changes no stored row.
inline constexpr std::string_view kNoSyncSql = "PRAGMA synchronous=OFF;";
inline constexpr std::string_view kMemoryJournalSql = "PRAGMA journal_mode=MEMORY;";
// Run by the store once every row is stored.
inline constexpr std::string_view kWalJournalSql = "PRAGMA journal_mode=WAL;";
// Run by a reader that may write (a sort index) when it opens the file: with a write-ahead log,
// a commit is not synced, and what is in the log is copied into the file, and synced, when the
// last connection closes, not at the commit.
inline constexpr std::string_view kReaderSettingsSql =
    "PRAGMA synchronous=NORMAL;PRAGMA wal_autocheckpoint=0;";

// Something that appends its own characters, and nothing else, to a statement under
// construction.
using Piece = std::function<void(std::string&)>;

// Appends text unchanged.
Piece fragment(std::string text);
// The pieces one directly after the other.
Piece concatenated(std::vector<Piece> pieces);
// The pieces with "," between each two consecutive ones; nothing for an empty list.
Piece commaSeparated(std::vector<Piece> pieces);
// first, then for each further piece one space and the piece; the space is written whatever the
// pieces append.
Piece spaceSeparated(Piece first, std::vector<Piece> rest);
// "ASC" or "DESC".
Piece sortOrderSql(SortOrder order);
// Base 10, "-" when negative, no leading zeros.
Piece decimalText(std::int64_t value);
// Everything the piece appends to an empty builder.
std::string statementText(const Piece& piece);

// "c" followed by the column number ("c1", "c12").
Piece cacheColumnName(std::int64_t columnNumber);
// The column name, "_index_" and the direction keyword ("c3_index_ASC").
Piece sortIndexName(std::int64_t columnNumber, SortOrder order);

// "CREATE TABLE cache (c1 TEXT,c2 NUMBER BLOB,c3 DATE BLOB);" by the columns' kinds (TextT,
// NumberT, DateT); names are not read. Number and date columns have no affinity, so SQLite keeps
// their cells as the codec binds them (Cache/CacheRowCodec.hpp); files of an earlier version
// declare them REAL and INTEGER. For no columns "CREATE TABLE cache ();", which SQLite refuses.
std::string createTableSql(std::span<const entity::Column> columns);
// The kind whose column createTableSql declares with this type ("TEXT", "NUMBER BLOB",
// "DATE BLOB"), or an earlier version did ("REAL", "INTEGER"); nothing for any other type.
std::optional<entity::ColumnKind> columnKindOfDeclaredType(std::string_view declaredType);
// "PRAGMA table_info(cache);": one row per column of the table, its declared type third.
inline constexpr std::string_view kTableColumnsSql = "PRAGMA table_info(cache);";
// "INSERT INTO cache VALUES (?1,?2,...);" with one numbered parameter per column.
std::string insertRowSql(std::size_t columnCount);
// The same for rows rows at once, numbered on from row to row:
// "INSERT INTO cache VALUES (?1,?2),(?3,?4);" for two columns and two rows.
std::string insertRowsSql(std::size_t columnCount, std::size_t rows);
// "CREATE INDEX IF NOT EXISTS c1_index_ASC ON cache ( c1 COLLATE NOCASE ASC );". Checks nothing.
std::string createIndexSql(std::int64_t columnNumber, SortOrder order);

// "SELECT 1 FROM cache INDEXED BY c1_index_ASC": prepares only while that index exists.
std::string sortIndexProbeSql(std::int64_t columnNumber, SortOrder order);

// The failure "Invalid column number :" + n when n is not within 1 to columnCount.
std::optional<support::Failure> checkColumnNumber(std::size_t columnCount,
                                                  std::int64_t columnNumber);

// The SELECT of one page: the rows with a value in the sort column by value (NOCASE) then by
// rowid, and the rows without one by rowid, in the request's direction, the null rows first or
// last, then LIMIT and OFFSET as given (negative values included). No semicolon.
// Fails with checkColumnNumber's message for a column the result does not have; RowID never
// fails.
support::Outcome<std::string> pageQuerySql(std::size_t columnCount, const CacheQuery& query);

// The same page read without a sort index, for a page near the start of its order: one scan of
// the table that keeps the rowids of only the first offset + limit rows of the order (SQLite's
// sorter for an ORDER BY with a LIMIT), ordered as pageQuerySql orders them: the null rows first
// or last by rowid, the others by value (NOCASE) then by rowid, in the request's direction; then
// the page's rows by their rowids, in that order. No semicolon.
// A page by RowID is pageQuerySql's; fails as pageQuerySql does.
support::Outcome<std::string> topPageQuerySql(std::size_t columnCount, const CacheQuery& query);

}  // namespace lumra::cache

/*
 * Builds the cache's SQL from closures: the small functions return a Piece that owns its text or
 * its sub-pieces, and nothing is written until statementText runs the outermost one on an empty
 * string. The table, insert, index and page builders nest these same combinators. Columns are
 * named by position from 1, the numbering that the table, its indexes and the page queries must
 * share. The two page builders check a requested column first and return the failure in place of a
 * statement; the index builders take the number as given.
 */
#include "Cache/CacheSql.hpp"

#include <utility>

namespace lumra::cache {

Piece fragment(std::string text) {
  // The closure owns its string, so a Piece can be copied, stored and run after the caller's text
  // is gone.
  return [text = std::move(text)](std::string& out) { out += text; };
}

Piece concatenated(std::vector<Piece> pieces) {
  return [pieces = std::move(pieces)](std::string& out) {
    for (const Piece& piece : pieces) piece(out);
  };
}

Piece commaSeparated(std::vector<Piece> pieces) {
  return [pieces = std::move(pieces)](std::string& out) {
    bool first = true;
    for (const Piece& piece : pieces) {
      // The comma goes before each piece but the first, so no trailing one has to be taken off.
      if (!first) out += ',';
      first = false;
      piece(out);
    }
  };
}

Piece spaceSeparated(Piece first, std::vector<Piece> rest) {
  return [first = std::move(first), rest = std::move(rest)](std::string& out) {
    // With an empty rest this is all that is written, without a trailing space.
    first(out);
    for (const Piece& piece : rest) {
      out += ' ';
      piece(out);
    }
  };
}

Piece sortOrderSql(SortOrder order) {
  return fragment(order == SortOrder::SortAsc ? "ASC" : "DESC");
}

Piece decimalText(std::int64_t value) { return fragment(std::to_string(value)); }

std::string statementText(const Piece& piece) {
  std::string text;
  piece(text);
  return text;
}

Piece cacheColumnName(std::int64_t columnNumber) {
  return concatenated({fragment("c"), decimalText(columnNumber)});
}

Piece sortIndexName(std::int64_t columnNumber, SortOrder order) {
  // The direction is part of the name, so both indexes of one column can exist side by side.
  // Creation and probe both take the name from here, which keeps them on the same index.
  return concatenated({cacheColumnName(columnNumber), fragment("_index_"), sortOrderSql(order)});
}

namespace {

// The type createTableSql declares for a kind's columns, and by which a reader knows the kind.
// Number and date columns have no affinity (a declared type that holds "BLOB" and no "INT"):
// SQLite keeps each cell as the codec binds it. A REAL column would store negative zero as the
// integer 0, dropping its sign. The names keep the kinds apart, so that a reader can check a
// schema against them.
const char* declaredTypeOf(entity::ColumnKind kind) {
  switch (kind) {
    case entity::ColumnKind::TextT:
      return "TEXT";
    case entity::ColumnKind::NumberT:
      return "NUMBER BLOB";
    case entity::ColumnKind::DateT:
      return "DATE BLOB";
  }
  // Reached only by a kind the switch does not name.
  return "TEXT";
}

}  // namespace

std::string createTableSql(std::span<const entity::Column> columns) {
  std::vector<Piece> definitions;
  definitions.reserve(columns.size());
  // Incremented before use, so the first column is c1, the lowest number checkColumnNumber
  // accepts.
  std::int64_t number = 0;
  for (const entity::Column& column : columns) {
    definitions.push_back(
        spaceSeparated(cacheColumnName(++number), {fragment(declaredTypeOf(column.type))}));
  }
  return statementText(concatenated(
      {fragment("CREATE TABLE cache ("), commaSeparated(std::move(definitions)), fragment(");")}));
}

// Compares with declaredTypeOf's own texts, so writing and reading a schema cannot drift apart.
// The match is exact, case included: "text" gives nothing. A new kind has to be added to the list
// here as well as to the switch.
std::optional<entity::ColumnKind> columnKindOfDeclaredType(std::string_view declaredType) {
  for (const entity::ColumnKind kind :
       {entity::ColumnKind::TextT, entity::ColumnKind::NumberT, entity::ColumnKind::DateT}) {
    if (declaredType == declaredTypeOf(kind)) return kind;
  }
  // An earlier version's types.
  if (declaredType == "REAL") return entity::ColumnKind::NumberT;
  if (declaredType == "INTEGER") return entity::ColumnKind::DateT;
  return std::nullopt;
}

std::string insertRowSql(std::size_t columnCount) { return insertRowsSql(columnCount, 1); }

std::string insertRowsSql(std::size_t columnCount, std::size_t rows) {
  std::vector<Piece> tuples;
  tuples.reserve(rows);
  // Lives outside the row loop so that numbers run on: with three columns the second row gets ?4
  // to ?6. Counting from zero, a cell's parameter is row * columnCount + column + 1. Both counts
  // must be at least 1, as SQLite refuses an empty VALUES list or tuple.
  std::int64_t position = 0;
  for (std::size_t row = 0; row < rows; ++row) {
    std::vector<Piece> placeholders;
    placeholders.reserve(columnCount);
    for (std::size_t column = 0; column < columnCount; ++column) {
      placeholders.push_back(concatenated({fragment("?"), decimalText(++position)}));
    }
    tuples.push_back(
        concatenated({fragment("("), commaSeparated(std::move(placeholders)), fragment(")")}));
  }
  return statementText(concatenated(
      {fragment("INSERT INTO cache VALUES "), commaSeparated(std::move(tuples)), fragment(";")}));
}

// The collation has to stay the one pageQuerySql orders by, since SQLite takes an order from an
// index only when their collations agree.
std::string createIndexSql(std::int64_t columnNumber, SortOrder order) {
  return statementText(spaceSeparated(
      fragment("CREATE INDEX IF NOT EXISTS"),
      {sortIndexName(columnNumber, order), fragment("ON cache ("), cacheColumnName(columnNumber),
       fragment("COLLATE NOCASE"), sortOrderSql(order), fragment(");")}));
}

std::string sortIndexProbeSql(std::int64_t columnNumber, SortOrder order) {
  // INDEXED BY is a demand and not a hint: SQLite reports an error when it cannot use the index,
  // so preparing the statement is enough to learn the answer.
  return statementText(spaceSeparated(fragment("SELECT 1 FROM cache INDEXED BY"),
                                      {sortIndexName(columnNumber, order)}));
}

std::optional<support::Failure> checkColumnNumber(std::size_t columnCount,
                                                  std::int64_t columnNumber) {
  // The cast is reached only by positive numbers, so it changes no value. For three columns 1 to 3
  // pass, while 0, -1 and 4 fail; for no columns every number fails.
  if (columnNumber >= 1 && static_cast<std::uint64_t>(columnNumber) <= columnCount) {
    return std::nullopt;
  }
  return support::Failure{"Invalid column number :" + std::to_string(columnNumber)};
}

support::Outcome<std::string> pageQuerySql(std::size_t columnCount, const CacheQuery& query) {
  // Stays rowid unless a column is asked for. A rowid is never null, so the half without values is
  // then empty and the null order has no effect.
  Piece key = fragment("rowid");
  if (const auto* column = std::get_if<ColNum>(&query.querySortColumn)) {
    if (auto failure = checkColumnNumber(columnCount, column->number)) return *failure;
    key = cacheColumnName(column->number);
  }
  const SortOrder order = query.querySortOrder;
  // The rowid settles ties between equal values; without it, rows that tie across a page's edge
  // could show up on two pages or on none.
  Piece withValue = spaceSeparated(
      fragment("SELECT * FROM cache"),
      {fragment("WHERE"), key, fragment("IS NOT NULL"), fragment("ORDER BY"), key,
       fragment("COLLATE NOCASE"), sortOrderSql(order), fragment(",rowid"), sortOrderSql(order)});
  Piece withoutValue = spaceSeparated(fragment("SELECT * FROM cache"),
                                      {fragment("WHERE"), key, fragment("IS NULL"),
                                       fragment("ORDER BY rowid"), sortOrderSql(order)});
  const bool nullsFirst = query.queryNullOrder == NullOrder::NullsFirst;
  Piece first = nullsFirst ? withoutValue : withValue;
  Piece second = nullsFirst ? withValue : withoutValue;
  // Each half is wrapped in a SELECT of its own because SQLite allows no ORDER BY directly before
  // UNION ALL. LIMIT and OFFSET count over both halves: with 8 null rows first, limit 10 and
  // offset 5 give the last 3 null rows and then 7 with a value.
  return statementText(spaceSeparated(
      fragment("SELECT * FROM ("),
      {std::move(first), fragment(")"), fragment("UNION ALL"), fragment("SELECT * FROM ("),
       std::move(second), fragment(")"), fragment("LIMIT"), decimalText(query.queryLimit),
       fragment("OFFSET"), decimalText(query.queryOffset)}));
}

support::Outcome<std::string> topPageQuerySql(std::size_t columnCount, const CacheQuery& query) {
  const auto* column = std::get_if<ColNum>(&query.querySortColumn);
  if (column == nullptr) return pageQuerySql(columnCount, query);
  if (auto failure = checkColumnNumber(columnCount, column->number)) return *failure;
  // For column 2 descending with null rows last, the inner order is c2 IS NULL ascending, c2
  // descending, rowid descending. Null rows tie on the second term, so the rowid alone orders
  // them, as in pageQuerySql's half without values.
  const Piece key = cacheColumnName(column->number);
  const SortOrder order = query.querySortOrder;
  // The rows without a value go first when their key, 1, sorts descending.
  const SortOrder nulls =
      query.queryNullOrder == NullOrder::NullsFirst ? SortOrder::SortDesc : SortOrder::SortAsc;
  // The scan sorts only the rowids of the rows it keeps; the rows are then read by rowid, in that
  // order (the left side of a CROSS JOIN is always SQLite's outer loop).
  Piece top =
      spaceSeparated(fragment("SELECT rowid AS r FROM cache ORDER BY"),
                     {key, fragment("IS NULL"), concatenated({sortOrderSql(nulls), fragment(",")}),
                      key, fragment("COLLATE NOCASE"), sortOrderSql(order), fragment(",rowid"),
                      sortOrderSql(order), fragment("LIMIT"), decimalText(query.queryLimit),
                      fragment("OFFSET"), decimalText(query.queryOffset)});
  // The limit is applied inside the subquery, so only the page's rows are read in full. Selecting
  // cache.* keeps r out of the result, whose columns are then those of pageQuerySql.
  return statementText(spaceSeparated(
      fragment("SELECT cache.* FROM ("),
      {std::move(top), fragment(") AS top CROSS JOIN cache ON cache.rowid = top.r")}));
}

}  // namespace lumra::cache

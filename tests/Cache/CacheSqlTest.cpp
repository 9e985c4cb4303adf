/*
 * Pins the exact text of the SQL built for the cache table: its creation, inserts, sort indexes
 * and the queries that read one page. Whole strings are compared, odd spaces and semicolons
 * included, so even a harmless rewording in a builder shows up here. No database is opened, which
 * means these tests say nothing about how SQLite runs the statements. Columns appear by their
 * position counted from 1, and a page query for a position outside the table is a failure instead
 * of a statement.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "Cache/CacheSql.hpp"

namespace lumra::cache {
namespace {

// Folds both outcomes into one string, so that a table of cases can hold queries and refusals side
// by side; the FAIL prefix keeps a message from passing for a query.
std::string pageText(std::size_t columns, const CacheQuery& query) {
  auto result = pageQuerySql(columns, query);
  if (result.isFailure()) return "FAIL " + result.failure().message;
  return result.result();
}

TEST(CacheSqlTest, JoinsFollowOnlyTheirOwnSeparators) {
  EXPECT_EQ(statementText(spaceSeparated(fragment("a"), {})), "a");
  // An empty fragment still gets its separator: a, a space, nothing, a space and b make two spaces
  // in a row.
  EXPECT_EQ(statementText(spaceSeparated(fragment("a"), {fragment(""), fragment("b")})), "a  b");
  EXPECT_EQ(statementText(concatenated({fragment("("), commaSeparated({}), fragment(")")})), "()");
  EXPECT_EQ(statementText(commaSeparated({fragment("x")})), "x");
  EXPECT_EQ(statementText(commaSeparated({fragment("x"), fragment("y"), fragment("z")})), "x,y,z");
  // The comma belongs to the fragment and the space before it to the join, which is where the "
  // ,rowid" in the page queries comes from.
  EXPECT_EQ(statementText(spaceSeparated(sortOrderSql(SortOrder::SortAsc),
                                         {fragment(",rowid"), sortOrderSql(SortOrder::SortDesc)})),
            "ASC ,rowid DESC");
  EXPECT_EQ(statementText(concatenated({cacheColumnName(3), fragment(" TEXT")})), "c3 TEXT");
  // INT64_MIN has no positive counterpart in 64 bits, so a conversion that negated the value
  // before writing its digits would overflow on it.
  for (auto [value, text] : {std::pair<std::int64_t, const char*>{0, "0"},
                             {10, "10"},
                             {-100, "-100"},
                             {INT64_MIN, "-9223372036854775808"},
                             {INT64_MAX, "9223372036854775807"}}) {
    EXPECT_EQ(statementText(decimalText(value)), text) << value;
  }
  EXPECT_EQ(statementText(cacheColumnName(1)), "c1");
  EXPECT_EQ(statementText(cacheColumnName(10)), "c10");
  EXPECT_EQ(statementText(sortIndexName(3, SortOrder::SortDesc)), "c3_index_DESC");
}

TEST(CacheSqlTest, FixedStatementsKeepTheirSemicolons) {
  EXPECT_EQ(kSelectAllSql, "SELECT * FROM cache;");
  EXPECT_EQ(kBeginSql, "BEGIN;");
  EXPECT_EQ(kCommitSql, "COMMIT;");
}

TEST(CacheSqlTest, TableColumnsAreNumberedAndTypedByKind) {
  using entity::ColumnKind;
  // All columns share one name on purpose: the statement must number them instead, so duplicate
  // names in a result cannot clash and no caller's text reaches the SQL.
  auto table = [](std::vector<ColumnKind> kinds) {
    std::vector<entity::Column> columns;
    for (ColumnKind kind : kinds) columns.push_back({"same name", kind});
    return createTableSql(columns);
  };
  EXPECT_EQ(table({ColumnKind::TextT}), "CREATE TABLE cache (c1 TEXT);");
  // SQLite derives a column's affinity from its declared type. The word BLOB in NUMBER BLOB and
  // DATE BLOB keeps values as they were bound, where NUMBER or DATE alone would give numeric
  // affinity and turn text that looks like a number into one.
  EXPECT_EQ(table({ColumnKind::TextT, ColumnKind::NumberT, ColumnKind::DateT}),
            "CREATE TABLE cache (c1 TEXT,c2 NUMBER BLOB,c3 DATE BLOB);");
  EXPECT_EQ(table({ColumnKind::DateT, ColumnKind::DateT, ColumnKind::TextT, ColumnKind::NumberT}),
            "CREATE TABLE cache (c1 DATE BLOB,c2 DATE BLOB,c3 TEXT,c4 NUMBER BLOB);");
  EXPECT_EQ(table({}), "CREATE TABLE cache ();");
  // Eleven columns take the numbering past one digit; comparing the tail is enough to see that.
  const std::string eleven = table(std::vector<ColumnKind>(11, ColumnKind::TextT));
  EXPECT_NE(eleven.find(",c10 TEXT,c11 TEXT);"), std::string::npos) << eleven;
}

TEST(CacheSqlTest, InsertHasOneNumberedParameterPerColumn) {
  EXPECT_EQ(insertRowSql(0), "INSERT INTO cache VALUES ();");
  EXPECT_EQ(insertRowSql(1), "INSERT INTO cache VALUES (?1);");
  EXPECT_EQ(insertRowSql(2), "INSERT INTO cache VALUES (?1,?2);");
  EXPECT_EQ(insertRowSql(3), "INSERT INTO cache VALUES (?1,?2,?3);");
  EXPECT_EQ(insertRowSql(12), "INSERT INTO cache VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12);");
  // Many rows at once number their parameters on from row to row.
  EXPECT_EQ(insertRowsSql(2, 3), "INSERT INTO cache VALUES (?1,?2),(?3,?4),(?5,?6);");
}

TEST(CacheSqlTest, IndexStatementHasSpacesInsideItsParentheses) {
  // IF NOT EXISTS goes by the name alone, so the name carries both column and direction to keep
  // the two sort orders of a column apart. The NOCASE collation has to agree with the ORDER BY of
  // the page queries, or SQLite could not use the index for their order.
  EXPECT_EQ(createIndexSql(1, SortOrder::SortAsc),
            "CREATE INDEX IF NOT EXISTS c1_index_ASC ON cache ( c1 COLLATE NOCASE ASC );");
  EXPECT_EQ(createIndexSql(12, SortOrder::SortDesc),
            "CREATE INDEX IF NOT EXISTS c12_index_DESC ON cache ( c12 COLLATE NOCASE DESC );");
  EXPECT_EQ(createIndexSql(3, SortOrder::SortDesc),
            "CREATE INDEX IF NOT EXISTS c3_index_DESC ON cache ( c3 COLLATE NOCASE DESC );");
  // INDEXED BY makes SQLite refuse to prepare the statement when the named index does not exist,
  // so preparing it already answers whether the index is there.
  EXPECT_EQ(sortIndexProbeSql(3, SortOrder::SortDesc),
            "SELECT 1 FROM cache INDEXED BY c3_index_DESC");
}

// A page is two subqueries under UNION ALL, one for the rows with a value and one for the nulls,
// and the null order decides which comes first. Each is wrapped in its own SELECT because SQLite
// allows no ORDER BY directly inside a member of a compound. Ties go by rowid in the page's
// direction, and LIMIT and OFFSET count over both halves together.
TEST(CacheSqlTest, PageQueryTexts) {
  using enum SortOrder;
  using enum NullOrder;
  // columns is the upper bound for a ColNum: with 5 columns, 5 is accepted while 0, 6 and -1 are
  // refused. RowID depends on no column and works even with 0.
  struct Case {
    std::size_t columns;
    CacheQuery query;
    const char* text;
  };
  // Limit and offset are written as given, negatives included; SQLite reads a negative limit as no
  // limit and a negative offset as 0. In the mirrored case the offset is 10 - 3 - 0 = 7: the last
  // three rows in ascending order are the first three in descending order, back to front.
  const Case cases[] = {
      {5,
       {RowID{}, SortAsc, NullsLast, 100, 0},
       "SELECT * FROM ( SELECT * FROM cache WHERE rowid IS NOT NULL ORDER BY rowid COLLATE NOCASE "
       "ASC ,rowid ASC ) UNION ALL SELECT * FROM ( SELECT * FROM cache WHERE rowid IS NULL ORDER "
       "BY rowid ASC ) LIMIT 100 OFFSET 0"},
      {5,
       {RowID{}, SortAsc, NullsFirst, 100, 0},
       "SELECT * FROM ( SELECT * FROM cache WHERE rowid IS NULL ORDER BY rowid ASC ) UNION ALL "
       "SELECT * FROM ( SELECT * FROM cache WHERE rowid IS NOT NULL ORDER BY rowid COLLATE NOCASE "
       "ASC ,rowid ASC ) LIMIT 100 OFFSET 0"},
      {5,
       {ColNum{2}, SortDesc, NullsLast, 100, 0},
       "SELECT * FROM ( SELECT * FROM cache WHERE c2 IS NOT NULL ORDER BY c2 COLLATE NOCASE DESC "
       ",rowid DESC ) UNION ALL SELECT * FROM ( SELECT * FROM cache WHERE c2 IS NULL ORDER BY "
       "rowid DESC ) LIMIT 100 OFFSET 0"},
      {5,
       {ColNum{3}, SortAsc, NullsFirst, 50, 100},
       "SELECT * FROM ( SELECT * FROM cache WHERE c3 IS NULL ORDER BY rowid ASC ) UNION ALL SELECT "
       "* FROM ( SELECT * FROM cache WHERE c3 IS NOT NULL ORDER BY c3 COLLATE NOCASE ASC ,rowid "
       "ASC ) LIMIT 50 OFFSET 100"},
      {5,
       {RowID{}, SortDesc, NullsFirst, -1, -5},
       "SELECT * FROM ( SELECT * FROM cache WHERE rowid IS NULL ORDER BY rowid DESC ) UNION ALL "
       "SELECT * FROM ( SELECT * FROM cache WHERE rowid IS NOT NULL ORDER BY rowid COLLATE NOCASE "
       "DESC ,rowid DESC ) LIMIT -1 OFFSET -5"},
      {12,
       {ColNum{12}, SortAsc, NullsLast, 20, 40},
       "SELECT * FROM ( SELECT * FROM cache WHERE c12 IS NOT NULL ORDER BY c12 COLLATE NOCASE ASC "
       ",rowid ASC ) UNION ALL SELECT * FROM ( SELECT * FROM cache WHERE c12 IS NULL ORDER BY "
       "rowid ASC ) LIMIT 20 OFFSET 40"},
      // The mirrored window of a descending page (10 rows, limit 3, offset 0).
      {2,
       {ColNum{2}, SortAsc, NullsFirst, 3, 7},
       "SELECT * FROM ( SELECT * FROM cache WHERE c2 IS NULL ORDER BY rowid ASC ) UNION ALL SELECT "
       "* FROM ( SELECT * FROM cache WHERE c2 IS NOT NULL ORDER BY c2 COLLATE NOCASE ASC ,rowid "
       "ASC ) LIMIT 3 OFFSET 7"},
      {0,
       {RowID{}, SortAsc, NullsLast, 1, 0},
       "SELECT * FROM ( SELECT * FROM cache WHERE rowid IS NOT NULL ORDER BY rowid COLLATE NOCASE "
       "ASC ,rowid ASC ) UNION ALL SELECT * FROM ( SELECT * FROM cache WHERE rowid IS NULL ORDER "
       "BY rowid ASC ) LIMIT 1 OFFSET 0"},
      {5,
       {ColNum{5}, SortAsc, NullsLast, 1, 0},
       "SELECT * FROM ( SELECT * FROM cache WHERE c5 IS NOT NULL ORDER BY c5 COLLATE NOCASE ASC "
       ",rowid ASC ) UNION ALL SELECT * FROM ( SELECT * FROM cache WHERE c5 IS NULL ORDER BY "
       "rowid ASC ) LIMIT 1 OFFSET 0"},
      {5, {ColNum{0}, SortAsc, NullsLast, 1, 0}, "FAIL Invalid column number :0"},
      {5, {ColNum{6}, SortDesc, NullsLast, 1, 0}, "FAIL Invalid column number :6"},
      {5, {ColNum{-1}, SortAsc, NullsFirst, 1, 0}, "FAIL Invalid column number :-1"},
      {0, {ColNum{1}, SortAsc, NullsFirst, 1, 0}, "FAIL Invalid column number :1"},
      {5,
       {ColNum{INT64_MIN}, SortAsc, NullsFirst, 1, 0},
       "FAIL Invalid column number :-9223372036854775808"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pageText(c.columns, c.query), c.text) << c.text;
  }
}

TEST(CacheSqlTest, NullOrderOnlySwapsTheSubqueries) {
  const CacheQuery last{ColNum{2}, SortOrder::SortDesc, NullOrder::NullsLast, 10, 5};
  CacheQuery first = last;
  first.queryNullOrder = NullOrder::NullsFirst;
  const std::string withValue =
      "SELECT * FROM cache WHERE c2 IS NOT NULL ORDER BY c2 COLLATE NOCASE DESC ,rowid DESC";
  const std::string withoutValue = "SELECT * FROM cache WHERE c2 IS NULL ORDER BY rowid DESC";
  // The tail closes the parenthesis of whichever half stands second, so both expected texts can be
  // put together from the same three pieces.
  const std::string tail = " ) LIMIT 10 OFFSET 5";
  EXPECT_EQ(pageText(3, last),
            "SELECT * FROM ( " + withValue + " ) UNION ALL SELECT * FROM ( " + withoutValue + tail);
  EXPECT_EQ(pageText(3, first),
            "SELECT * FROM ( " + withoutValue + " ) UNION ALL SELECT * FROM ( " + withValue + tail);
}

// The scan of a page without its index: nulls placed by their key, ties by rowid in the page's
// direction, only the rowids sorted; a page by rowid is the plain page.
TEST(CacheSqlTest, ScannedPageTexts) {
  const auto text = [](std::size_t columns, const CacheQuery& query) {
    support::Outcome<std::string> sql = topPageQuerySql(columns, query);
    return sql.isResult() ? sql.result() : "FAIL " + sql.failure().message;
  };
  // The inner query sorts and cuts the page by rowid, and the join then fetches whole rows for
  // that page alone. CROSS JOIN keeps SQLite from swapping the two tables, so top stays the outer
  // loop and its order carries over.
  EXPECT_EQ(text(3, {ColNum{2}, SortOrder::SortDesc, NullOrder::NullsLast, 100, 0}),
            "SELECT cache.* FROM ( SELECT rowid AS r FROM cache ORDER BY c2 IS NULL ASC, c2 "
            "COLLATE NOCASE DESC ,rowid DESC LIMIT 100 OFFSET 0 ) AS top CROSS JOIN cache ON "
            "cache.rowid = top.r");
  // c3 IS NULL is 1 for a null and 0 for a value, so sorting it DESC puts nulls first and ASC puts
  // them last, whatever the direction of the column itself.
  EXPECT_EQ(text(3, {ColNum{3}, SortOrder::SortAsc, NullOrder::NullsFirst, 50, 200}),
            "SELECT cache.* FROM ( SELECT rowid AS r FROM cache ORDER BY c3 IS NULL DESC, c3 "
            "COLLATE NOCASE ASC ,rowid ASC LIMIT 50 OFFSET 200 ) AS top CROSS JOIN cache ON "
            "cache.rowid = top.r");
  const CacheQuery byRowId{RowID{}, SortOrder::SortDesc, NullOrder::NullsFirst, 10, 5};
  // Compared with the other builder's output instead of a literal, so the two must stay equal when
  // the plain page's text changes.
  EXPECT_EQ(text(3, byRowId), pageText(3, byRowId));
  EXPECT_EQ(text(3, {ColNum{4}, SortOrder::SortAsc, NullOrder::NullsLast, 1, 0}),
            "FAIL Invalid column number :4");
}

}  // namespace
}  // namespace lumra::cache

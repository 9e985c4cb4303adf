/*
 * Compares the preview statement built for a schema path with the exact text expected in each
 * dialect. Names carry quote characters, dots and SQL fragments, to show that they stay inside
 * their quotes, and the BigQuery form is checked for refusing names instead of escaping them.
 */
#include <gtest/gtest.h>

#include "Sql/Schema/PreviewSql.hpp"

namespace lumra::sql {
namespace {

TEST(PreviewSqlTest, QuotesNamesInEachDialectsOwnForm) {
  // One name with every quoting character at once: only the dialect's own closing quote may be
  // doubled, and the dot in the second name must not split it.
  const SchemaPath odd{"my\"s`c]h", "Ta.ble"};
  struct Case {
    PreviewDialect dialect;
    std::string sql;
  };
  for (const Case& c : {
           Case{PreviewDialect::Postgres, R"(select * from "my""s`c]h"."Ta.ble" limit 1000;)"},
           Case{PreviewDialect::MySql, "select * from `my\"s``c]h`.`Ta.ble` limit 1000;"},
           Case{PreviewDialect::SqlServer, R"(select top 1000 * from "my""s`c]h"."Ta.ble")"},
       }) {
    const Outcome<std::string> sql = previewSql(c.dialect, odd);
    ASSERT_TRUE(sql.isResult());
    EXPECT_EQ(sql.result(), c.sql);
  }
}

TEST(PreviewSqlTest, SqlServerKeepsEveryNameInsideItsOwnQuotes) {
  // Each double quote inside a name becomes two, so a name that is just one quote gives four in a
  // row: the outer pair around the doubled one.
  const std::pair<SchemaPath, std::string> cases[] = {
      {{"dbo", "t"}, R"(select top 1000 * from "dbo"."t")"},
      {{"", "t"}, R"(select top 1000 * from ""."t")"},
      {{"a;b", "[x].y"}, R"(select top 1000 * from "a;b"."[x].y")"},
      {{"\"", "t\"\"; drop table t; --"},
       R"(select top 1000 * from """"."t""""; drop table t; --")"},
      {{"s", "\xF0\x9F\x98\x80"}, "select top 1000 * from \"s\".\"\xF0\x9F\x98\x80\""},
  };
  for (const auto& [path, sql] : cases) {
    EXPECT_EQ(previewSql(PreviewDialect::SqlServer, path).result(), sql);
  }
}

TEST(PreviewSqlTest, BigQueryRefusesNamesItCannotQuote) {
  EXPECT_EQ(previewSql(PreviewDialect::BigQuery, {"data", "events"}).result(),
            "select * from [data.events] limit 1000;");
  for (const SchemaPath& path : {SchemaPath{"data", "ev]ents"}, SchemaPath{"da]ta", "events"},
                                 SchemaPath{"data", "ev\nents"}, SchemaPath{"data\x7f", "e"}}) {
    const Outcome<std::string> sql = previewSql(PreviewDialect::BigQuery, path);
    ASSERT_TRUE(sql.isFailure()) << path.spNamespace << "." << path.spPathedName;
    // rfind with position 0 can only match at the start, so this checks the beginning of the
    // message and leaves the rest open.
    EXPECT_EQ(sql.failure().message.rfind("Table names holding \"]\" or control characters", 0),
              0u);
  }
}

}  // namespace
}  // namespace lumra::sql

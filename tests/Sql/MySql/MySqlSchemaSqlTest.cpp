/*
 * Checks the MySQL catalog texts and the mapping of column type names without a server. The texts
 * are compared as strings, by their ends, length and a few fragments, and the mapping runs through
 * a table of names.
 */
#include <gtest/gtest.h>

#include "Sql/MySql/MySqlSchemaSql.hpp"

namespace lumra::sql {
namespace {

TEST(MySqlSchemaSqlTest, TextsAreSentTrimmedWithTheirFirstAndLastLines) {
  EXPECT_EQ(mysqlTablesSql().rfind("-- Take any schema/table pair where\n", 0), 0U);
  EXPECT_TRUE(mysqlTablesSql().ends_with("ORDER BY 1,2\n;"));
  EXPECT_TRUE(mysqlColumnsSql().ends_with("limit 101000\n;"));
  EXPECT_TRUE(mysqlMetadataSql().ends_with("and index_name <> 'PRIMARY';"));
  // The size counts bytes, so an edit to the metadata text that changes its length must change
  // this number too.
  EXPECT_EQ(mysqlMetadataSql().size(), 1004U);
  // The listings stay in the current database by equality: LIKE would treat "_" and "%" in a
  // database name as patterns.
  for (const std::string* text : {&mysqlTablesSql(), &mysqlColumnsSql()}) {
    EXPECT_NE(text->find("table_schema = (SELECT DATABASE())"), std::string::npos);
    EXPECT_EQ(text->find("LIKE"), std::string::npos);
  }
}

// Case counts, as "INT(11)" gives OtherType. Words after a parenthesis do not spoil a match:
// "int(10) unsigned" is IntType, while "bigint unsigned", which has no parenthesis, is OtherType.
TEST(MySqlSchemaSqlTest, ColumnTypeTable) {
  const std::pair<std::string, ColumnType> cases[] = {
      {"int(10) unsigned", ColumnType::IntType},
      {"tinyint(1)", ColumnType::IntType},
      {"decimal(10,2)", ColumnType::DoubleType},
      {"numeric", ColumnType::NumericType},
      {"enum('a','b')", ColumnType::TextType},
      {"datetime(6)", ColumnType::DateType},
      {"timestamp", ColumnType::DateType},
      {"time", ColumnType::TimeType},
      {"year(4)", ColumnType::IntType},
      {"bit(1)", ColumnType::BinaryType},
      {"long varbinary", ColumnType::BinaryType},
      {"longtext", ColumnType::TextType},
      {"bigint unsigned", ColumnType::OtherType},
      {"INT(11)", ColumnType::OtherType},
      {"json", ColumnType::OtherType},
      {"", ColumnType::OtherType},
      {"(int)", ColumnType::OtherType},
  };
  for (const auto& [text, type] : cases) EXPECT_EQ(mysqlColumnType(text), type) << text;
}

}  // namespace
}  // namespace lumra::sql

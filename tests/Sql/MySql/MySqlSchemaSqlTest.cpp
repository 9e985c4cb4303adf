#include <gtest/gtest.h>

#include "Sql/MySql/MySqlSchemaSql.hpp"

namespace lumra::sql {
namespace {

TEST(MySqlSchemaSqlTest, TextsAreSentTrimmedWithTheirFirstAndLastLines) {
  EXPECT_EQ(mysqlTablesSql().rfind("-- Take any schema/table pair where\n", 0), 0U);
  EXPECT_TRUE(mysqlTablesSql().ends_with("ORDER BY 1,2\n;"));
  EXPECT_TRUE(mysqlColumnsSql().ends_with("limit 101000\n;"));
  EXPECT_TRUE(mysqlMetadataSql().ends_with("and index_name <> 'PRIMARY';"));
  EXPECT_EQ(mysqlMetadataSql().size(), 1004U);
  // The listings stay in the current database by equality: LIKE would treat "_" and "%" in a
  // database name as patterns.
  for (const std::string* text : {&mysqlTablesSql(), &mysqlColumnsSql()}) {
    EXPECT_NE(text->find("table_schema = (SELECT DATABASE())"), std::string::npos);
    EXPECT_EQ(text->find("LIKE"), std::string::npos);
  }
}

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

TEST(MySqlSchemaSqlTest, TableAndColumnRowsAreDecodedStrictly) {
  EXPECT_EQ(parseMySqlTableRow({TextValue{"s"}, TextValue{"t"}}).result(), (TableItem{"s", "t"}));
  const Outcome<TableItem> nullName = parseMySqlTableRow({TextValue{"s"}, NullValue{}});
  ASSERT_TRUE(nullName.isFailure());
  EXPECT_EQ(nullName.failure().message,
            "Querying the database's tables list yielded malformed data: [TextValue \"s\","
            "NullValue]");
  EXPECT_TRUE(parseMySqlTableRow({TextValue{"s"}, TextValue{"t"}, TextValue{"u"}}).isFailure());
  EXPECT_EQ(
      parseMySqlColumnRow({TextValue{"s"}, TextValue{"t"}, TextValue{"c"}, TextValue{"int(3)"}})
          .result(),
      (ColumnItem{"s", "t", "c", ColumnType::IntType}));
  const Outcome<ColumnItem> bad =
      parseMySqlColumnRow({TextValue{"s"}, TextValue{"t"}, TextValue{"c"}, NullValue{}});
  ASSERT_TRUE(bad.isFailure());
  EXPECT_EQ(bad.failure().message,
            "Querying the database's column list yielded malformed data[TextValue \"s\","
            "TextValue \"t\",TextValue \"c\",NullValue]");
}

Row metadataRow(std::string tag, SqlValue name, SqlValue refColumn, SqlValue unique) {
  return {TextValue{std::move(tag)},
          TextValue{"s"},
          std::move(name),
          TextValue{"s"},
          TextValue{"t"},
          TextValue{"c"},
          TextValue{"s"},
          TextValue{"r"},
          std::move(refColumn),
          std::move(unique)};
}

TEST(MySqlSchemaSqlTest, MetadataRowsFoldWithAnIntegerTruthValue) {
  Metadata metadata;
  EXPECT_FALSE(
      foldMySqlMetadataRow(metadataRow("PRIMARY", NullValue{}, NullValue{}, IntValue{1}), metadata)
          .isFailure());
  EXPECT_FALSE(foldMySqlMetadataRow(metadataRow("INDEX", TextValue{"i"}, NullValue{}, IntValue{-1}),
                                    metadata)
                   .isFailure());
  EXPECT_FALSE(foldMySqlMetadataRow(
                   metadataRow("FOREIGN", TextValue{"f"}, TextValue{"rc"}, IntValue{0}), metadata)
                   .isFailure());
  EXPECT_EQ(metadata.mPrimaryKeys.at(SchemaPath{"s", "t"}).pkColumnSet, std::set<std::string>{"c"});
  EXPECT_TRUE(metadata.mIndexes.at(SchemaPath{"s", "i"}).iUniqueIdx);
  EXPECT_EQ(metadata.mForeignKeys.at(SchemaPath{"s", "f"}).fkReferencedTable,
            (SchemaPath{"s", "r"}));

  const std::string prefix = "Querying the database for metadata yielded malformed data[";
  Metadata ignored;
  const Outcome<Unit> nullTruth =
      foldMySqlMetadataRow(metadataRow("INDEX", TextValue{"i"}, NullValue{}, NullValue{}), ignored);
  ASSERT_TRUE(nullTruth.isFailure());
  EXPECT_EQ(nullTruth.failure().message.rfind(prefix, 0), 0U);
  EXPECT_TRUE(nullTruth.failure().message.ends_with(",NullValue]"));
  const Outcome<Unit> noRef = foldMySqlMetadataRow(
      metadataRow("FOREIGN", TextValue{"f"}, NullValue{}, IntValue{5}), ignored);
  ASSERT_TRUE(noRef.isFailure());
  EXPECT_TRUE(noRef.failure().message.ends_with(",NullValue,BoolValue True]"))
      << noRef.failure().message;
  Row nine = metadataRow("PRIMARY", NullValue{}, NullValue{}, IntValue{1});
  nine.pop_back();
  EXPECT_TRUE(foldMySqlMetadataRow(nine, ignored).isFailure());
}

TEST(MySqlSchemaSqlTest, PreviewQuotesEachPartApart) {
  EXPECT_EQ(mysqlPreviewSql(SchemaPath{"a`b", "c.d"}), "select * from `a``b`.`c.d` limit 1000;");
  EXPECT_EQ(mysqlPreviewSql(SchemaPath{"", "\xF0\x9F\x98\x80"}),
            "select * from ``.`\xF0\x9F\x98\x80` limit 1000;");
}

}  // namespace
}  // namespace lumra::sql

/*
 * Checks how rows of the schema queries become typed items, and what is reported when a row has
 * the wrong shape. Table, column and metadata rows have their own parsers, and each yields an
 * Outcome that holds either the item or a failure whose message ends with the displayed row. The
 * messages are compared as text, so a change to the way rows are displayed breaks these tests too.
 */
#include <gtest/gtest.h>

#include <utility>

#include "Sql/OdbcDriver/OdbcSchemaRows.hpp"

namespace lumra::sql {
namespace {

// A mapping with one known name is enough to show that the parser passes the type cell through the
// function it is given.
ColumnType typeOfName(std::string_view name) noexcept {
  return name == "int" ? ColumnType::IntType : ColumnType::OtherType;
}

TEST(OdbcSchemaRowsTest, StoredTextsLoseOnlyTheWhiteSpaceAtTheirEnds) {
  // The semicolon and the inner line breaks stay, because trimming stops at the first character
  // from either end that is not white space.
  EXPECT_EQ(trimmedSqlText("SELECT\n  a\n;\n"), "SELECT\n  a\n;");
  EXPECT_EQ(trimmedSqlText(" \t\r\n\v\fx y\n\n"), "x y");
  EXPECT_EQ(trimmedSqlText("\n \n"), "");
}

TEST(OdbcSchemaRowsTest, TableRowsAreTwoTexts) {
  EXPECT_EQ(parseOdbcTableRow({TextValue{"s"}, TextValue{"t"}}).result(), (TableItem{"s", "t"}));
  const std::string prefix = "Querying the database's tables list yielded malformed data: ";
  // A wrong number of cells, a null and a cell of another type are refused alike, and the message
  // shows the row with the cells it came with.
  const std::pair<Row, std::string> rejected[] = {
      {{TextValue{"s"}, NullValue{}}, R"([TextValue "s",NullValue])"},
      {{TextValue{"s"}, TextValue{"t"}, TextValue{"u"}},
       R"([TextValue "s",TextValue "t",TextValue "u"])"},
      {{TextValue{"s"}}, R"([TextValue "s"])"},
      {{TextValue{"s"}, IntValue{-1}}, R"([TextValue "s",IntValue (-1)])"},
      {{}, "[]"},
  };
  for (const auto& [row, shown] : rejected) {
    const Outcome<TableItem> item = parseOdbcTableRow(row);
    ASSERT_TRUE(item.isFailure()) << shown;
    EXPECT_EQ(item.failure().message, prefix + shown);
  }
}

TEST(OdbcSchemaRowsTest, ColumnRowsAreFourTextsWithTheTypeMapped) {
  EXPECT_EQ(parseOdbcColumnRow({TextValue{"s"}, TextValue{"t"}, TextValue{"c"}, TextValue{"int"}},
                               typeOfName)
                .result(),
            (ColumnItem{"s", "t", "c", ColumnType::IntType}));
  // Unlike the table message, this one has no colon or space between its text and the row.
  const Outcome<ColumnItem> nullType =
      parseOdbcColumnRow({TextValue{"s"}, TextValue{"t"}, TextValue{"c"}, NullValue{}}, typeOfName);
  ASSERT_TRUE(nullType.isFailure());
  EXPECT_EQ(nullType.failure().message,
            "Querying the database's column list yielded malformed data[TextValue \"s\","
            "TextValue \"t\",TextValue \"c\",NullValue]");
  EXPECT_TRUE(
      parseOdbcColumnRow({TextValue{"s"}, TextValue{"t"}, TextValue{"c"}}, typeOfName).isFailure());
}

// Ten cells in the order the parser expects: tag, schema and name of the index or key, schema,
// table and column, then the referenced schema, table and column, and last the truth value.
Row metadataRow(std::string tag, SqlValue unique) {
  return {TextValue{std::move(tag)},
          TextValue{"s"},
          TextValue{"i"},
          TextValue{"s"},
          TextValue{"t"},
          TextValue{"c"},
          TextValue{"s"},
          TextValue{"r"},
          TextValue{"rc"},
          std::move(unique)};
}

TEST(OdbcSchemaRowsTest, MetadataRowsTakeTheirTruthValueAsAnInteger) {
  // Any integer other than 0 means unique, negative ones included.
  const std::pair<std::int64_t, bool> truths[] = {{0, false}, {1, true}, {2, true}, {-1, true}};
  for (const auto& [n, unique] : truths) {
    const Outcome<MetadataRow> row = parseOdbcMetadataRow(metadataRow("INDEX", IntValue{n}));
    ASSERT_TRUE(row.isResult()) << n;
    EXPECT_EQ(row.result(), MetadataRow(IndexRow{{"s", "i"}, {{"s", "t"}, "c"}, unique})) << n;
  }
  // The referenced cells are filled for all tags, but just the foreign key carries them into its
  // result.
  EXPECT_EQ(parseOdbcMetadataRow(metadataRow("FOREIGN", IntValue{0})).result(),
            MetadataRow(ForeignKeyRow{{"s", "i"}, {{"s", "t"}, "c"}, {{"s", "r"}, "rc"}}));
  EXPECT_EQ(parseOdbcMetadataRow(metadataRow("PRIMARY", IntValue{1})).result(),
            MetadataRow(PrimaryKeyRow{{{"s", "t"}, "c"}}));
}

TEST(OdbcSchemaRowsTest, MalformedMetadataRowsShowTheRowAsReceivedOrAsParsed) {
  const std::string prefix(kMalformedMetadataText);
  Row nine = metadataRow("INDEX", IntValue{1});
  nine.pop_back();
  Row eleven = metadataRow("INDEX", IntValue{1});
  eleven.push_back(IntValue{1});
  // Nine and eleven cells miss the count of ten on either side. A BoolValue is refused although
  // the parsed row holds a bool, since the adapter takes the truth value as an integer.
  for (const Row& row :
       {nine, eleven, metadataRow("INDEX", NullValue{}), metadataRow("INDEX", TextValue{"1"}),
        metadataRow("INDEX", BoolValue{true})}) {
    const Outcome<MetadataRow> parsed = parseOdbcMetadataRow(row);
    ASSERT_TRUE(parsed.isFailure()) << showRow(row);
    EXPECT_EQ(parsed.failure().message, prefix + showRow(row));
  }
  // A shape the adapter accepts but the row contract does not: the display is of the adapted row.
  const Outcome<MetadataRow> unknownTag = parseOdbcMetadataRow(metadataRow("CHECK", IntValue{7}));
  ASSERT_TRUE(unknownTag.isFailure());
  // Searching backwards from position 0 can match at the start alone, so this tests for a prefix.
  // The integer 7 has already become a truth value, hence "BoolValue True" at the end.
  EXPECT_EQ(unknownTag.failure().message.rfind(prefix + "[TextValue \"CHECK\",", 0), 0U);
  EXPECT_TRUE(unknownTag.failure().message.ends_with(",BoolValue True]"));
}

}  // namespace
}  // namespace lumra::sql

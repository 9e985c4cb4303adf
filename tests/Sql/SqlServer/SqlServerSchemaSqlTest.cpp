/*
 * Drives `sqlServerColumnType` and `nameUnnamedColumns` with tables of inputs and expected
 * results. The first table fixes which type names map to which `ColumnType`, and the second fixes
 * how empty column names are filled in. Each row stands on its own, so rows can be added or moved
 * freely.
 */
#include <gtest/gtest.h>

#include <utility>

#include "Sql/SqlServer/SqlServerSchemaSql.hpp"

namespace lumra::sql {
namespace {

TEST(SqlServerSchemaSqlTest, ColumnTypeTable) {
  using enum ColumnType;
  // A bracketed suffix is ignored, so "decimal(10,2)" maps like a bare name, but otherwise the
  // spelling must match exactly: upper case, a trailing space or a leading bracket gives
  // `OtherType`.
  const std::pair<std::string, ColumnType> cases[] = {
      {"int", IntType},           {"tinyint", IntType},
      {"varchar(max)", TextType}, {"nvarchar", TextType},
      {"xml", TextType},          {"decimal(10,2)", DoubleType},
      {"numeric", NumericType},   {"bit", BinaryType},
      {"image", BinaryType},      {"timestamp", DateType},
      {"date", DateType},         {"datetime", TimeType},
      {"datetime2", TimeType},    {"datetimeoffset(7)", TimeType},
      {"money", OtherType},       {"uniqueidentifier", OtherType},
      {"sysname", OtherType},     {"INT", OtherType},
      {"Int", OtherType},         {"NVARCHAR", OtherType},
      {"Nvarchar", OtherType},    {"int ", OtherType},
      {"(int)", OtherType},       {"", OtherType},
      {"json", OtherType},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(sqlServerColumnType(name), type) << name;
}

QueryHeader headerOf(std::initializer_list<std::string> names) {
  QueryHeader header;
  for (const std::string& name : names) header.push_back({name, ColumnType::IntType});
  return header;
}

TEST(SqlServerSchemaSqlTest, UnnamedColumnsAreNamedByTheirPosition) {
  // Positions count from 1 over all columns, named ones included, so the third column becomes "c3"
  // even though only one before it was unnamed. A single space counts as a name.
  const std::pair<QueryHeader, QueryHeader> cases[] = {
      {headerOf({""}), headerOf({"c1"})},
      {headerOf({"", "n", ""}), headerOf({"c1", "n", "c3"})},
      {headerOf({" ", "c9"}), headerOf({" ", "c9"})},
      // No clash is avoided: the second column takes its position's name all the same.
      {headerOf({"c2", ""}), headerOf({"c2", "c2"})},
      {{}, {}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(nameUnnamedColumns(in), out);
  // `headerOf` gives every column `IntType`, so a different type is needed here to show that
  // renaming keeps it.
  QueryHeader typed{{"", ColumnType::DateType}};
  EXPECT_EQ(nameUnnamedColumns(typed), (QueryHeader{{"c1", ColumnType::DateType}}));
}

}  // namespace
}  // namespace lumra::sql

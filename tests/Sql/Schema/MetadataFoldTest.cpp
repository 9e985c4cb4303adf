/*
 * Checks how metadata rows of ten cells are parsed and then folded into primary keys, foreign keys
 * and indexes. Small builders make well-formed rows, which the tests use as they are or damage in
 * one place. Most of the fold tests go through a helper that parses and adds row by row; the last
 * one drives the fold from a stream, to see what a failure in it or an empty stream gives.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Sql/Schema/MetadataFold.hpp"

namespace lumra::sql {
namespace {

SqlValue t(std::string text) { return TextValue{std::move(text)}; }
const SqlValue kNull = NullValue{};
const SqlValue kTrue = BoolValue{true};
const SqlValue kFalse = BoolValue{false};

// Cell order, shared by the three builders: tag, namespace and name of the constraint or index,
// namespace, table and column, the same three for the referenced side, and the unique flag. The
// tests below damage cells by these positions, so the order must not shift.
Row primary(std::string ns, std::string table, std::string column) {
  return {t("PRIMARY"), kNull, kNull, t(ns), t(table), t(column), kNull, kNull, kNull, kFalse};
}
Row foreign(std::string name, std::string table, std::string column, std::string refTable,
            std::string refColumn) {
  return {t("FOREIGN"), t("public"), t(name),     t("public"),  t(table),
          t(column),    t("public"), t(refTable), t(refColumn), kFalse};
}
Row index(std::string name, std::string table, std::string column, bool unique) {
  return {t("INDEX"), t("public"), t(name), t("public"), t(table),
          t(column),  kNull,       kNull,   kNull,       unique ? kTrue : kFalse};
}

// Stops at the first row that does not parse and returns its failure. The fold is moved from at
// the end, so it cannot be added to afterwards.
Outcome<Metadata> fold(const std::vector<Row>& rows) {
  MetadataFold folded;
  for (const Row& row : rows) {
    Outcome<MetadataRow> parsed = parseMetadataRow(row);
    if (parsed.isFailure()) return parsed.failure();
    folded.add(parsed.result());
  }
  return std::move(folded).metadata();
}

TEST(MetadataRowTest, RejectsRowsThatFitNoPattern) {
  // One cell too few and one too many: nine and eleven instead of ten.
  Row shortRow = primary("public", "t", "id");
  shortRow.pop_back();
  Row longRow = primary("public", "t", "id");
  longRow.push_back(kNull);
  // An integer 1 is not taken for true; the flag must be a BoolValue.
  Row intUnique = index("i", "t", "id", true);
  intUnique[9] = IntValue{1};
  Row nullTable = primary("public", "t", "id");
  nullTable[3] = kNull;
  Row nullReferenced = foreign("fk", "t", "a", "u", "b");
  nullReferenced[8] = kNull;
  // Tags are matched with their case.
  Row lowerTag = primary("public", "t", "id");
  lowerTag[0] = t("primary");
  for (const Row& row : {shortRow, longRow, intUnique, nullTable, nullReferenced, lowerTag}) {
    Outcome<MetadataRow> parsed = parseMetadataRow(row);
    ASSERT_TRUE(parsed.isFailure()) << showRow(row);
    EXPECT_EQ(parsed.failure().message, std::string(kMalformedMetadataText) + showRow(row));
  }
  // The message is the fixed text with the shown row right behind it, so a row without cells still
  // ends in "[]".
  EXPECT_EQ(parseMetadataRow({kNull}).failure().message,
            "Querying the database for metadata yielded malformed data[NullValue]");
  EXPECT_EQ(parseMetadataRow({}).failure().message,
            "Querying the database for metadata yielded malformed data[]");
}

TEST(MetadataRowTest, IgnoresTheCellsATagDoesNotUse) {
  // Null in every cell an index row does not read, and in the constraint cells of a primary key.
  EXPECT_TRUE(parseMetadataRow(index("i", "t", "c", false)).isResult());
  EXPECT_EQ(parseMetadataRow(primary("s", "t", "c")).result(),
            MetadataRow(PrimaryKeyRow{ColumnRef{SchemaPath{"s", "t"}, "c"}}));
}

TEST(MetadataFoldTest, MergesTheRowsOfOneKeyIntoOneEntry) {
  // The rows of the three keys are interleaved on purpose: entries must be found again by key, not
  // by being next to each other. Columns keep the order in which they came, and the second "a" of
  // the primary key adds nothing, which leaves {"a", "b"}.
  const Outcome<Metadata> metadata = fold({
      primary("public", "t", "a"),
      foreign("fk", "child", "x", "parent", "px"),
      primary("public", "t", "b"),
      index("idx", "t", "a", true),
      foreign("fk", "child", "y", "parent", "py"),
      primary("public", "t", "a"),
      index("idx", "t", "b", false),  // the first row's flag stays
      foreign("fk", "child", "z", "parent", "pz"),
  });
  ASSERT_TRUE(metadata.isResult());
  Metadata expected;
  expected.mPrimaryKeys[SchemaPath{"public", "t"}] = PrimaryKey{{"a", "b"}};
  expected.mForeignKeys[SchemaPath{"public", "fk"}] =
      ForeignKey{SchemaPath{"public", "child"},
                 SchemaPath{"public", "parent"},
                 {{"x", "px"}, {"y", "py"}, {"z", "pz"}}};
  expected.mIndexes[SchemaPath{"public", "idx"}] =
      Index{SchemaPath{"public", "t"}, {"a", "b"}, true};
  EXPECT_EQ(metadata.result(), expected) << showMetadata(metadata.result());
}

TEST(MetadataFoldTest, KeepsEntriesOfDifferentTablesThatShareANameApart) {
  // The first table to use a name keeps it as the key; a later table with the same name is filed
  // under "table.name". So orders holds "idx_created" and users gets "users.idx_created", and the
  // third and fourth rows must still find their own entry.
  const Outcome<Metadata> metadata = fold({
      index("idx_created", "orders", "created", false),
      index("idx_created", "users", "created", true),
      index("idx_created", "orders", "id", false),
      index("idx_created", "users", "id", true),
      foreign("fk_owner", "a", "owner", "users", "id"),
      foreign("fk_owner", "b", "owner", "users", "id"),
  });
  ASSERT_TRUE(metadata.isResult());
  const Metadata& m = metadata.result();
  ASSERT_EQ(m.mIndexes.size(), 2u) << showMetadata(m);
  EXPECT_EQ(m.mIndexes.at(SchemaPath{"public", "idx_created"}),
            (Index{SchemaPath{"public", "orders"}, {"created", "id"}, false}));
  EXPECT_EQ(m.mIndexes.at(SchemaPath{"public", "users.idx_created"}),
            (Index{SchemaPath{"public", "users"}, {"created", "id"}, true}));
  ASSERT_EQ(m.mForeignKeys.size(), 2u) << showMetadata(m);
  EXPECT_EQ(m.mForeignKeys.at(SchemaPath{"public", "fk_owner"}).fkTable,
            (SchemaPath{"public", "a"}));
  EXPECT_EQ(m.mForeignKeys.at(SchemaPath{"public", "b.fk_owner"}).fkTable,
            (SchemaPath{"public", "b"}));
}

TEST(MetadataFoldTest, AStreamFailureLeavesNoPartialMetadata) {
  // The first row is good and the second has a single cell, so the failure comes after something
  // could already have been folded.
  const std::vector<Row> rows = {primary("public", "t", "a"), {t("PRIMARY")}};
  Listing<MetadataRow> listing = [rows](ResourceScope&) {
    // Held by pointer so that copies of the lambda share one flag, and so that the lambda can set
    // it without being mutable.
    auto sent = std::make_shared<bool>(false);
    return makeStream<MetadataRow>(
        [rows, sent]() -> Outcome<std::optional<std::vector<MetadataRow>>> {
          // An empty optional ends the stream; without the flag the same batch would come again
          // and again.
          if (*sent) return std::optional<std::vector<MetadataRow>>{};
          *sent = true;
          std::vector<MetadataRow> out;
          for (const Row& row : rows) {
            Outcome<MetadataRow> parsed = parseMetadataRow(row);
            if (parsed.isFailure()) return parsed.failure();
            out.push_back(parsed.result());
          }
          return std::optional<std::vector<MetadataRow>>{std::move(out)};
        });
  };
  const Outcome<Metadata> folded =
      runScoped([&](ResourceScope& scope) { return foldMetadataRows(listing, scope); });
  ASSERT_TRUE(folded.isFailure());
  EXPECT_EQ(folded.failure().message,
            std::string(kMalformedMetadataText) + "[TextValue \"PRIMARY\"]");
  // A stream that ends without a batch is a success with empty metadata, not a failure.
  const Outcome<Metadata> empty = runScoped([](ResourceScope& scope) {
    return foldMetadataRows(
        [](ResourceScope&) {
          return makeStream<MetadataRow>([]() -> Outcome<std::optional<std::vector<MetadataRow>>> {
            return std::optional<std::vector<MetadataRow>>{};
          });
        },
        scope);
  });
  ASSERT_TRUE(empty.isResult());
  EXPECT_EQ(empty.result(), Metadata{});
}

}  // namespace
}  // namespace lumra::sql

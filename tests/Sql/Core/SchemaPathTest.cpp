/*
 * Checks that schema paths, and the metadata keyed by them, survive the trip through dotted text
 * and JSON, and fixes the exact messages for input that cannot be read. A path's two parts are
 * joined by a dot, and dots or backslashes inside a part get a backslash, which lets the text
 * serve as an object key without two paths colliding. Metadata has two writers, one appending text
 * directly and one building a Json value, and metadataFromJson must read both. Unions and hashing
 * are covered at the end.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Sql/Core/Metadata.hpp"
#include "Sql/Core/SchemaPath.hpp"

namespace lumra::sql {
namespace {

using support::Json;
using support::JsonIn;

TEST(SchemaPathTest, RendersAndParsesTheEscapedDottedText) {
  const std::vector<std::pair<SchemaPath, std::string>> rendered = {
      {{"public", "users"}, "public.users"},
      {{"my.schema", "t"}, "my\\.schema.t"},
      {{"my", "schema.t"}, "my.schema\\.t"},
      {{"a\\", "b"}, "a\\\\.b"},
      {{"", ""}, "."},
      {{"\xF0\x9F\x98\x80", "\xC3\xA9"}, "\xF0\x9F\x98\x80.\xC3\xA9"},
  };
  for (const auto& [path, text] : rendered) {
    EXPECT_EQ(renderSchemaPath(path), text);
    EXPECT_EQ(parseSchemaPath(text), path) << text;
  }
  // The parser accepts more than the renderer writes, so these are checked in one direction only.
  // The first bare dot splits and later ones stay in the name: "a.b.c" gives "a" and "b.c", which
  // would render as "a.b\.c". Without a dot the second part is empty, a backslash before an
  // ordinary character is dropped, and so is one at the very end.
  const std::vector<std::pair<std::string, SchemaPath>> parsed = {
      {"a.b.c", {"a", "b.c"}}, {"users", {"users", ""}}, {"", {"", ""}},        {".x", {"", "x"}},
      {"x.", {"x", ""}},       {"\\x.y", {"x", "y"}},    {"a.b\\", {"a", "b"}}, {"a\\", {"a", ""}},
  };
  for (const auto& [text, path] : parsed) EXPECT_EQ(parseSchemaPath(text), path) << text;
}

TEST(SchemaPathTest, ParsingARenderingGivesThePathBack) {
  // The fixed seed gives the same 500 paths on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  // Dots and backslashes are listed twice, making them four of the eight bytes, so escapes often
  // meet. The two bytes of the accented letter are drawn separately, so a part may be invalid
  // UTF-8 and must still come back byte for byte.
  const std::string alphabet = std::string("ab.\\.\\") + "\xC3\xA9";
  for (int round = 0; round < 500; ++round) {
    SchemaPath path;
    for (std::string* part : {&path.spNamespace, &path.spPathedName}) {
      // Lengths run from 0 to 5, so empty parts occur as well.
      const int length = static_cast<int>(rng() % 6);
      for (int i = 0; i < length; ++i) *part += alphabet[rng() % alphabet.size()];
    }
    EXPECT_EQ(parseSchemaPath(renderSchemaPath(path)), path) << renderSchemaPath(path);
  }
}

TEST(SchemaPathTest, JsonStringEscapesTheBackslashAgain) {
  const SchemaPath path{"my.schema", "t"};
  // Two escapes stack up: the path's text is my\.schema.t, and the JSON string doubles that
  // backslash. The C++ literal doubles each of them once more.
  EXPECT_EQ(support::writeJson(schemaPathToJson(path)), "\"my\\\\.schema.t\"");
  EXPECT_EQ(schemaPathFromJson(JsonIn(support::parseJson("\"my\\\\.schema.t\""))), path);
  try {
    schemaPathFromJson(JsonIn(Json(3)));
    // Reached only if the number was decoded without an exception.
    ADD_FAILURE() << "a number was read as a path";
  } catch (const support::JsonDecodeError& e) {
    EXPECT_EQ(e.text(), "expected Text, encountered Number");
  }
  EXPECT_EQ(showSchemaPath({"public", "users"}, 11),
            "(SchemaPath {spNamespace = \"public\", spPathedName = \"users\"})");
}

TEST(SchemaPathTest, KeyedObjectsKeepKeysThatDifferOnlyByAnEscape) {
  // Unescaped, both paths would read my.schema.t, and one entry would replace the other in the
  // object.
  const std::map<SchemaPath, std::set<std::string>> keyed{{{"my.schema", "t"}, {"id"}},
                                                          {{"my", "schema.t"}, {"b", "a"}}};
  const Json object = schemaPathKeyedObject(keyed);
  EXPECT_EQ(support::writeJson(object), R"({"my.schema\\.t":["a","b"],"my\\.schema.t":["id"]})");
  std::map<SchemaPath, std::set<std::string>> back;
  // An assertion, so that the test stops here and the loop does not go through a null pointer.
  ASSERT_NE(object.asObject(), nullptr);
  for (const auto& [name, value] : object.asObject()->members()) {
    std::set<std::string> texts;
    for (const Json& text : *value.asArray()) texts.insert(*text.asString());
    back.insert(parseSchemaPathKey(std::pair{name, std::move(texts)}));
  }
  EXPECT_EQ(back, keyed);
}

Metadata sampleMetadata() {
  Metadata m;
  // The sample gathers the awkward cases: a dot in either part of a key, a backslash in a
  // referenced table, and foreign keys with two column pairs and with none.
  m.mPrimaryKeys[{"my.schema", "t"}] = PrimaryKey{{"id", "code"}};
  m.mPrimaryKeys[{"my", "schema.t"}] = PrimaryKey{{"id"}};
  m.mForeignKeys[{"public", "fk_a"}] =
      ForeignKey{{"public", "a"}, {"pub\\lic", "b"}, {{"b_id", "id"}, {"b_code", "code"}}};
  m.mForeignKeys[{"public", "fk_none"}] = ForeignKey{{"public", "a"}, {"public", "c"}, {}};
  m.mIndexes[{"public", "a_idx"}] = Index{{"public", "a"}, {"b_id"}, true};
  return m;
}

TEST(MetadataTest, BothWritersReadBackToTheSameValue) {
  const Metadata m = sampleMetadata();
  std::string direct;
  appendMetadataJson(direct, m);
  // Each text is compared by the value it reads back to; the two writers' texts are not compared
  // with each other.
  for (const std::string& text : {direct, support::writeJson(metadataToJson(m))}) {
    EXPECT_EQ(metadataFromJson(JsonIn(support::parseJson(text))), m) << text;
  }
  // The columns were given as id, code but are written as code, id, because a primary key holds a
  // sorted set.
  EXPECT_NE(direct.find("\"my\\\\.schema.t\":[\"code\",\"id\"]"), std::string::npos) << direct;
  EXPECT_NE(direct.find("\"my.schema\\\\.t\":[\"id\"]"), std::string::npos) << direct;
  EXPECT_NE(direct.find("\"columnPairs\":[]"), std::string::npos) << direct;

  std::string empty;
  appendMetadataJson(empty, emptyMetadata());
  EXPECT_EQ(empty, "{\"primaryKeys\":{},\"foreignKeys\":{},\"indexes\":{}}");
}

TEST(MetadataTest, ReadersIgnoreExtrasCollapseDuplicatesAndNameTheFailure) {
  const Json index = support::parseJson(
      R"({"extra":1,"uniqueIdx":false,"indexedColumns":["a","a"],"indexedTable":"abc"})");
  // The unknown key is skipped, and the order of keys does not matter. "abc" has no dot, so its
  // second part is empty, and the repeated "a" becomes one column.
  EXPECT_EQ(indexFromJson(JsonIn(index)), (Index{{"abc", ""}, {"a"}, false}));

  // Each text is refused at one place, which the message names from the root $ down. Array
  // positions count from 0, so the 3 in ["id",3] is reported at [1].
  const std::vector<std::pair<std::string, std::string>> failures = {
      {R"({"primaryKeys":{},"foreignKeys":{"s.f":{"table":"s.a","columnPairs":[]}},"indexes":{}})",
       "Error in $.foreignKeys['s.f']: When parsing the record ForeignKey of type "
       "Lumra.Sql.Types.ForeignKey the key referencedTable was not present."},
      {R"({"primaryKeys":{},"foreignKeys":{"s.f":{"table":"s.a","referencedTable":"s.b",)"
       R"("columnPairs":[["a","b"]]}},"indexes":{}})",
       "Error in $.foreignKeys['s.f'].columnPairs[0]: When parsing the constructor FKColPair of "
       "type Lumra.Sql.Types.FKColPair expected Object but got Array."},
      {R"({"primaryKeys":{"s.t":["id",3]},"foreignKeys":{},"indexes":{}})",
       "Error in $.primaryKeys['s.t'][1]: expected Text, encountered Number"},
      {R"({"primaryKeys":[],"foreignKeys":{},"indexes":{}})",
       "Error in $.primaryKeys: expected HashMap Text a, encountered Array"},
      {R"({"primaryKeys":{},"foreignKeys":{},"indexes":{"s.i":{"indexedTable":"s.t",)"
       R"("indexedColumns":"a","uniqueIdx":true}}})",
       "Error in $.indexes['s.i'].indexedColumns: expected [a], encountered String"},
      {R"({"primaryKeys":{},"foreignKeys":{},"indexes":{"s.i":{"indexedTable":"s.t",)"
       R"("indexedColumns":[],"uniqueIdx":"yes"}}})",
       "Error in $.indexes['s.i'].uniqueIdx: expected Bool, encountered String"},
      {"[]",
       "Error in $: When parsing the constructor Metadata of type "
       "Lumra.Sql.Types.Metadata expected Object but got Array."},
  };
  for (const auto& [text, message] : failures) {
    try {
      metadataFromJson(JsonIn(support::parseJson(text)));
      ADD_FAILURE() << "accepted " << text;
    } catch (const support::JsonDecodeError& e) {
      // what() carries the position in front of the reason, while text(), used for the path test
      // above, gives the reason alone.
      EXPECT_EQ(std::string(e.what()), message) << text;
    }
  }
}

TEST(MetadataTest, UnionKeepsTheLeftEntryWhole) {
  Metadata ids;
  ids.mPrimaryKeys[{"s", "t"}] = PrimaryKey{{"id"}};
  Metadata codes;
  codes.mPrimaryKeys[{"s", "t"}] = PrimaryKey{{"code"}};
  codes.mIndexes[{"s", "i"}] = Index{{"s", "t"}, {"code"}, false};
  // Both sides have a key for s.t, and the left one is kept without merging columns: {id}, not
  // {code, id}. The index exists only on the right and is carried over.
  const Metadata left = unionMetadata(ids, codes);
  EXPECT_EQ(left.mPrimaryKeys.at({"s", "t"}), PrimaryKey{{"id"}});
  EXPECT_EQ(left.mIndexes.size(), 1u);
  EXPECT_EQ(unionMetadata(codes, ids).mPrimaryKeys.at({"s", "t"}), PrimaryKey{{"code"}});
  EXPECT_EQ(unionMetadata(emptyMetadata(), codes), codes);
  EXPECT_EQ(unionMetadata(codes, emptyMetadata()), codes);
  // Unlike the union of whole metadata, this one does merge the columns of two keys.
  EXPECT_EQ(unionPrimaryKey(PrimaryKey{{"id"}}, PrimaryKey{{"id", "code"}}),
            (PrimaryKey{{"code", "id"}}));
  EXPECT_EQ(unionPrimaryKey(PrimaryKey{{"id"}}, PrimaryKey{}), PrimaryKey{{"id"}});
  EXPECT_EQ(showPrimaryKey(PrimaryKey{{"id"}}), "PrimaryKey {pkColumnSet = fromList [\"id\"]}");
}

TEST(MetadataTest, PathsAndColumnPairsHashAsSeededTextPairs) {
  EXPECT_EQ(std::hash<SchemaPath>{}({"public", "users"}),
            std::hash<SchemaPath>{}({"public", "users"}));
  // Both pairs join to "abc", so a hash of the joined text alone would make them equal. The border
  // between the parts has to count.
  EXPECT_NE(std::hash<SchemaPath>{}({"ab", "c"}), std::hash<SchemaPath>{}({"a", "bc"}));
  // A column pair must hash like a path with the same two texts, so a change to one hash has to be
  // made in the other.
  EXPECT_EQ(std::hash<FKColPair>{}({"b_id", "id"}), std::hash<SchemaPath>{}({"b_id", "id"}));
  const std::unordered_set<FKColPair> pairs{{"b_id", "id"}, {"b_id", "id"}, {"id", "b_id"}};
  // The repeated pair collapses, while the swapped one stays separate because order matters.
  EXPECT_EQ(pairs.size(), 2u);
}

}  // namespace
}  // namespace lumra::sql

/*
 * Merges, writes, reads and displays the primary keys, foreign keys and indexes of a database.
 * Each form is layered alike: the function for the whole metadata passes a per-entry function for
 * each of its three maps to a map helper, and the entry functions rest on helpers for text sets
 * and column pairs. JSON is written both as a tree and directly as text, and the readers look up
 * the same member names, so a renamed member must change in all three places. The sorted
 * containers fix the order of the output and drop duplicates on reading.
 */
#include "Sql/Core/Metadata.hpp"

#include "Support/Display/Display.hpp"

namespace lumra::sql {
namespace {

using support::Json;
using support::JsonArray;
using support::JsonObject;

// Starts from a copy of left and adds the entries whose key it lacks, since emplace does nothing
// for a key already there. With left {t: A} and right {t: B, u: C} the result is {t: A, u: C}.
// Swapping the operands would change which value wins.
template <class Value>
std::map<SchemaPath, Value> leftUnion(const std::map<SchemaPath, Value>& left,
                                      const std::map<SchemaPath, Value>& right) {
  std::map<SchemaPath, Value> out = left;
  for (const auto& [key, value] : right) out.emplace(key, value);  // keeps the left entry
  return out;
}

Json textSetToJson(const std::set<std::string>& texts) {
  JsonArray items;
  items.reserve(texts.size());
  for (const auto& text : texts) items.emplace_back(text);
  return Json(std::move(items));
}

// The first flag puts commas only between items: two texts give ["a","b"] and an empty set gives
// [].
void appendTextSet(std::string& out, const std::set<std::string>& texts) {
  out += '[';
  bool first = true;
  for (const auto& text : texts) {
    if (!first) out += ',';
    first = false;
    support::appendJsonString(out, text);
  }
  out += ']';
}

// Writes only the quoted name and the colon; the callers add braces and commas themselves, so the
// first member needs no special case.
void appendMember(std::string& out, std::string_view name) {
  support::appendJsonString(out, name);
  out += ':';
}

// Same comma scheme as appendTextSet, but the items are display literals and not JSON strings, so
// this text is for diagnostics and is not meant to be parsed as JSON.
std::string showTextSet(const std::set<std::string>& texts) {
  std::string out = "fromList [";
  bool first = true;
  for (const auto& text : texts) {
    if (!first) out += ',';
    first = false;
    support::appendDisplayText(out, text);
  }
  return out + "]";
}

// Shows a map as a list of pairs: two entries give fromList [(k1,v1),(k2,v2)], an empty map
// fromList []. The show callable receives the value alone, so it must choose the precedence
// itself.
template <class Value, class Show>
std::string showPathMap(const std::map<SchemaPath, Value>& map, Show show) {
  std::string out = "fromList [";
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) out += ',';
    first = false;
    out += '(' + showSchemaPath(key) + ',' + show(value) + ')';
  }
  return out + "]";
}

// Adds the outer parentheses for the record displays here. Precedence 11 means the record stands
// as an argument of something else: at 10 the body is returned as it is, at 11 it is wrapped.
std::string record(std::string body, int precedence) {
  return precedence >= 11 ? "(" + body + ")" : body;
}

}  // namespace

// The set drops columns found on both sides: {a, b} with {b, c} gives {a, b, c}. The operands
// themselves are left unchanged.
PrimaryKey unionPrimaryKey(const PrimaryKey& left, const PrimaryKey& right) {
  PrimaryKey out = left;
  out.pkColumnSet.insert(right.pkColumnSet.begin(), right.pkColumnSet.end());
  return out;
}

Metadata unionMetadata(const Metadata& left, const Metadata& right) {
  return Metadata{leftUnion(left.mPrimaryKeys, right.mPrimaryKeys),
                  leftUnion(left.mForeignKeys, right.mForeignKeys),
                  leftUnion(left.mIndexes, right.mIndexes)};
}

Json primaryKeyToJson(const PrimaryKey& key) { return textSetToJson(key.pkColumnSet); }

Json fkColPairToJson(const FKColPair& pair) {
  return Json(JsonObject{{"pointerCol", Json(pair.fkcpPointerCol)},
                         {"foreignCol", Json(pair.fkcpForeignCol)}});
}

// The pairs come out sorted by pointer column, then by foreign column, as the set orders them; the
// order in which they were added is lost.
Json foreignKeyToJson(const ForeignKey& key) {
  JsonArray pairs;
  pairs.reserve(key.fkColumnPairs.size());
  for (const auto& pair : key.fkColumnPairs) pairs.push_back(fkColPairToJson(pair));
  return Json(JsonObject{{"table", schemaPathToJson(key.fkTable)},
                         {"referencedTable", schemaPathToJson(key.fkReferencedTable)},
                         {"columnPairs", Json(std::move(pairs))}});
}

Json indexToJson(const Index& index) {
  return Json(JsonObject{{"indexedTable", schemaPathToJson(index.iIndexedTable)},
                         {"indexedColumns", textSetToJson(index.iIndexedColumns)},
                         {"uniqueIdx", Json(index.iUniqueIdx)}});
}

// The map helper gets the entry writer as a function, so a change to the form of one key or index
// is made in its own writer and reaches the whole document from there.
Json metadataToJson(const Metadata& metadata) {
  return Json(
      JsonObject{{"primaryKeys", schemaPathMapToJson(metadata.mPrimaryKeys, primaryKeyToJson)},
                 {"foreignKeys", schemaPathMapToJson(metadata.mForeignKeys, foreignKeyToJson)},
                 {"indexes", schemaPathMapToJson(metadata.mIndexes, indexToJson)}});
}

void appendPrimaryKeyJson(std::string& out, const PrimaryKey& key) {
  appendTextSet(out, key.pkColumnSet);
}

void appendFKColPairJson(std::string& out, const FKColPair& pair) {
  out += '{';
  appendMember(out, "pointerCol");
  support::appendJsonString(out, pair.fkcpPointerCol);
  out += ',';
  appendMember(out, "foreignCol");
  support::appendJsonString(out, pair.fkcpForeignCol);
  out += '}';
}

void appendForeignKeyJson(std::string& out, const ForeignKey& key) {
  out += '{';
  appendMember(out, "table");
  // A path is written as one JSON string: it is rendered first and then escaped, so quotes within
  // a name cannot end the string early. On reading, pathMember takes that string and parses it
  // back.
  support::appendJsonString(out, renderSchemaPath(key.fkTable));
  out += ',';
  appendMember(out, "referencedTable");
  support::appendJsonString(out, renderSchemaPath(key.fkReferencedTable));
  out += ',';
  appendMember(out, "columnPairs");
  out += '[';
  bool first = true;
  for (const auto& pair : key.fkColumnPairs) {
    if (!first) out += ',';
    first = false;
    appendFKColPairJson(out, pair);
  }
  out += "]}";
}

void appendIndexJson(std::string& out, const Index& index) {
  out += '{';
  appendMember(out, "indexedTable");
  support::appendJsonString(out, renderSchemaPath(index.iIndexedTable));
  out += ',';
  appendMember(out, "indexedColumns");
  appendTextSet(out, index.iIndexedColumns);
  out += ',';
  appendMember(out, "uniqueIdx");
  out += index.iUniqueIdx ? "true" : "false";
  out += '}';
}

// Must give the same members as metadataToJson, though the two share no code for the names; change
// them together.
void appendMetadataJson(std::string& out, const Metadata& metadata) {
  out += '{';
  appendMember(out, "primaryKeys");
  appendSchemaPathMapJson(out, metadata.mPrimaryKeys, appendPrimaryKeyJson);
  out += ',';
  appendMember(out, "foreignKeys");
  appendSchemaPathMapJson(out, metadata.mForeignKeys, appendForeignKeyJson);
  out += ',';
  appendMember(out, "indexes");
  appendSchemaPathMapJson(out, metadata.mIndexes, appendIndexJson);
  out += '}';
}

namespace {

using support::JsonFields;
using support::JsonIn;

// Each element is read through a reader made with its index, so a wrong item is reported at its
// own position in the array. An empty array gives an empty set, and ["id","id"] gives one member.
std::set<std::string> textSetFromJson(const JsonIn& in) {
  const support::JsonArray& items = in.array("[a]");
  std::set<std::string> out;
  for (std::size_t i = 0; i < items.size(); ++i) out.insert(in.element(i, items[i]).text("Text"));
  return out;
}

// Covers two failures before any path is parsed: the member is missing, or it is not a text.
SchemaPath pathMember(const JsonFields& fields, std::string_view key) {
  return parseSchemaPath(fields.required(key).text("Text"));
}

constexpr std::string_view kForeignKeyType = "Lumra.Sql.Types.ForeignKey";
constexpr std::string_view kFKColPairType = "Lumra.Sql.Types.FKColPair";
constexpr std::string_view kIndexType = "Lumra.Sql.Types.Index";
constexpr std::string_view kMetadataType = "Lumra.Sql.Types.Metadata";

}  // namespace

// The array is read directly, with no record step, because a primary key has no member names of
// its own in JSON.
PrimaryKey primaryKeyFromJson(const JsonIn& in) { return PrimaryKey{textSetFromJson(in)}; }

FKColPair fkColPairFromJson(const JsonIn& in) {
  const auto fields = JsonFields::record(in, "FKColPair", kFKColPairType);
  FKColPair pair;
  pair.fkcpPointerCol = fields.required("pointerCol").text("Text");
  pair.fkcpForeignCol = fields.required("foreignCol").text("Text");
  return pair;
}

// Members are read in a fixed order, so with several faults the first one in the order table,
// referencedTable, columnPairs is thrown. The key is a local value, so a failure leaves no
// half-filled result with the caller.
ForeignKey foreignKeyFromJson(const JsonIn& in) {
  const auto fields = JsonFields::record(in, "ForeignKey", kForeignKeyType);
  ForeignKey key;
  key.fkTable = pathMember(fields, "table");
  key.fkReferencedTable = pathMember(fields, "referencedTable");
  // Kept under a name because both the array and the readers for its elements are taken from it.
  const JsonIn pairs = fields.required("columnPairs");
  const support::JsonArray& items = pairs.array("[a]");
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Insertion sorts the pairs and collapses equal ones; two pairs are equal only when both
    // columns match, so one pointer column may appear with different foreign columns.
    key.fkColumnPairs.insert(fkColPairFromJson(pairs.element(i, items[i])));
  }
  return key;
}

Index indexFromJson(const JsonIn& in) {
  const auto fields = JsonFields::record(in, "Index", kIndexType);
  Index index;
  index.iIndexedTable = pathMember(fields, "indexedTable");
  index.iIndexedColumns = textSetFromJson(fields.required("indexedColumns"));
  index.iUniqueIdx = fields.required("uniqueIdx").boolean("Bool");
  return index;
}

// The map helper calls the given reader for the entries, so a fault deep in one index ends the
// whole read with an exception and not with partial metadata.
Metadata metadataFromJson(const JsonIn& in) {
  const auto fields = JsonFields::record(in, "Metadata", kMetadataType);
  Metadata metadata;
  metadata.mPrimaryKeys = schemaPathMapFromJson(fields.required("primaryKeys"), primaryKeyFromJson);
  metadata.mForeignKeys = schemaPathMapFromJson(fields.required("foreignKeys"), foreignKeyFromJson);
  metadata.mIndexes = schemaPathMapFromJson(fields.required("indexes"), indexFromJson);
  return metadata;
}

std::string showPrimaryKey(const PrimaryKey& key, int precedence) {
  return record("PrimaryKey {pkColumnSet = " + showTextSet(key.pkColumnSet) + "}", precedence);
}

std::string showFKColPair(const FKColPair& pair, int precedence) {
  return record("FKColPair {fkcpPointerCol = " + support::displayText(pair.fkcpPointerCol) +
                    ", fkcpForeignCol = " + support::displayText(pair.fkcpForeignCol) + "}",
                precedence);
}

std::string showForeignKey(const ForeignKey& key, int precedence) {
  std::string pairs = "fromList [";
  bool first = true;
  for (const auto& pair : key.fkColumnPairs) {
    if (!first) pairs += ',';
    first = false;
    // Pairs are shown at the default precedence 0: as list items, they need no parentheses.
    pairs += showFKColPair(pair);
  }
  pairs += ']';
  return record("ForeignKey {fkTable = " + showSchemaPath(key.fkTable) + ", fkReferencedTable = " +
                    showSchemaPath(key.fkReferencedTable) + ", fkColumnPairs = " + pairs + "}",
                precedence);
}

std::string showIndex(const Index& index, int precedence) {
  return record("Index {iIndexedTable = " + showSchemaPath(index.iIndexedTable) +
                    ", iIndexedColumns = " + showTextSet(index.iIndexedColumns) +
                    ", iUniqueIdx = " + (index.iUniqueIdx ? "True" : "False") + "}",
                precedence);
}

std::string showMetadata(const Metadata& metadata, int precedence) {
  // The lambdas are needed because a default argument is lost when a function is passed by name:
  // showPathMap calls show with one argument, while showPrimaryKey takes two. They also fix
  // precedence 0, so a map entry reads (key,PrimaryKey {...}) without inner parentheses.
  auto pk = [](const PrimaryKey& k) { return showPrimaryKey(k); };
  auto fk = [](const ForeignKey& k) { return showForeignKey(k); };
  auto ix = [](const Index& i) { return showIndex(i); };
  return record("Metadata {mPrimaryKeys = " + showPathMap(metadata.mPrimaryKeys, pk) +
                    ", mForeignKeys = " + showPathMap(metadata.mForeignKeys, fk) +
                    ", mIndexes = " + showPathMap(metadata.mIndexes, ix) + "}",
                precedence);
}

}  // namespace lumra::sql

#pragma once
// The schema metadata of one database: primary keys, foreign keys and indexes, keyed by the
// SchemaPath of the table, constraint or index; with equality, union, JSON and display.
//
// Sets and maps are ordered containers, so every written form lists members in sorted order
// (readers never rely on member order). Every field is always present.
// Threads: plain values; all functions are pure.
#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "Sql/Core/SchemaPath.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::sql {

// The columns of one table's primary key (their order is not kept).
struct PrimaryKey {
  std::set<std::string> pkColumnSet;
  friend bool operator==(const PrimaryKey&, const PrimaryKey&) = default;
};

// A referencing column and the referenced column it points to.
struct FKColPair {
  std::string fkcpPointerCol;
  std::string fkcpForeignCol;
  friend bool operator==(const FKColPair&, const FKColPair&) = default;
  friend auto operator<=>(const FKColPair&, const FKColPair&) = default;
};

// hashTextPair of the pointer column and the foreign column.
inline std::size_t hashFKColPair(const FKColPair& pair) noexcept {
  return hashTextPair(pair.fkcpPointerCol, pair.fkcpForeignCol);
}

struct ForeignKey {
  SchemaPath fkTable;
  SchemaPath fkReferencedTable;
  std::set<FKColPair> fkColumnPairs;
  friend bool operator==(const ForeignKey&, const ForeignKey&) = default;
};

struct Index {
  SchemaPath iIndexedTable;
  std::set<std::string> iIndexedColumns;
  bool iUniqueIdx = false;
  friend bool operator==(const Index&, const Index&) = default;
};

struct Metadata {
  std::map<SchemaPath, PrimaryKey> mPrimaryKeys;  // by table
  std::map<SchemaPath, ForeignKey> mForeignKeys;  // by constraint
  std::map<SchemaPath, Index> mIndexes;           // by index
  friend bool operator==(const Metadata&, const Metadata&) = default;
};

// The metadata with three empty maps (BigQuery's answer); the identity of unionMetadata.
inline Metadata emptyMetadata() { return {}; }

// The key with the columns of both.
PrimaryKey unionPrimaryKey(const PrimaryKey& left, const PrimaryKey& right);
// Each map is the union of both operands' maps; a key in both keeps the left entry whole
// (column sets are not merged: gather one table's key columns with unionPrimaryKey).
Metadata unionMetadata(const Metadata& left, const Metadata& right);

// JSON values. A primary key is a bare array of column names; maps are objects whose member
// names are the rendered SchemaPath keys.
support::Json primaryKeyToJson(const PrimaryKey& key);
support::Json fkColPairToJson(const FKColPair& pair);
support::Json foreignKeyToJson(const ForeignKey& key);
support::Json indexToJson(const Index& index);
support::Json metadataToJson(const Metadata& metadata);

// The compact JSON text, appended to out; members in declaration order, no whitespace.
void appendPrimaryKeyJson(std::string& out, const PrimaryKey& key);
void appendFKColPairJson(std::string& out, const FKColPair& pair);
void appendForeignKeyJson(std::string& out, const ForeignKey& key);
void appendIndexJson(std::string& out, const Index& index);
void appendMetadataJson(std::string& out, const Metadata& metadata);

// Readers. Each throws support::JsonDecodeError at the failing value's path with one of:
//   "When parsing the constructor FKColPair of type Lumra.Sql.Types.FKColPair expected Object
//    but got Array."
//   "When parsing the record ForeignKey of type Lumra.Sql.Types.ForeignKey the key
//    referencedTable was not present."
//   "expected Text, encountered Number" (also "Bool", "[a]" for sets, "HashMap Text a" for maps).
// Path strings are never rejected; duplicate set members collapse.
PrimaryKey primaryKeyFromJson(const support::JsonIn& in);
FKColPair fkColPairFromJson(const support::JsonIn& in);
ForeignKey foreignKeyFromJson(const support::JsonIn& in);
Index indexFromJson(const support::JsonIn& in);
Metadata metadataFromJson(const support::JsonIn& in);

// Record displays for diagnostics: PrimaryKey {pkColumnSet = fromList ["id"]}; maps as
// fromList [(key,value),...]; in parentheses at precedence 11 or more.
std::string showPrimaryKey(const PrimaryKey& key, int precedence = 0);
std::string showFKColPair(const FKColPair& pair, int precedence = 0);
std::string showForeignKey(const ForeignKey& key, int precedence = 0);
std::string showIndex(const Index& index, int precedence = 0);
std::string showMetadata(const Metadata& metadata, int precedence = 0);

}  // namespace lumra::sql

template <>
struct std::hash<lumra::sql::FKColPair> {
  std::size_t operator()(const lumra::sql::FKColPair& pair) const noexcept {
    return lumra::sql::hashFKColPair(pair);
  }
};

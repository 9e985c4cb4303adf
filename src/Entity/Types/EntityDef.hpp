#pragma once
// The definition records of entities: how the records of one entity are laid out in the
// relational schema (table, id column, columns in order, unique constraints), and the naming rule
// that turns model names into table, column and constraint names.
//
// The members that hold the same value in every definition of this schema (entity attributes,
// foreign-key definitions, extra lines, the sum flag, the strict flag, composite attributes) are
// kept with those values so that consumers can read a definition as the persistence layer knows it.
// Threads: definitions are immutable constants; any thread may read them.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace lumra::entity {

using ModelName = std::string;
using DBName = std::string;

// A type expression naming the value type of a column.
struct FieldType;
struct FTTypeCon {
  std::optional<std::string> module;
  std::string name;
  friend bool operator==(const FTTypeCon&, const FTTypeCon&) = default;
};
struct FTApp {
  std::shared_ptr<const FieldType> function;  // shared: type expressions are immutable trees
  std::shared_ptr<const FieldType> argument;
};
struct FTList {
  std::shared_ptr<const FieldType> element;
};
struct FieldType {
  std::variant<FTTypeCon, FTApp, FTList> v;
};
bool operator==(const FieldType& a, const FieldType& b);
bool operator==(const FTApp& a, const FTApp& b);
bool operator==(const FTList& a, const FTList& b);

FieldType typeCon(std::string name);
FieldType typeApp(std::string function, std::string argument);
FieldType typeList(std::string element);
// The type expression as the definitions write it: "Text", "CI Text", "[Text]", "Data.Int.Int64".
std::string showFieldType(const FieldType& type);

// The SQL type of a column.
enum class SqlTypeKind {
  SqlString,
  SqlInt32,
  SqlInt64,
  SqlReal,
  SqlNumeric,
  SqlBool,
  SqlDay,
  SqlTime,
  SqlDayTime,
  SqlBlob,
  SqlOther
};
struct SqlType {
  SqlTypeKind kind = SqlTypeKind::SqlString;
  std::string other;             // the database type's name, for SqlOther only
  int precision = 0, scale = 0;  // for SqlNumeric only
  friend bool operator==(const SqlType&, const SqlType&) = default;
};
SqlType sqlOther(std::string name);
// A SQL type without parameters (SqlString, SqlInt64, ...).
SqlType sqlTypeOf(SqlTypeKind kind);
// "SqlString", "SqlInt64", "SqlOther \"json\"", ...
std::string showSqlType(const SqlType& type);

struct FieldDef;
struct CompositeDef {
  std::vector<FieldDef> compositeFields;
  std::vector<std::string> compositeAttrs;
};
struct NoReference {
  friend bool operator==(const NoReference&, const NoReference&) = default;
};
struct ForeignRef {
  ModelName entity;
  FieldType keyType;
  friend bool operator==(const ForeignRef&, const ForeignRef&) = default;
};
struct CompositeRef {
  std::shared_ptr<const CompositeDef> composite;  // shared: definitions are immutable
};
// EmbedRef and SelfReference are used by no column of this schema and so are not modelled.
using Reference = std::variant<NoReference, ForeignRef, CompositeRef>;

struct FieldDef {
  ModelName fieldModelName;
  DBName fieldDB;
  FieldType fieldType;
  SqlType fieldSqlType;
  std::vector<std::string> fieldAttrs;
  bool fieldStrict = true;
  Reference fieldReference;

  bool nullable() const;
  // The SQL text of the column's default ("false"), when it has one.
  std::optional<std::string> defaultSql() const;
};
bool operator==(const FieldDef& a, const FieldDef& b);
bool operator==(const CompositeDef& a, const CompositeDef& b);
bool operator==(const CompositeRef& a, const CompositeRef& b);

struct UniqueDef {
  ModelName uniqueModelName;
  DBName uniqueDBName;
  std::vector<std::pair<ModelName, DBName>> uniqueFields;
  std::vector<std::string> uniqueAttrs;
  friend bool operator==(const UniqueDef&, const UniqueDef&) = default;
};

struct EntityDef {
  ModelName entityModelName;
  DBName entityDB;
  FieldDef entityId;
  std::vector<std::string> entityAttrs;
  std::vector<FieldDef> entityFields;
  std::vector<UniqueDef> entityUniques;
  std::vector<std::string> entityForeigns;  // always empty in this schema
  std::vector<std::string> entityDerives;
  std::map<std::string, std::vector<std::vector<std::string>>> entityExtra;
  bool entitySum = false;

  // The key columns: the composite's fields for a natural key, else the id column itself.
  std::vector<FieldDef> keyFields() const;
  bool hasNaturalKey() const;
  // The entry of entityFields with that model name; nullptr when there is none.
  const FieldDef* field(std::string_view modelName) const;
};
bool operator==(const EntityDef& a, const EntityDef& b);

// The naming rule: first letter lower-cased, every later upper-case letter replaced by "_" and its
// lower-case form ("RunQueryJob" -> "run_query_job", "s3Path" -> "s3_path").
std::string toDbName(std::string_view modelName);

}  // namespace lumra::entity

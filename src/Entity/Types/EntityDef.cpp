/*
 * Builds, compares and prints the type expressions and SQL types of columns, and answers questions
 * about a column or entity from its definition. Type expressions and composite keys hang on shared
 * pointers, so equality and printing follow those pointers and recurse through the trees.
 * Nullability, defaults and natural keys have no flags of their own: they are read on demand from
 * the attribute strings and from the id column's reference.
 */
#include "Entity/Types/EntityDef.hpp"

#include <algorithm>

namespace lumra::entity {

bool operator==(const FieldType& a, const FieldType& b) { return a.v == b.v; }
// Compares the pointed-to expressions, since shared_ptr's own == would call two separately built
// "CI Text" trees unequal. Both pointers must be non-null.
bool operator==(const FTApp& a, const FTApp& b) {
  return *a.function == *b.function && *a.argument == *b.argument;
}
bool operator==(const FTList& a, const FTList& b) { return *a.element == *b.element; }

FieldType typeCon(std::string name) { return FieldType{FTTypeCon{std::nullopt, std::move(name)}}; }
// Each argument becomes one unqualified leaf name, so neither is parsed for spaces or brackets.
FieldType typeApp(std::string function, std::string argument) {
  return FieldType{FTApp{std::make_shared<const FieldType>(typeCon(std::move(function))),
                         std::make_shared<const FieldType>(typeCon(std::move(argument)))}};
}
FieldType typeList(std::string element) {
  return FieldType{FTList{std::make_shared<const FieldType>(typeCon(std::move(element)))}};
}

std::string showFieldType(const FieldType& type) {
  struct Visitor {
    std::string operator()(const FTTypeCon& t) const {
      return t.module ? *t.module + "." + t.name : t.name;
    }
    std::string operator()(const FTApp& t) const {
      return showFieldType(*t.function) + " " + showFieldType(*t.argument);
    }
    std::string operator()(const FTList& t) const { return "[" + showFieldType(*t.element) + "]"; }
  };
  return std::visit(Visitor{}, type.v);
}

// Precision, scale and other keep their defaults; SqlType's equality compares them for every kind,
// so stray values there would make two equal kinds differ.
SqlType sqlTypeOf(SqlTypeKind kind) {
  SqlType type;
  type.kind = kind;
  return type;
}

SqlType sqlOther(std::string name) {
  SqlType t;
  t.kind = SqlTypeKind::SqlOther;
  t.other = std::move(name);
  return t;
}

std::string showSqlType(const SqlType& type) {
  switch (type.kind) {
    case SqlTypeKind::SqlString:
      return "SqlString";
    case SqlTypeKind::SqlInt32:
      return "SqlInt32";
    case SqlTypeKind::SqlInt64:
      return "SqlInt64";
    case SqlTypeKind::SqlReal:
      return "SqlReal";
    case SqlTypeKind::SqlNumeric:
      return "SqlNumeric " + std::to_string(type.precision) + " " + std::to_string(type.scale);
    case SqlTypeKind::SqlBool:
      return "SqlBool";
    case SqlTypeKind::SqlDay:
      return "SqlDay";
    case SqlTypeKind::SqlTime:
      return "SqlTime";
    case SqlTypeKind::SqlDayTime:
      return "SqlDayTime";
    case SqlTypeKind::SqlBlob:
      return "SqlBlob";
    case SqlTypeKind::SqlOther:
      return "SqlOther \"" + type.other + "\"";
  }
  // Reached only by a value outside the enumerators, which shows as empty text.
  return {};
}

bool FieldDef::nullable() const {
  return std::find(fieldAttrs.begin(), fieldAttrs.end(), "Maybe") != fieldAttrs.end();
}

std::optional<std::string> FieldDef::defaultSql() const {
  constexpr std::string_view kPrefix = "default=";
  for (const auto& attr : fieldAttrs) {
    // The first match wins: "default=false" gives "false", and a bare "default=" gives an empty
    // string rather than nullopt.
    if (std::string_view(attr).starts_with(kPrefix)) return attr.substr(kPrefix.size());
  }
  return std::nullopt;
}

bool operator==(const CompositeDef& a, const CompositeDef& b) {
  return a.compositeFields == b.compositeFields && a.compositeAttrs == b.compositeAttrs;
}
// Compares contents, not addresses, and so closes a recursion: FieldDef, its reference, the
// composite, then the composite's own FieldDefs.
bool operator==(const CompositeRef& a, const CompositeRef& b) {
  return *a.composite == *b.composite;
}
bool operator==(const FieldDef& a, const FieldDef& b) {
  return a.fieldModelName == b.fieldModelName && a.fieldDB == b.fieldDB &&
         a.fieldType == b.fieldType && a.fieldSqlType == b.fieldSqlType &&
         a.fieldAttrs == b.fieldAttrs && a.fieldStrict == b.fieldStrict &&
         a.fieldReference == b.fieldReference;
}
bool operator==(const EntityDef& a, const EntityDef& b) {
  return a.entityModelName == b.entityModelName && a.entityDB == b.entityDB &&
         a.entityId == b.entityId && a.entityAttrs == b.entityAttrs &&
         a.entityFields == b.entityFields && a.entityUniques == b.entityUniques &&
         a.entityForeigns == b.entityForeigns && a.entityDerives == b.entityDerives &&
         a.entityExtra == b.entityExtra && a.entitySum == b.entitySum;
}

std::vector<FieldDef> EntityDef::keyFields() const {
  // Tests the same alternative as hasNaturalKey, so the two must change together. The result is a
  // copy, in the composite's field order.
  if (const auto* composite = std::get_if<CompositeRef>(&entityId.fieldReference)) {
    return composite->composite->compositeFields;
  }
  return {entityId};
}

bool EntityDef::hasNaturalKey() const {
  return std::holds_alternative<CompositeRef>(entityId.fieldReference);
}

const FieldDef* EntityDef::field(std::string_view modelName) const {
  for (const auto& f : entityFields) {
    // The pointer refers into entityFields and dies with the entity or when that vector
    // reallocates. The id column is not consulted.
    if (f.fieldModelName == modelName) return &f;
  }
  return nullptr;
}

std::string toDbName(std::string_view modelName) {
  std::string out;
  for (std::size_t i = 0; i < modelName.size(); ++i) {
    const char c = modelName[i];
    if (c >= 'A' && c <= 'Z') {
      // Every capital after the first character gets its own underscore, so runs are split:
      // "userID" becomes "user_i_d". Only ASCII capitals are changed; other bytes are copied as
      // they are.
      if (i > 0) out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace lumra::entity

#pragma once
// The persistence operations every entity offers, derived once from the record's field table
// (RecordTraits) and the entity's definition: the key as stored values and back, the record as a
// stored row and back, the record as one stored map and back, the unique-constraint values, the
// field definitions of the column selectors and the field focus (fieldLens).
//
// Readings never throw: they return the value or the failure text, and the first field in field
// order that does not read decides the text ("field <name>: <the reading's text>"). A row or key
// list of the wrong length fails with "<Entity>: fromPersistValues failed on: " (or
// ": keyFromValues failed on: ") and the display of the whole list, before any element is read;
// the failure of an integer key's one value is its reading's text without a field prefix.
// A failure text never shows a secret (a field made with secretField, a token key): the display
// of a secret field's value, or of a secret key's, shows the mask in place of every text payload.
// So does the display of a whole list or value of a record that holds a secret (a row or key list
// of the wrong length, a value that is no map), in which no value is known to be which field.
// Threads: pure functions over immutable values and constant definitions.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "Entity/Model/EntityRecords.hpp"
#include "Support/Error.hpp"

namespace lumra::entity {

// A key together with the record of the same entity. Nothing keeps the two in line: replacing one
// leaves the other as it was.
template <EntityRecord R>
struct Entity {
  typename RecordTraits<R>::Key entityKey;
  R entityVal;
  friend bool operator==(const Entity&, const Entity&) = default;
};

// --- Column selectors ---------------------------------------------------------------------------

template <typename M>
struct MemberPointer;
template <typename R, typename T>
struct MemberPointer<T R::*> {
  using Record = R;
  using Value = T;
};

// The selector of an entity's id column, typed by its key.
template <EntityRecord R>
struct IdSelector {
  using Record = R;
  using Value = typename RecordTraits<R>::Key;
};

// The selector of one field, typed by the field's value (optional where the column is nullable).
template <auto Member>
struct FieldSelector {
  using Record = typename MemberPointer<decltype(Member)>::Record;
  using Value = typename MemberPointer<decltype(Member)>::Value;
  static constexpr auto member = Member;
};

// The field name a selector stands for ("queryBid" for &Run::queryBid).
template <auto Member>
constexpr std::string_view selectorFieldName() {
  using R = typename MemberPointer<decltype(Member)>::Record;
  std::string_view found;
  std::apply(
      [&](const auto&... field) {
        const auto match = [&](const auto& f) {
          if constexpr (std::is_same_v<decltype(f.member), decltype(Member)>) {
            if (f.member == Member) found = f.name;
          }
        };
        (match(field), ...);
      },
      RecordTraits<R>::fields);
  return found;
}

// --- Definitions
// ----------------------------------------------------------------------------------

template <EntityRecord R>
const EntityDef& entityDefOf() {
  return entityDef(RecordTraits<R>::entity);
}

template <EntityRecord R>
constexpr IdSelector<R> persistIdField() {
  return {};
}

// The id column definition (a natural key's names only its key column).
template <EntityRecord R>
const FieldDef& persistFieldDef(IdSelector<R>) {
  return entityDefOf<R>().entityId;
}
// The entry of entityFields with the selector's field name.
template <auto Member>
const FieldDef& persistFieldDef(FieldSelector<Member>) {
  using R = typename FieldSelector<Member>::Record;
  return *entityDefOf<R>().field(selectorFieldName<Member>());
}

// --- Failure texts
// --------------------------------------------------------------------------------

std::string fieldFailureText(std::string_view field, std::string_view inner);
// The failure text with the display of the received value, where it quotes it, replaced by its
// display hiding text payloads, for a secret's value.
std::string hideReceivedText(std::string_view failure, const PersistValue& received);
// hideText: the list is displayed with its text payloads masked.
std::string lengthFailureText(std::string_view entity, std::string_view operation,
                              std::span<const PersistValue> values, bool hideText = false);

// --- Rows
// -----------------------------------------------------------------------------------------

template <typename T>
using CodecOf = StoredCodec<std::remove_cvref_t<T>>;

// The record's fields as stored values, in field order (the row's column values).
template <EntityRecord R>
std::vector<PersistValue> toPersistFields(const R& record) {
  std::vector<PersistValue> out;
  out.reserve(std::tuple_size_v<decltype(RecordTraits<R>::fields)>);
  std::apply(
      [&](const auto&... field) {
        (out.push_back(CodecOf<decltype(record.*field.member)>::toPersist(record.*field.member)),
         ...);
      },
      RecordTraits<R>::fields);
  return out;
}

namespace detail {

// Reads field I and those after it into slots, stopping at the first failure (whose text it
// returns); later fields are not looked at.
template <EntityRecord R, std::size_t I, typename Slots>
std::optional<std::string> readFields(std::span<const PersistValue> values, Slots& slots) {
  constexpr auto& fields = RecordTraits<R>::fields;
  if constexpr (I == std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>) {
    return std::nullopt;
  } else {
    const auto& field = std::get<I>(fields);
    using T = typename std::remove_cvref_t<decltype(field)>::Value;
    auto read = StoredCodec<T>::fromPersist(values[I]);
    if (!read) {
      if (field.secret) {
        return fieldFailureText(field.name, hideReceivedText(read.failureText(), values[I]));
      }
      return fieldFailureText(field.name, read.failureText());
    }
    std::get<I>(slots).emplace(std::move(read).value());
    return readFields<R, I + 1>(values, slots);
  }
}

template <typename Fields>
struct SlotsOf;
template <typename... F>
struct SlotsOf<std::tuple<F...>> {
  using type = std::tuple<std::optional<typename F::Value>...>;
};

}  // namespace detail

template <EntityRecord R>
constexpr std::size_t fieldCount() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(RecordTraits<R>::fields)>>;
}

// The record read from exactly one stored value per field, in field order.
template <EntityRecord R>
Read<R> fromPersistValues(std::span<const PersistValue> values) {
  if (values.size() != fieldCount<R>()) {
    return Read<R>::failure(
        lengthFailureText(RecordTraits<R>::name, "fromPersistValues", values, SecretRecord<R>));
  }
  using Slots =
      typename detail::SlotsOf<std::remove_cvref_t<decltype(RecordTraits<R>::fields)>>::type;
  Slots slots;
  if (auto failure = detail::readFields<R, 0>(values, slots)) return Read<R>::failure(*failure);
  return std::apply([](auto&... slot) { return R{std::move(*slot)...}; }, slots);
}

// --- The record as one stored value
// ---------------------------------------------------------------

// PersistMap of (field name, stored field value) in field order; an absent value is PersistNull.
template <EntityRecord R>
PersistValue recordToPersistValue(const R& record) {
  std::vector<PersistValue> values = toPersistFields(record);
  PersistMap map;
  std::size_t index = 0;
  std::apply(
      [&](const auto&... field) {
        (map.value.emplace_back(std::string(field.name), std::move(values[index++])), ...);
      },
      RecordTraits<R>::fields);
  return map;
}

// The map reading's pairs looked up by field name (the last pair of a name counts; a missing name
// gives PersistNull; other names are ignored), then read as a row.
template <EntityRecord R>
Read<R> recordFromPersistValue(const PersistValue& value) {
  auto pairs = mapFromStoredValue(value, SecretRecord<R>);
  if (!pairs) return Read<R>::failure(pairs.failureText());
  std::vector<PersistValue> row;
  row.reserve(fieldCount<R>());
  std::apply(
      [&](const auto&... field) {
        const auto lookUp = [&](std::string_view name) {
          PersistValue found = PersistNull{};
          for (const auto& [key, stored] : pairs.value()) {
            if (key == name) found = stored;
          }
          return found;
        };
        (row.push_back(lookUp(field.name)), ...);
      },
      RecordTraits<R>::fields);
  return fromPersistValues<R>(row);
}

// Every record used as one column value declares SqlString.
template <EntityRecord R>
SqlType recordSqlType() {
  return sqlTypeOf(SqlTypeKind::SqlString);
}

// --- Keys
// -----------------------------------------------------------------------------------------

// The key's stored values, in key column order (always one).
template <EntityKey K>
std::vector<PersistValue> keyToValues(const K& key) {
  return {keyToPersistValue(key)};
}

// The field name a key's failure text names: the key column's (bid, runBid, token, uuid), or
// the id column's for integer keys.
std::string_view keyFieldName(const EntityDef& def);

template <EntityRecord R>
Read<typename RecordTraits<R>::Key> keyFromValues(std::span<const PersistValue> values) {
  using K = typename RecordTraits<R>::Key;
  if (values.size() != 1) {
    return Read<K>::failure(
        lengthFailureText(RecordTraits<R>::name, "keyFromValues", values, SecretRecord<R>));
  }
  auto key = keyFromPersistValue<K>(values[0]);
  // An integer key names no field: its reading's failure comes back as it is.
  if constexpr (isIntegerKey<K>()) return key;
  if (!key) {
    const std::string_view field = keyFieldName(entityDefOf<R>());
    std::string inner = key.failureText();
    if (SecretKey<K> || isSecretField<R>(field)) inner = hideReceivedText(inner, values[0]);
    return Read<K>::failure(fieldFailureText(field, inner));
  }
  return key;
}

// --- Unique constraints
// ---------------------------------------------------------------------------

// The value of one unique constraint: its model name and the stored values of its columns in the
// constraint's column order.
template <EntityRecord R>
struct UniqueValue {
  std::string_view name;
  std::vector<PersistValue> values;
  friend bool operator==(const UniqueValue&, const UniqueValue&) = default;
};

// Builds the value of a named constraint from the column values, stored as the fields store them.
// Requires: name is one of R's constraints and the values are its columns' in order.
template <EntityRecord R, typename... T>
UniqueValue<R> makeUnique(std::string_view name, const T&... values) {
  return UniqueValue<R>{name, {CodecOf<T>::toPersist(values)...}};
}

// The fixed internal error of a unique-constraint operation on a constraint the entity lacks.
[[noreturn]] void throwDegenerateUnique();

// The constraint's columns as (field name, column name) pairs. Throws support::Error ("Degenerate
// case, should never happen") for a constraint R does not have (any constraint of Run).
template <EntityRecord R>
const std::vector<std::pair<ModelName, DBName>>& persistUniqueToFieldNames(
    const UniqueValue<R>& unique) {
  for (const auto& def : entityDefOf<R>().entityUniques) {
    if (def.uniqueModelName == unique.name) return def.uniqueFields;
  }
  throwDegenerateUnique();
}

template <EntityRecord R>
const std::vector<PersistValue>& persistUniqueToValues(const UniqueValue<R>& unique) {
  for (const auto& def : entityDefOf<R>().entityUniques) {
    if (def.uniqueModelName == unique.name) return unique.values;
  }
  throwDegenerateUnique();
}

// The record's unique-constraint values, in the definition's constraint order, each taken from the
// record's own fields.
template <EntityRecord R>
std::vector<UniqueValue<R>> persistUniqueKeys(const R& record) {
  std::vector<UniqueValue<R>> out;
  const std::vector<PersistValue> row = toPersistFields(record);
  const EntityDef& def = entityDefOf<R>();
  for (const auto& unique : def.entityUniques) {
    UniqueValue<R> value{unique.uniqueModelName, {}};
    for (const auto& [field, column] : unique.uniqueFields) {
      for (std::size_t i = 0; i < def.entityFields.size(); ++i) {
        if (def.entityFields[i].fieldModelName == field) value.values.push_back(row[i]);
      }
    }
    out.push_back(std::move(value));
  }
  return out;
}

// --- Field focus
// ----------------------------------------------------------------------------------

// A reader and a replacer of one field of an Entity. Replacing builds a new record (or a new
// entity with the new key) and leaves the given one unchanged.
template <typename Selector>
struct FieldLens;

template <EntityRecord R>
struct FieldLens<IdSelector<R>> {
  using Value = typename IdSelector<R>::Value;
  static const Value& get(const Entity<R>& entity) { return entity.entityKey; }
  static Entity<R> set(Entity<R> entity, Value key) {
    entity.entityKey = std::move(key);
    return entity;
  }
};

template <auto Member>
struct FieldLens<FieldSelector<Member>> {
  using R = typename FieldSelector<Member>::Record;
  using Value = typename FieldSelector<Member>::Value;
  static const Value& get(const Entity<R>& entity) { return entity.entityVal.*Member; }
  static Entity<R> set(Entity<R> entity, Value value) {
    entity.entityVal.*Member = std::move(value);
    return entity;
  }
};

template <typename Selector>
constexpr FieldLens<Selector> fieldLens(Selector) {
  return {};
}

// Applies step to the focused value inside a context: step returns the new value either plainly
// or as std::optional (no update, and no entity, when it gives nothing).
template <typename Selector, typename R, typename Step>
auto overField(Selector selector, const Entity<R>& entity, Step&& step) {
  using Lens = decltype(fieldLens(selector));
  auto result = step(Lens::get(entity));
  if constexpr (std::is_same_v<decltype(result), std::optional<typename Lens::Value>>) {
    return result ? std::optional<Entity<R>>(Lens::set(entity, std::move(*result)))
                  : std::optional<Entity<R>>();
  } else {
    return Lens::set(entity, std::move(result));
  }
}

}  // namespace lumra::entity

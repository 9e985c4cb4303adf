#pragma once
// Text tables of enumerations that travel as fixed texts.
//
// One table per enumeration pairs each value with its text; the JSON form, the JSON reading and
// the stored form all derive from it, so the three can never disagree. Tables are tiny (at most a
// handful of pairs), so look-ups are linear scans that take the first match.
// Threads: tables are constant data; every function here is pure.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "Entity/Types/QuotedLiteral.hpp"
#include "Entity/Types/StoredValue.hpp"
#include "Support/BoundedQuote.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::entity {

template <typename E>
using EnumTextPair = std::pair<E, std::string_view>;

// Invariants every table keeps: each value of E occurs once, and the texts are distinct.
template <typename E>
using EnumTable = std::span<const EnumTextPair<E>>;

// The text paired with value. Requires: value occurs in table (every table covers its type).
template <typename E>
constexpr std::string_view enumToText(EnumTable<E> table, E value) {
  for (const auto& [entry, text] : table) {
    if (entry == value) return text;
  }
  return {};
}

// The value whose text equals text exactly (no case folding, no trimming); nullopt when none.
template <typename E>
constexpr std::optional<E> enumFromText(EnumTable<E> table, std::string_view text) {
  for (const auto& [entry, entryText] : table) {
    if (entryText == text) return entry;
  }
  return std::nullopt;
}

// The JSON form: the string of the value's text.
template <typename E>
support::Json enumToJSON(EnumTable<E> table, E value) {
  return support::Json(enumToText(table, value));
}

// " (expected one of \"a\", \"b\")": the table's texts as JSON strings, in table order, so
// that a client told a text is unknown also learns the ones there are.
template <typename Table>
std::string expectedEnumTexts(const Table& table) {
  std::string out = " (expected one of ";
  bool first = true;
  for (const auto& [value, text] : table) {
    if (!first) out += ", ";
    first = false;
    out += support::writeJson(support::Json(std::string(text)));
  }
  return out + ")";
}

// Reads a JSON string equal to one of the table's texts. Throws support::JsonDecodeError with
// "expected <typeName>, encountered <kind>" for another kind, and "<typeName> type
// unrecognized: " + the received string as a quoted literal + expectedEnumTexts for an unknown
// text.
template <typename E>
E enumFromJSON(const support::JsonIn& in, std::string_view typeName, EnumTable<E> table) {
  const std::string& text = in.text(typeName);
  if (auto value = enumFromText(table, text)) return *value;
  in.fail(std::string(typeName) + " type unrecognized: " +
          quotedLiteral(support::boundedQuote(text)) + expectedEnumTexts(table));
}

// The stored form: a text value holding the value's text (column type: string).
template <typename E>
PersistValue enumToPersistValue(EnumTable<E> table, E value) {
  return PersistText{std::string(enumToText(table, value))};
}

// Only a text value is read ("expected a PersistText field" for any other, bytes included);
// a text not in the table fails with "unable to look up value in list".
template <typename E>
Read<E> enumFromPersistValue(EnumTable<E> table, const PersistValue& value) {
  const auto* text = value.get<PersistText>();
  if (!text) return Read<E>::failure("expected a PersistText field");
  if (auto found = enumFromText(table, text->value)) return *found;
  return Read<E>::failure("unable to look up value in list");
}

}  // namespace lumra::entity

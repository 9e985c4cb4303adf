#pragma once
// Text tables of enumerations that travel as fixed texts.
//
// One table per enumeration pairs each value with its text; the JSON form, the JSON reading and
// the stored form all derive from it, so the three can never disagree. Tables are tiny (at most a
// handful of pairs), so look-ups are linear scans that take the first match.
// Threads: tables are constant data; every function here is pure.
#include <optional>
#include <span>
#include <string_view>
#include <utility>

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

}  // namespace lumra::entity

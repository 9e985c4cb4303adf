#pragma once
// SchemaPath: the name of a table, constraint or index as (namespace, name), and its one
// reversible text form.
//
// The text form escapes every backslash as "\\" and every dot as "\.", then joins the two parts
// with one unescaped dot: ("my.schema", "t") is my\.schema.t. Parsing is total: a backslash
// escapes whatever follows it, only the first unescaped dot separates, a text without one is all
// namespace, and a trailing lone backslash is dropped. Parsing a rendered path gives it back.
// Backslash and dot are ASCII, so a byte pass over UTF-8 is a pass over characters.
// Threads: all functions are pure.
#include <compare>
#include <cstddef>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::sql {

struct SchemaPath {
  std::string spNamespace;
  std::string spPathedName;

  friend bool operator==(const SchemaPath&, const SchemaPath&) = default;
  // By namespace, then by name; bytewise, which is code point order for UTF-8.
  friend std::strong_ordering operator<=>(const SchemaPath&, const SchemaPath&) = default;
};

// Each backslash doubled, each dot preceded by a backslash.
std::string escapeSchemaPathPart(std::string_view part);
// The escaped namespace, ".", the escaped name.
std::string renderSchemaPath(const SchemaPath& path);
// Never fails; see the file comment.
SchemaPath parseSchemaPath(std::string_view text);

// The same two operations under the names the metadata code uses.
inline std::string schemaPathToText(const SchemaPath& path) { return renderSchemaPath(path); }
inline SchemaPath schemaPathFromText(std::string_view text) { return parseSchemaPath(text); }

// JSON: a string holding the rendered text. Reading throws support::JsonDecodeError only for a
// value that is not a string ("expected Text, encountered Number").
support::Json schemaPathToJson(const SchemaPath& path);
SchemaPath schemaPathFromJson(const support::JsonIn& in);

// Maps keyed by paths travel as JSON objects whose member names are the rendered keys; rendering
// is injective, so no two entries share a member name.

// One member of such an object: the parsed path and the value, untouched.
template <class Value>
std::pair<SchemaPath, Value> parseSchemaPathKey(std::pair<std::string, Value> member) {
  return {parseSchemaPath(member.first), std::move(member.second)};
}

// The entries of a map as (rendered key, value) pairs, in the map's own order.
template <class Value, class Compare>
std::vector<std::pair<std::string, Value>> schemaPathKeyList(
    const std::map<SchemaPath, Value, Compare>& map) {
  std::vector<std::pair<std::string, Value>> list;
  list.reserve(map.size());
  for (const auto& [path, value] : map) list.emplace_back(renderSchemaPath(path), value);
  return list;
}

// The JSON object of a map from paths to sets of texts: each set as an array of strings.
support::Json schemaPathKeyedObject(const std::map<SchemaPath, std::set<std::string>>& map);

// The JSON object of any path-keyed map, each value written by write(value) -> support::Json.
template <class Value, class Write>
support::Json schemaPathMapToJson(const std::map<SchemaPath, Value>& map, Write&& write) {
  std::vector<support::JsonObject::Member> members;
  members.reserve(map.size());
  for (const auto& [key, value] : map) members.emplace_back(renderSchemaPath(key), write(value));
  return support::Json(support::JsonObject::fromMembers(std::move(members)));
}

// The same object as compact JSON text appended to out, each value by append(out, value).
template <class Value, class Append>
void appendSchemaPathMapJson(std::string& out, const std::map<SchemaPath, Value>& map,
                             Append&& append) {
  out += '{';
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) out += ',';
    first = false;
    support::appendJsonString(out, renderSchemaPath(key));
    out += ':';
    append(out, value);
  }
  out += '}';
}

// Reads a path-keyed map: every member value with read(JsonIn) (the member name on the failure
// path), then every member name parsed into its path. Throws support::JsonDecodeError: "expected
// HashMap Text a, encountered Array" for a value that is not an object, or read's failure. Of two
// names denoting the same path (only possible through redundant escapes) the first one is kept.
template <class Read>
auto schemaPathMapFromJson(const support::JsonIn& in, Read&& read)
    -> std::map<SchemaPath, std::decay_t<std::invoke_result_t<Read&, const support::JsonIn&>>> {
  using Value = std::decay_t<std::invoke_result_t<Read&, const support::JsonIn&>>;
  const support::JsonObject& object = in.object("HashMap Text a");
  std::vector<std::pair<SchemaPath, Value>> entries;
  entries.reserve(object.size());
  for (const auto& [name, value] : object) {
    entries.emplace_back(SchemaPath{}, read(in.member(name, value)));
  }
  std::size_t index = 0;
  for (const auto& member : object) entries[index++].first = parseSchemaPath(member.first);
  return std::map<SchemaPath, Value>(std::make_move_iterator(entries.begin()),
                                     std::make_move_iterator(entries.end()));
}

// "SchemaPath {spNamespace = \"public\", spPathedName = \"users\"}", in parentheses at
// precedence 11 or more.
std::string showSchemaPath(const SchemaPath& path, int precedence = 0);

// The hash of the first text seeds the hash of the second.
std::size_t hashTextPair(std::string_view first, std::string_view second) noexcept;
// hashTextPair of the namespace and the name.
std::size_t hashSchemaPath(const SchemaPath& path) noexcept;

}  // namespace lumra::sql

template <>
struct std::hash<lumra::sql::SchemaPath> {
  std::size_t operator()(const lumra::sql::SchemaPath& path) const noexcept {
    return lumra::sql::hashSchemaPath(path);
  }
};

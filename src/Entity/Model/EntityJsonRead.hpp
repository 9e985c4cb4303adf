#pragma once
// Reading entity records back from their JSON objects (EntityJson.hpp writes them).
//
// The members are read in field order and the first failure ends the reading:
// - a value that is not an object: "expected <Record>, encountered <kind>";
// - a missing member: "key \"<member>\" not present" at the object's path;
// - a member that fails: "failed to parse field <member>: " + the value reader's text, at the
//   path of the failure (so nested records collect one prefix per enclosing member);
// - bytes (pictures): a text member, then its Base64 (after the last comma of a data URL); a
//   decoding failure is reported at the object's path, without a prefix.
// Every member is required; an optional one may be null (absent), and may also be missing when
// RecordTraits<R>::jsonMayBeAbsent names it. Other members are ignored.
// Threads: pure functions.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "Entity/Model/EntityJson.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::entity {

// A reading that failed: where in the document, and why.
struct JsonReadFailure {
  support::JsonPath path;
  std::string message;
  friend bool operator==(const JsonReadFailure&, const JsonReadFailure&) = default;
};

// "Error in " + the path text + ": " + the message.
std::string formatJsonReadFailure(const JsonReadFailure& failure);

template <class T>
using JsonReading = std::variant<T, JsonReadFailure>;

// Runs read(JsonIn) on the value at the path; a JsonDecodeError becomes the failure. Never throws
// a reading failure.
template <class F>
auto readJsonValue(const support::Json& value, F&& read, support::JsonPath path = {})
    -> JsonReading<std::decay_t<std::invoke_result_t<F&, support::JsonIn>>> {
  try {
    return read(support::JsonIn(value, std::move(path)));
  } catch (const support::JsonDecodeError& e) {
    return JsonReadFailure{e.path(), e.text()};
  }
}

// The records whose every field has a member, and so can be read back.
template <typename R>
concept ReadableJsonRecord = JsonRecord<R> && !requires {
  RecordTraits<R>::jsonOmitted;
};

template <JsonRecord R>
constexpr bool jsonMayBeAbsent(std::string_view field) {
  if constexpr (requires { RecordTraits<R>::jsonMayBeAbsent; }) {
    return listsField(RecordTraits<R>::jsonMayBeAbsent, field);
  }
  return false;
}

namespace detail {

template <typename T>
struct OptionalValue {
  using type = void;
};
template <typename T>
struct OptionalValue<std::optional<T>> {
  using type = T;
};

// Reads one member of type T from the record's fields.
template <JsonRecord R, typename T>
T readJsonMember(const support::JsonFields& fields, std::string_view field) {
  const std::string_view key = jsonMemberName(field);
  using Inner = typename OptionalValue<T>::type;
  if constexpr (std::is_same_v<T, ByteString> || std::is_same_v<Inner, ByteString>) {
    // The text under the member's prefix, then its decoding at the object's path.
    std::optional<std::string> text;
    const auto readText = [](const support::JsonIn& v) { return v.text("Text"); };
    if constexpr (std::is_same_v<T, ByteString>) {
      text = fields.field(key, readText);
    } else if (jsonMayBeAbsent<R>(field)) {
      text = fields.optionalField(key, readText);
    } else {
      text = fields.field(key, [&](const support::JsonIn& v) {
        return v.isNull() ? std::optional<std::string>() : readText(v);
      });
    }
    auto decoded = decodeImageDataUrl(text);
    if (!decoded) fields.in().fail(decoded.error().text);
    auto& bytes = decoded.value();
    if constexpr (std::is_same_v<T, ByteString>) {
      return ByteString{std::move(*bytes)};
    } else {
      return bytes ? T(ByteString{std::move(*bytes)}) : T();
    }
  } else if constexpr (!std::is_void_v<Inner>) {
    if (jsonMayBeAbsent<R>(field)) return fields.optionalField(key, StoredCodec<Inner>::fromJson);
    return fields.field(key, StoredCodec<T>::fromJson);
  } else {
    return fields.field(key, StoredCodec<T>::fromJson);
  }
}

template <typename Fields>
struct MemberSlots;
template <typename... F>
struct MemberSlots<std::tuple<F...>> {
  using type = std::tuple<std::optional<typename F::Value>...>;
};

}  // namespace detail

// The record read from its JSON object. Throws support::JsonDecodeError (texts above).
template <ReadableJsonRecord R>
R recordFromJSON(const support::JsonIn& in) {
  const auto fields = support::JsonFields::plain(in, RecordTraits<R>::name);
  using Fields = std::remove_cvref_t<decltype(RecordTraits<R>::fields)>;
  typename detail::MemberSlots<Fields>::type slots;
  // Members one after another in field order: the first failure throws before later ones.
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((std::get<I>(slots).emplace(
         detail::readJsonMember<R, typename std::tuple_element_t<I, Fields>::Value>(
             fields, std::get<I>(RecordTraits<R>::fields).name))),
     ...);
  }
  (std::make_index_sequence<std::tuple_size_v<Fields>>{});
  return std::apply([](auto&... slot) { return R{std::move(*slot)...}; }, slots);
}

// The readers of the records the data model reads from JSON. Each throws support::JsonDecodeError.
Dataset datasetFromJSON(const support::JsonIn& in);
Snapshot snapshotFromJSON(const support::JsonIn& in);
Run runFromJSON(const support::JsonIn& in);

}  // namespace lumra::entity

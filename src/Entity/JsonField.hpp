#pragma once
// Structured values kept in one stored column as their compact JSON text (column type "json").
//
// Written as a database-specific value holding the UTF-8 JSON text; read back from bytes or
// text (a database hands "json" columns back in one of those forms; the database-specific value
// the writer produces is refused by the text reading, as the column is never read back raw).
// Threads: pure functions.
#include <string>
#include <string_view>
#include <utility>

#include "Entity/EntityDef.hpp"
#include "Entity/StoredValue.hpp"
#include "Support/Json.hpp"
#include "Support/JsonDecode.hpp"

namespace lumra::entity {

// SqlOther "json".
SqlType jsonFieldSqlType();

PersistValue jsonFieldToPersistValue(const support::Json& value);

// The JSON document of a stored value: bytes as they are, anything else through the text
// reading (whose failure is returned unchanged).
Read<std::string> jsonDocumentFromPersistValue(const PersistValue& value);

// Reads the document with read(support::JsonIn). Failures come back as "Error in $...: text":
// a syntax failure at "$", a refusal of read at the failing element's path. Never throws.
template <class F>
auto jsonFieldFromPersistValue(const PersistValue& value, F&& read)
    -> Read<std::decay_t<std::invoke_result_t<F&, support::JsonIn>>> {
  using T = std::decay_t<std::invoke_result_t<F&, support::JsonIn>>;
  auto document = jsonDocumentFromPersistValue(value);
  if (!document) return Read<T>::failure(document.failureText());
  std::string_view text = document.value();
  // Vertical tab and form feed also count as white space around a stored document.
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kSpace);
  text = first == std::string_view::npos ? std::string_view() : text.substr(first);
  text = text.substr(0, text.find_last_not_of(kSpace) + 1);
  try {
    return support::decodeJson(text, read);
  } catch (const support::JsonDecodeError& e) {
    return Read<T>::failure(e.what());
  }
}

}  // namespace lumra::entity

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

#include "Entity/Types/EntityDef.hpp"
#include "Entity/Types/StoredValue.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::entity {

// SqlOther "json".
SqlType jsonFieldSqlType();

PersistValue jsonFieldToPersistValue(const support::Json& value);

// The JSON document of a stored value: bytes as they are, anything else through the text
// reading (whose failure is returned unchanged).
Read<std::string> jsonDocumentFromPersistValue(const PersistValue& value);

// The one JSON value of a stored document, with white space (including vertical tab and form feed)
// allowed around it. Throws support::JsonDecodeError at "$": "endOfInput" when anything else
// follows the value, the parser's description for any other syntax failure.
support::Json parseJsonFieldDocument(std::string_view document);

// Reads the document with read(support::JsonIn). Failures come back as "Error in $...: text":
// a syntax failure at "$", a refusal of read at the failing element's path. Never throws.
template <class F>
auto jsonFieldFromPersistValue(const PersistValue& value, F&& read)
    -> Read<std::decay_t<std::invoke_result_t<F&, support::JsonIn>>> {
  using T = std::decay_t<std::invoke_result_t<F&, support::JsonIn>>;
  auto document = jsonDocumentFromPersistValue(value);
  if (!document) return Read<T>::failure(document.failureText());
  try {
    const support::Json parsed = parseJsonFieldDocument(document.value());
    return read(support::JsonIn(parsed));
  } catch (const support::JsonDecodeError& e) {
    return Read<T>::failure(e.what());
  }
}

// A free JSON value stored as its text: the parsed document itself.
Read<support::Json> jsonValueFromPersistValue(const PersistValue& value);

}  // namespace lumra::entity

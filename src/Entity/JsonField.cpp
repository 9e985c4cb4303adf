/*
 * Turns JSON values into stored text and gets the document text back.
 */
#include "Entity/JsonField.hpp"

namespace lumra::entity {

SqlType jsonFieldSqlType() { return sqlOther("json"); }

PersistValue jsonFieldToPersistValue(const support::Json& value) {
  return PersistDbSpecific{support::writeJson(value)};
}

Read<std::string> jsonDocumentFromPersistValue(const PersistValue& value) {
  // Bytes pass through unchanged; parsing is left to the caller.
  if (const auto* bytes = value.get<PersistByteString>()) return bytes->value;
  return textFromStoredValue(value);
}

}  // namespace lumra::entity

/*
 * Stores one JSON value as text and gets it back in two steps: the document is taken from the
 * stored value, then trimmed and parsed, with syntax errors turned into decode errors so that
 * jsonFieldFromPersistValue has one exception type to catch.
 */
#include "Entity/Types/JsonField.hpp"

namespace lumra::entity {
namespace {

// The parser's description of text after a complete value.
constexpr std::string_view kTrailingTextDescription = "unexpected text after the value";

}  // namespace

SqlType jsonFieldSqlType() { return sqlOther("json"); }

PersistValue jsonFieldToPersistValue(const support::Json& value) {
  return PersistDbSpecific{support::writeJson(value)};
}

Read<std::string> jsonDocumentFromPersistValue(const PersistValue& value) {
  if (const auto* bytes = value.get<PersistByteString>()) return bytes->value;
  return textFromStoredValue(value);
}

support::Json parseJsonFieldDocument(std::string_view document) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const auto first = document.find_first_not_of(kSpace);
  // A blank document becomes an empty one, because substr would throw on npos; the parser then
  // judges it. For " 1 ", first and last are both 1, so one character is kept.
  if (first == std::string_view::npos) {
    document = {};
  } else {
    document = document.substr(first, document.find_last_not_of(kSpace) + 1 - first);
  }
  try {
    // The trailing-text case is told apart by the parser's exact description, so both wordings
    // must stay equal or "{} {}" would no longer report "endOfInput".
    return support::parseJson(document);
  } catch (const support::JsonSyntaxError& e) {
    // A complete value followed by more text: the document holds more than one value.
    if (e.description() == kTrailingTextDescription) {
      throw support::JsonDecodeError(support::JsonPath(), "endOfInput");
    }
    throw support::JsonDecodeError(support::JsonPath(), e.what());
  }
}

Read<support::Json> jsonValueFromPersistValue(const PersistValue& value) {
  // The lambda returns by value, so the result does not refer to the parsed document, which is
  // local to jsonFieldFromPersistValue.
  return jsonFieldFromPersistValue(value, [](const support::JsonIn& in) { return in.value(); });
}

}  // namespace lumra::entity

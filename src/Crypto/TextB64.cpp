/*
 * Carries raw bytes to and from Base64 text for JSON, stored columns and display. All writers
 * encode through toBase64Text and both readers decode through fromBase64Text, so the outside forms
 * agree. The readers differ in how they refuse input: JSON throws, a stored value returns a
 * failure.
 */
#include "Crypto/TextB64.hpp"

#include "Support/Base64.hpp"

namespace lumra::crypto {

std::string toBase64Text(std::string_view bytes) { return support::base64Encode(bytes); }

std::optional<std::string> fromBase64Text(std::string_view text) {
  return support::base64Decode(text);
}

support::Json textB64ToJSON(const TextB64& value) { return toBase64Text(value.bytes); }

TextB64 textB64FromJSON(const support::JsonIn& in) {
  const std::string* text = in.value().asString();
  std::optional<std::string> bytes = text ? fromBase64Text(*text) : std::nullopt;
  // A value that is not a string and text that does not decode both arrive as nullopt, hence one
  // message. fail has to throw, as the next line dereferences bytes.
  if (!bytes) in.fail("empty");
  return TextB64{std::move(*bytes)};
}

entity::PersistValue textB64ToPersistValue(const TextB64& value) {
  return entity::PersistText{toBase64Text(value.bytes)};
}

entity::SqlType textB64SqlType() { return entity::sqlTypeOf(entity::SqlTypeKind::SqlString); }

entity::Read<TextB64> textB64FromPersistValue(const entity::PersistValue& value) {
  const auto* text = value.get<entity::PersistText>();
  if (text == nullptr) {
    return entity::Read<TextB64>::failure("Can only decode TextB64 from text values");
  }
  auto bytes = fromBase64Text(text->value);
  if (!bytes) return entity::Read<TextB64>::failure("Could not decode base64: " + text->value);
  return TextB64{std::move(*bytes)};
}

std::string showTextB64(const TextB64& value) { return toBase64Text(value.bytes); }

}  // namespace lumra::crypto

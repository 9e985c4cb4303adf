#pragma once
// A byte string whose every outside form (JSON, stored column, display) is its standard padded
// Base64 text: the salts, derived keys, ciphertexts and RSA integers of the encryption code.
// Threads: a plain value; every function here is pure.
#include <optional>
#include <string>
#include <string_view>

#include "Entity/Types/EntityDef.hpp"
#include "Entity/Types/StoredValue.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::crypto {

struct TextB64 {
  std::string bytes;
  friend bool operator==(const TextB64&, const TextB64&) = default;
};

// The Base64 text of bytes (never fails).
std::string toBase64Text(std::string_view bytes);
// The bytes of strict padded Base64 text, or nullopt (no reason is kept).
std::optional<std::string> fromBase64Text(std::string_view text);

// A JSON string of the Base64 text.
support::Json textB64ToJSON(const TextB64& value);
// Throws support::JsonDecodeError "empty" at in's path for anything but a JSON string holding
// valid Base64.
TextB64 textB64FromJSON(const support::JsonIn& in);

// PersistText of the Base64 text, in a SqlString column.
entity::PersistValue textB64ToPersistValue(const TextB64& value);
entity::SqlType textB64SqlType();
// Only PersistText reads: "Could not decode base64: " + the text when it is not Base64, "Can only
// decode TextB64 from text values" for every other kind (bytes included).
entity::Read<TextB64> textB64FromPersistValue(const entity::PersistValue& value);

// The Base64 text itself, unquoted and never parenthesised.
std::string showTextB64(const TextB64& value);

}  // namespace lumra::crypto

/*
 * Writes an encrypted envelope as a JSON object of two Base64 members and reads it back, accepting
 * an earlier pair of member names as well. One pair of names is chosen for the whole object before
 * any member is read, so the two namings are never mixed within one envelope. Nothing here
 * encrypts or decrypts.
 */
#include "Entity/Types/CredentialCipher.hpp"

#include <variant>

#include "Entity/Types/ImageDataUrl.hpp"

namespace lumra::entity {
namespace {

struct MemberNames {
  std::string_view key;
  std::string_view bytes;
};
constexpr MemberNames kMembers{"key", "bytes"};
// Envelopes written by earlier builds; read, never written.
constexpr MemberNames kEarlierMembers{"_eKey", "_eBytes"};

std::string base64Member(const support::JsonIn& in) {
  const std::string* text = in.value().asString();
  if (text == nullptr) in.fail("empty");
  // A member that is not a string and one that is not strict Base64 fail with the same text, so
  // the message does not tell them apart.
  auto decoded = base64DecodeStrict(*text);
  if (!decoded) in.fail("empty");
  return std::move(decoded).value();
}

bool hasMembers(const support::JsonObject& object, const MemberNames& names) {
  return object.contains(names.key) && object.contains(names.bytes);
}

// One current name is enough to rule the earlier form out. An object with "key" and "_eBytes" is
// thus read by the current names and fails for want of "bytes".
bool isEarlierForm(const support::JsonObject& object) {
  return !object.contains(kMembers.key) && !object.contains(kMembers.bytes) &&
         (object.contains(kEarlierMembers.key) || object.contains(kEarlierMembers.bytes));
}

}  // namespace

support::Json encToJSON(const Enc& envelope) {
  return support::JsonObject{{std::string(kMembers.key), base64Encode(envelope.eKey)},
                             {std::string(kMembers.bytes), base64Encode(envelope.eBytes)}};
}

bool looksLikeEncJSON(const support::Json& value) {
  const support::JsonObject* object = value.asObject();
  return object != nullptr &&
         (hasMembers(*object, kMembers) || hasMembers(*object, kEarlierMembers));
}

Enc encFromJSON(const support::JsonIn& in) {
  const support::JsonObject* object = in.value().asObject();
  if (object == nullptr) in.fail("empty");
  const MemberNames& names = isEarlierForm(*object) ? kEarlierMembers : kMembers;
  const auto fields = support::JsonFields::plain(in, "Object");
  std::string bytes = fields.field(names.bytes, base64Member);
  std::string key = fields.field(names.key, base64Member);
  return Enc{std::move(key), std::move(bytes)};
}

}  // namespace lumra::entity

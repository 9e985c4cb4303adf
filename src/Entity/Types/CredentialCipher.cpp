#include "Entity/Types/CredentialCipher.hpp"

#include <variant>

#include "Entity/Types/ImageDataUrl.hpp"

namespace lumra::entity {
namespace {

constexpr std::string_view kKeyMember = "_eKey";
constexpr std::string_view kBytesMember = "_eBytes";

std::string base64Member(const support::JsonIn& in) {
  auto decoded = base64DecodeStrict(in.text());
  if (decoded.index() == 1) in.fail(std::get<1>(std::move(decoded)));
  return std::get<0>(std::move(decoded));
}

}  // namespace

support::Json encToJSON(const Enc& envelope) {
  return support::JsonObject{{std::string(kKeyMember), base64Encode(envelope.eKey)},
                             {std::string(kBytesMember), base64Encode(envelope.eBytes)}};
}

bool looksLikeEncJSON(const support::Json& value) {
  const support::JsonObject* object = value.asObject();
  return object != nullptr && object->find(kKeyMember) != nullptr &&
         object->find(kBytesMember) != nullptr;
}

Enc encFromJSON(const support::JsonIn& in) {
  const auto fields = support::JsonFields::plain(in, "Enc");
  std::string key = fields.field(kKeyMember, base64Member);
  std::string bytes = fields.field(kBytesMember, base64Member);
  return Enc{std::move(key), std::move(bytes)};
}

}  // namespace lumra::entity

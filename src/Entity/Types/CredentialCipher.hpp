#pragma once
// The encryption of credentials kept in stored records: the envelope that holds one encrypted
// secret, and the interface of the cipher that makes and opens envelopes.
//
// The cipher itself (keys, algorithms) belongs to the encryption code; records that store a
// credential take a CredentialCipher and never see a key. An envelope travels in JSON as
// {"_eKey": Base64 of the encrypted data key, "_eBytes": Base64 of the encrypted secret}.
// Threads: an implementation must allow concurrent calls from any thread.
#include <optional>
#include <string>
#include <string_view>

#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::entity {

// One encrypted secret: its data key, itself encrypted, and the encrypted bytes.
struct Enc {
  std::string eKey;
  std::string eBytes;
  friend bool operator==(const Enc&, const Enc&) = default;
};

class CredentialCipher {
 public:
  virtual ~CredentialCipher() = default;
  // Seals the secret. Throws support::Error when the cipher cannot work (no key available).
  virtual Enc encrypt(std::string_view secret) const = 0;
  // The secret, or nullopt when the envelope was not made by this cipher's key or was altered.
  virtual std::optional<std::string> decrypt(const Enc& envelope) const = 0;
};

support::Json encToJSON(const Enc& envelope);
// True for an object with the two envelope members, however they read.
bool looksLikeEncJSON(const support::Json& value);
// Throws support::JsonDecodeError ("expected Enc, encountered String", "key \"_eKey\" not
// present", "failed to parse field _eKey: base64: input: invalid length").
Enc encFromJSON(const support::JsonIn& in);

}  // namespace lumra::entity

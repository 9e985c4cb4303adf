#pragma once
// The encryption of credentials kept in stored records: the envelope that holds one encrypted
// secret, and the interface of the cipher that makes and opens envelopes.
//
// The cipher itself (keys, algorithms) belongs to the encryption code; records that store a
// credential take a CredentialCipher and never see a key. An envelope travels in JSON as
// {"key": Base64 of the encrypted data key, "bytes": Base64 of the encrypted secret}; envelopes
// written by earlier builds named the members "_eKey" and "_eBytes", and still read.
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
// True for an object with the two envelope members (of either naming), however they read.
bool looksLikeEncJSON(const support::Json& value);
// Reads "bytes", then "key"; other members are ignored. Throws support::JsonDecodeError: "empty"
// for a non-object, "key \"bytes\" not present", "failed to parse field bytes: empty" (not a
// string of strict Base64) at $.bytes; the same for "key". An object with neither member but one
// of the earlier names is read by the earlier names, with the same texts.
Enc encFromJSON(const support::JsonIn& in);

}  // namespace lumra::entity

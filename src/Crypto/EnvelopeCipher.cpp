#include "Crypto/EnvelopeCipher.hpp"

#include "Crypto/Envelope.hpp"
#include "Support/Error.hpp"

namespace lumra::crypto {

entity::Enc EnvelopeCipher::encrypt(std::string_view secret) const {
  return crypto::encrypt(keys_.publicKey, support::Json(secret), random_);
}

std::optional<std::string> EnvelopeCipher::decrypt(const entity::Enc& envelope) const {
  try {
    return crypto::decrypt(keys_.privateKey, envelope,
                           [](const support::JsonIn& in) { return in.text("Text"); });
  } catch (const support::Error&) {
    // A CryptoException or a ragged block count: either way the envelope is not ours to open.
    return std::nullopt;
  }
}

}  // namespace lumra::crypto

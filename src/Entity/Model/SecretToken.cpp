/*
 * Draws twelve bytes per token from the given random source, splits them into a 64-bit and a
 * 32-bit draw and lets bidFromDraws form the Bid; the typed key makers only wrap that result.
 */
#include "Entity/Model/SecretToken.hpp"

#include <cstdint>
#include <cstring>
#include <string>

#include "Support/Error.hpp"

namespace lumra::entity {

Bid newSecretToken(crypto::RandomSource& random) {
  std::uint64_t v = 0;
  std::uint32_t w = 0;
  const std::string bytes = random.bytes(sizeof v + sizeof w);
  // A short result must stop here, because the two copies below read all twelve bytes.
  if (bytes.size() != sizeof v + sizeof w) {
    throw support::Error(support::ErrorKind::Internal, "the secure random source failed");
  }
  std::memcpy(&v, bytes.data(), sizeof v);
  std::memcpy(&w, bytes.data() + sizeof v, sizeof w);
  return bidFromDraws(v, w);
}

InviteTokenKey newInviteTokenKey(crypto::RandomSource& random) {
  return InviteTokenKey{newSecretToken(random)};
}

ResetTokenKey newResetTokenKey(crypto::RandomSource& random) {
  return ResetTokenKey{newSecretToken(random)};
}

SlackAuthTokenKey newSlackAuthTokenKey(crypto::RandomSource& random) {
  return SlackAuthTokenKey{newSecretToken(random)};
}

}  // namespace lumra::entity

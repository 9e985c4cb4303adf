#include "Crypto/Oaep.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdint>

#include "Support/Error.hpp"

namespace lumra::crypto {
namespace {

using Digest = std::array<unsigned char, kOaepHashLength>;

Digest sha256(std::string_view data) {
  Digest out{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw support::Error(support::ErrorKind::Internal, "SHA-256 is not available");
  }
  return out;
}

// MGF1 with SHA-256 (RFC 8017, appendix B.2.1).
std::string mgf1Sha256(std::string_view seed, std::size_t length) {
  std::string mask;
  mask.reserve(length + kOaepHashLength);
  std::string block(seed);
  block.resize(seed.size() + 4);
  for (std::uint32_t counter = 0; mask.size() < length; ++counter) {
    for (std::size_t i = 0; i < 4; ++i) {
      block[seed.size() + i] = static_cast<char>((counter >> (24 - 8 * i)) & 0xFF);
    }
    const Digest digest = sha256(block);
    mask.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  }
  mask.resize(length);
  return mask;
}

void xorInto(std::string& target, std::string_view mask) {
  for (std::size_t i = 0; i < target.size(); ++i)
    target[i] = static_cast<char>(target[i] ^ mask[i]);
}

}  // namespace

std::string oaepSha256Encode(std::string_view message, std::size_t modulusLength,
                             std::string_view seed) {
  const std::size_t dbLength = modulusLength - kOaepHashLength - 1;
  const Digest labelHash = sha256("");
  // DB = lHash || PS (zeros) || 0x01 || M
  std::string db(reinterpret_cast<const char*>(labelHash.data()), labelHash.size());
  db.resize(dbLength - message.size() - 1, '\0');
  db += '\x01';
  db += message;
  xorInto(db, mgf1Sha256(seed, dbLength));
  std::string maskedSeed(seed);
  xorInto(maskedSeed, mgf1Sha256(db, kOaepHashLength));
  return std::string(1, '\0') + maskedSeed + db;
}

}  // namespace lumra::crypto

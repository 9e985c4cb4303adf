#include "Crypto/RandomSource.hpp"

#include <openssl/rand.h>

#include <climits>

#include "Support/Error.hpp"

namespace lumra::crypto {

std::string SystemRandomSource::bytes(std::size_t n) {
  std::string out(n, '\0');
  if (n > static_cast<std::size_t>(INT_MAX) ||
      RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    throw support::Error(support::ErrorKind::Internal, "no secure random bytes are available");
  }
  return out;
}

}  // namespace lumra::crypto

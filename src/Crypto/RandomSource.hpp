#pragma once
// Where the encryption code draws its random bytes: IVs, AES keys, OAEP seeds and salts.
#include <cstddef>
#include <string>

namespace lumra::crypto {

// A source of cryptographically secure random bytes. Each implementation says which threads may
// call it.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Exactly n fresh bytes. Throws support::Error when no secure bytes can be had.
  virtual std::string bytes(std::size_t n) = 0;
};

// The operating system's generator, through OpenSSL's. Any thread may call it at any time.
class SystemRandomSource final : public RandomSource {
 public:
  std::string bytes(std::size_t n) override;
};

}  // namespace lumra::crypto

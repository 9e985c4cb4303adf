#pragma once
// Where the encryption code and the token makers draw their random bytes: IVs, AES keys, OAEP
// seeds, salts and tokens. The source is passed by reference to whatever draws from it (the
// envelope cipher keeps the reference), so its owner keeps it alive as long as any user; the
// bytes a call returns are the caller's.
// Threads: as each implementation says; SystemRandomSource may be called from any thread.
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

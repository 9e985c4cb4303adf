#pragma once
// The failures of the encryption code that end an operation: a refused RSA step, a refused AES
// key, key material of the wrong length, an IV of the wrong length.
// Threads: plain values.
#include <string>
#include <variant>

#include "Support/Error.hpp"

namespace lumra::crypto {

enum class RsaFailure {
  MessageSizeIncorrect,
  MessageTooLong,
  MessageNotRecognized,
  SignatureTooLong,
  InvalidParameters,
};
enum class AesFailure { CryptoError_KeySizeInvalid };

struct RSAError {
  RsaFailure kind;
  friend bool operator==(const RSAError&, const RSAError&) = default;
};
struct AESError {
  AesFailure kind;
  friend bool operator==(const AESError&, const AESError&) = default;
};
// The deciphered key material does not have the expected length.
struct KeyError {
  friend bool operator==(const KeyError&, const KeyError&) = default;
};
// The IV does not have the cipher's block length.
struct InitError {
  friend bool operator==(const InitError&, const InitError&) = default;
};
using CryptoFailure = std::variant<RSAError, AESError, KeyError, InitError>;

// "RSAError MessageTooLong", "AESError CryptoError_KeySizeInvalid", "KeyError", "InitError"; the
// two forms with an argument are wrapped in parentheses at support::kArgumentPrecedence or more.
std::string showCryptoFailure(const CryptoFailure& failure, int precedence = 0);

// what() is showCryptoFailure(failure()). Kind: Internal.
class CryptoException : public support::Error {
 public:
  explicit CryptoException(CryptoFailure failure);
  const CryptoFailure& failure() const noexcept { return failure_; }

 private:
  CryptoFailure failure_;
};

}  // namespace lumra::crypto

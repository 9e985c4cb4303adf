/*
 * Turns a CryptoFailure into its display text and carries both in an exception. showCryptoFailure
 * visits the variant with FailureDisplay, and the exception's constructor takes that text as its
 * message, so a new alternative needs an overload here before the code compiles.
 */
#include "Crypto/CryptoException.hpp"

#include <string_view>

#include "Support/Display/Display.hpp"

namespace lumra::crypto {
namespace {

std::string_view rsaFailureName(RsaFailure kind) {
  switch (kind) {
    case RsaFailure::MessageSizeIncorrect:
      return "MessageSizeIncorrect";
    case RsaFailure::MessageTooLong:
      return "MessageTooLong";
    case RsaFailure::MessageNotRecognized:
      return "MessageNotRecognized";
    case RsaFailure::SignatureTooLong:
      return "SignatureTooLong";
    case RsaFailure::InvalidParameters:
      return "InvalidParameters";
  }
  // Reached only for a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new enumerator is left out.
  return "InvalidParameters";
}

std::string_view aesFailureName(AesFailure kind) {
  switch (kind) {
    case AesFailure::CryptoError_KeySizeInvalid:
      return "CryptoError_KeySizeInvalid";
  }
  return "CryptoError_KeySizeInvalid";
}

struct FailureDisplay {
  int precedence;
  std::string operator()(const RSAError& e) const {
    return support::displayConstructor("RSAError", {std::string(rsaFailureName(e.kind))},
                                       precedence);
  }
  std::string operator()(const AESError& e) const {
    return support::displayConstructor("AESError", {std::string(aesFailureName(e.kind))},
                                       precedence);
  }
  std::string operator()(const KeyError&) const { return "KeyError"; }
  std::string operator()(const InitError&) const { return "InitError"; }
};

}  // namespace

std::string showCryptoFailure(const CryptoFailure& failure, int precedence) {
  return std::visit(FailureDisplay{precedence}, failure);
}

// Both initialisers read the parameter: the base is built before failure_, so the message cannot
// be made from the member.
CryptoException::CryptoException(CryptoFailure failure)
    : support::Error(support::ErrorKind::Internal, showCryptoFailure(failure)), failure_(failure) {}

}  // namespace lumra::crypto

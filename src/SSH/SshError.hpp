#pragma once
// The failures of the SSH binding and tunnel: SSHError, the kind of a failure (as a connect
// failure carries it in sql::SSHConnectError), the values two kinds carry (SSHOption, the refused
// session option; ServerValidationError, a host key that is unknown or differs from the accepted
// one), and SSHException, the one exception type (kind, the library's message and code).
//
// Text forms follow the shared display rules (support/Display): at precedence 11 a form with
// fields stands in parentheses. ServerValidationError, SSHOption and LogVerbosity also have JSON
// forms: {"tag", fields by name} or {"tag", "contents"}; a LogVerbosity is its name. Equality and
// order are structural: alternatives in declaration order, then their fields in order.
// Threads: immutable values; every function is pure.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "SSH/SshTypes.hpp"
#include "Support/Error.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::ssh {

// How much the SSH library logs; the numbers are the library's levels.
enum class LogVerbosity { LogNone = 0, LogWarning, LogProtocol, LogPacket, LogFunctions };
int logVerbosityNumber(LogVerbosity level) noexcept;
// Throws support::Error (Internal) for a number outside 0..4.
LogVerbosity logVerbosityFromNumber(int number);
// The level with the next higher / lower number. Throws support::Error (Internal) past
// LogFunctions / before LogNone.
LogVerbosity succLogVerbosity(LogVerbosity level);
LogVerbosity predLogVerbosity(LogVerbosity level);
std::string_view logVerbosityName(LogVerbosity level) noexcept;

namespace sshoption {
struct SSHHost {
  Hostname host;
  friend auto operator<=>(const SSHHost&, const SSHHost&) = default;
};
struct SSHUser {
  std::string user;
  friend auto operator<=>(const SSHUser&, const SSHUser&) = default;
};
struct SSHLogVerbosity {
  LogVerbosity level = LogVerbosity::LogNone;
  friend auto operator<=>(const SSHLogVerbosity&, const SSHLogVerbosity&) = default;
};
struct SSHPort {
  std::int64_t port = 0;
  friend auto operator<=>(const SSHPort&, const SSHPort&) = default;
};
}  // namespace sshoption
// One session option handed to the SSH library before connecting.
using SSHOption = std::variant<sshoption::SSHHost, sshoption::SSHUser, sshoption::SSHLogVerbosity,
                               sshoption::SSHPort>;

// No signature was accepted for the server; signature is the one it presented.
struct UnknownServerError {
  HostPort server;
  HostSignature signature;
  friend auto operator<=>(const UnknownServerError&, const UnknownServerError&) = default;
};
// The accepted signature (mismatch.expected) differs from the presented one (mismatch.actual).
struct SignatureMismatchError {
  HostPort server;
  SignatureMismatch mismatch;
  friend auto operator<=>(const SignatureMismatchError&, const SignatureMismatchError&) = default;
};
using ServerValidationError = std::variant<UnknownServerError, SignatureMismatchError>;

// The server and the signature it presented, whichever the alternative.
const HostPort& validationServer(const ServerValidationError& error) noexcept;
const HostSignature& presentedSignature(const ServerValidationError& error) noexcept;

namespace ssherror {
struct FailedToCreateSSHConnection {
  friend auto operator<=>(const FailedToCreateSSHConnection&,
                          const FailedToCreateSSHConnection&) = default;
};
struct FailedToSetSSHOption {
  SSHOption option;
  friend auto operator<=>(const FailedToSetSSHOption&, const FailedToSetSSHOption&) = default;
};
struct FailedToCreateSSHSession {
  friend auto operator<=>(const FailedToCreateSSHSession&,
                          const FailedToCreateSSHSession&) = default;
};
struct FailedToAuthenticate {
  std::string detail;
  friend auto operator<=>(const FailedToAuthenticate&, const FailedToAuthenticate&) = default;
};
struct FailedToCreateChannel {
  friend auto operator<=>(const FailedToCreateChannel&, const FailedToCreateChannel&) = default;
};
struct FailedToReadFromChannel {
  friend auto operator<=>(const FailedToReadFromChannel&, const FailedToReadFromChannel&) = default;
};
struct FailedToWriteToChannel {
  friend auto operator<=>(const FailedToWriteToChannel&, const FailedToWriteToChannel&) = default;
};
struct FailedDuringSelect {
  friend auto operator<=>(const FailedDuringSelect&, const FailedDuringSelect&) = default;
};
struct FailedToOpenForwardingChannel {
  friend auto operator<=>(const FailedToOpenForwardingChannel&,
                          const FailedToOpenForwardingChannel&) = default;
};
struct FailedToLoadPublicKey {
  std::string detail;
  friend auto operator<=>(const FailedToLoadPublicKey&, const FailedToLoadPublicKey&) = default;
};
struct FailedToLoadPrivateKey {
  std::string detail;
  friend auto operator<=>(const FailedToLoadPrivateKey&, const FailedToLoadPrivateKey&) = default;
};
struct InvalidPrivateKey {
  friend auto operator<=>(const InvalidPrivateKey&, const InvalidPrivateKey&) = default;
};
struct IncorrectPassword {
  friend auto operator<=>(const IncorrectPassword&, const IncorrectPassword&) = default;
};
struct FailedToDerivePublicKey {
  friend auto operator<=>(const FailedToDerivePublicKey&, const FailedToDerivePublicKey&) = default;
};
struct FailedToGetPublicKeyFromServer {
  friend auto operator<=>(const FailedToGetPublicKeyFromServer&,
                          const FailedToGetPublicKeyFromServer&) = default;
};
struct FailedToExportPublicKeyToBase64 {
  friend auto operator<=>(const FailedToExportPublicKeyToBase64&,
                          const FailedToExportPublicKeyToBase64&) = default;
};
struct FailedToValidateServerPublicKey {
  ServerValidationError error;
  friend auto operator<=>(const FailedToValidateServerPublicKey&,
                          const FailedToValidateServerPublicKey&) = default;
};
struct UnexpectedNullString {
  friend auto operator<=>(const UnexpectedNullString&, const UnexpectedNullString&) = default;
};
}  // namespace ssherror

using SSHError =
    std::variant<ssherror::FailedToCreateSSHConnection, ssherror::FailedToSetSSHOption,
                 ssherror::FailedToCreateSSHSession, ssherror::FailedToAuthenticate,
                 ssherror::FailedToCreateChannel, ssherror::FailedToReadFromChannel,
                 ssherror::FailedToWriteToChannel, ssherror::FailedDuringSelect,
                 ssherror::FailedToOpenForwardingChannel, ssherror::FailedToLoadPublicKey,
                 ssherror::FailedToLoadPrivateKey, ssherror::InvalidPrivateKey,
                 ssherror::IncorrectPassword, ssherror::FailedToDerivePublicKey,
                 ssherror::FailedToGetPublicKeyFromServer,
                 ssherror::FailedToExportPublicKeyToBase64,
                 ssherror::FailedToValidateServerPublicKey, ssherror::UnexpectedNullString>;

// The alternative's name ("IncorrectPassword"), in declaration order.
inline const char* sshErrorName(const SSHError& error) noexcept {
  static constexpr const char* kNames[] = {"FailedToCreateSSHConnection",
                                           "FailedToSetSSHOption",
                                           "FailedToCreateSSHSession",
                                           "FailedToAuthenticate",
                                           "FailedToCreateChannel",
                                           "FailedToReadFromChannel",
                                           "FailedToWriteToChannel",
                                           "FailedDuringSelect",
                                           "FailedToOpenForwardingChannel",
                                           "FailedToLoadPublicKey",
                                           "FailedToLoadPrivateKey",
                                           "InvalidPrivateKey",
                                           "IncorrectPassword",
                                           "FailedToDerivePublicKey",
                                           "FailedToGetPublicKeyFromServer",
                                           "FailedToExportPublicKeyToBase64",
                                           "FailedToValidateServerPublicKey",
                                           "UnexpectedNullString"};
  return kNames[error.index()];
}

// The text carried by FailedToAuthenticate, FailedToLoadPublicKey or FailedToLoadPrivateKey;
// nullptr for every other kind.
inline const std::string* sshErrorDetail(const SSHError& error) noexcept {
  return std::visit(
      [](const auto& alternative) -> const std::string* {
        if constexpr (requires { alternative.detail; }) {
          return &alternative.detail;
        } else {
          return nullptr;
        }
      },
      error);
}

// The one exception of the SSH binding: its kind, the library's error text for the session at
// the time (possibly empty) and the library's error code. what() is its text form.
class SSHException : public support::Error {
 public:
  SSHException(SSHError kind, std::string message, std::int64_t code);

  const SSHError& kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  std::int64_t code() const noexcept { return code_; }

  friend bool operator==(const SSHException& a, const SSHException& b) {
    return a.kind_ == b.kind_ && a.message_ == b.message_ && a.code_ == b.code_;
  }
  // By kind, then message, then code.
  friend std::strong_ordering operator<=>(const SSHException& a, const SSHException& b) {
    return std::tie(a.kind_, a.message_, a.code_) <=> std::tie(b.kind_, b.message_, b.code_);
  }

 private:
  SSHError kind_;
  std::string message_;
  std::int64_t code_;
};

std::string showsPrecSshOption(int precedence, const SSHOption& option);
std::string showsPrecServerValidationError(int precedence, const ServerValidationError& error);
std::string showsPrecSshError(int precedence, const SSHError& error);
// "SSHException " kind message code, each at precedence 11.
std::string showsPrecSshException(int precedence, const SSHException& exception);

support::Json logVerbosityToJson(LogVerbosity level);
support::Json sshOptionToJson(const SSHOption& option);
support::Json serverValidationErrorToJson(const ServerValidationError& error);
// Readers; throw support::JsonDecodeError.
LogVerbosity logVerbosityFromJson(const support::JsonIn& in);
SSHOption sshOptionFromJson(const support::JsonIn& in);
ServerValidationError serverValidationErrorFromJson(const support::JsonIn& in);

}  // namespace lumra::ssh

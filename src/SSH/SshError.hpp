#pragma once
// SSHError: the kind of an SSH failure, as the SSH tunnel reports it and a connect failure
// carries it (sql::SSHConnectError).
//
// The alternatives with a payload carry it as text for now (the refused option, the library's
// message, the key file, the reason the server's key was refused).
// Threads: plain values.
#include <string>
#include <variant>

namespace lumra::ssh {

namespace ssherror {
struct FailedToCreateSSHConnection {
  friend bool operator==(const FailedToCreateSSHConnection&,
                         const FailedToCreateSSHConnection&) = default;
};
struct FailedToSetSSHOption {
  std::string detail;
  friend bool operator==(const FailedToSetSSHOption&, const FailedToSetSSHOption&) = default;
};
struct FailedToCreateSSHSession {
  friend bool operator==(const FailedToCreateSSHSession&,
                         const FailedToCreateSSHSession&) = default;
};
struct FailedToAuthenticate {
  std::string detail;
  friend bool operator==(const FailedToAuthenticate&, const FailedToAuthenticate&) = default;
};
struct FailedToCreateChannel {
  friend bool operator==(const FailedToCreateChannel&, const FailedToCreateChannel&) = default;
};
struct FailedToReadFromChannel {
  friend bool operator==(const FailedToReadFromChannel&, const FailedToReadFromChannel&) = default;
};
struct FailedToWriteToChannel {
  friend bool operator==(const FailedToWriteToChannel&, const FailedToWriteToChannel&) = default;
};
struct FailedDuringSelect {
  friend bool operator==(const FailedDuringSelect&, const FailedDuringSelect&) = default;
};
struct FailedToOpenForwardingChannel {
  friend bool operator==(const FailedToOpenForwardingChannel&,
                         const FailedToOpenForwardingChannel&) = default;
};
struct FailedToLoadPublicKey {
  std::string detail;
  friend bool operator==(const FailedToLoadPublicKey&, const FailedToLoadPublicKey&) = default;
};
struct FailedToLoadPrivateKey {
  std::string detail;
  friend bool operator==(const FailedToLoadPrivateKey&, const FailedToLoadPrivateKey&) = default;
};
struct InvalidPrivateKey {
  friend bool operator==(const InvalidPrivateKey&, const InvalidPrivateKey&) = default;
};
struct IncorrectPassword {
  friend bool operator==(const IncorrectPassword&, const IncorrectPassword&) = default;
};
struct FailedToDerivePublicKey {
  friend bool operator==(const FailedToDerivePublicKey&, const FailedToDerivePublicKey&) = default;
};
struct FailedToGetPublicKeyFromServer {
  friend bool operator==(const FailedToGetPublicKeyFromServer&,
                         const FailedToGetPublicKeyFromServer&) = default;
};
struct FailedToExportPublicKeyToBase64 {
  friend bool operator==(const FailedToExportPublicKeyToBase64&,
                         const FailedToExportPublicKeyToBase64&) = default;
};
struct FailedToValidateServerPublicKey {
  std::string detail;
  friend bool operator==(const FailedToValidateServerPublicKey&,
                         const FailedToValidateServerPublicKey&) = default;
};
struct UnexpectedNullString {
  friend bool operator==(const UnexpectedNullString&, const UnexpectedNullString&) = default;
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

// The payload text of an alternative that has one; nullptr otherwise.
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

}  // namespace lumra::ssh

#pragma once
// The plain values that describe an SSH server and a login to it: single-value wrappers, the
// server's endpoint (HostPort), the identity of its host key (HostSignature), a pair of differing
// signatures, and the four kinds of credentials.
//
// Order and equality are structural: texts compare by their UTF-8 bytes, which is code-point
// order; a Credentials value compares by alternative first. Text forms mask every password.
// JSON forms: wrappers as their bare content, records as objects named by field, Credentials as
// {"tag", "contents": [fields]}; readers throw support::JsonDecodeError with fixed texts and add
// no path step for members.
// Threads: immutable values; every function is pure.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::ssh {

struct Hostname {
  std::string unHostname;
  friend auto operator<=>(const Hostname&, const Hostname&) = default;
};
struct Port {
  std::int64_t unPort = 0;
  friend auto operator<=>(const Port&, const Port&) = default;
};
struct Username {
  std::string unUsername;
  friend auto operator<=>(const Username&, const Username&) = default;
};
// A password or a private key's passphrase: a secret, never shown.
struct Password {
  std::string unPassword;
  friend auto operator<=>(const Password&, const Password&) = default;
};
struct PrivateKeyFilePath {
  std::string unPrivateKeyFilePath;
  friend auto operator<=>(const PrivateKeyFilePath&, const PrivateKeyFilePath&) = default;
};
struct PublicKeyFilePath {
  std::string unPublicKeyFilePath;
  friend auto operator<=>(const PublicKeyFilePath&, const PublicKeyFilePath&) = default;
};
struct PublicKeyBase64 {
  std::string text;
  friend auto operator<=>(const PublicKeyBase64&, const PublicKeyBase64&) = default;
};
// The name of a connection's incoming cipher, as the SSH library reports it.
struct EncryptionMethod {
  std::string text;
  friend auto operator<=>(const EncryptionMethod&, const EncryptionMethod&) = default;
};

struct HostPort {
  Hostname host;
  Port port;
  friend auto operator<=>(const HostPort&, const HostPort&) = default;
};
// A server's host key as it was seen: the key, and the incoming cipher of the connection it was
// seen on (kept with it as it was stored; the host-key check compares the key alone). Equality
// is of both fields.
struct HostSignature {
  EncryptionMethod method;
  PublicKeyBase64 pubkey;
  friend auto operator<=>(const HostSignature&, const HostSignature&) = default;
};
struct SignatureMismatch {
  HostSignature expected;  // accepted earlier
  HostSignature actual;    // presented by the server
  friend auto operator<=>(const SignatureMismatch&, const SignatureMismatch&) = default;
};

// Keyboard-interactive login; the password answers the server's prompts.
struct CredsPassword {
  Username user;
  Password password;
  friend auto operator<=>(const CredsPassword&, const CredsPassword&) = default;
};
// Public-key login with the keys the SSH library finds itself (an agent, default key files).
struct CredsAutoKey {
  Username user;
  Password passphrase;
  friend auto operator<=>(const CredsAutoKey&, const CredsAutoKey&) = default;
};
// Public-key login with one private key file; its public key is derived from it.
struct CredsPrivateKey {
  Username user;
  Password passphrase;
  PrivateKeyFilePath privateKey;
  friend auto operator<=>(const CredsPrivateKey&, const CredsPrivateKey&) = default;
};
struct CredsKeyPair {
  Username user;
  Password passphrase;
  PrivateKeyFilePath privateKey;
  PublicKeyFilePath publicKey;
  friend auto operator<=>(const CredsKeyPair&, const CredsKeyPair&) = default;
};
using Credentials = std::variant<CredsPassword, CredsAutoKey, CredsPrivateKey, CredsKeyPair>;

// The login user of any alternative.
const Username& credentialsUser(const Credentials& credentials);

// Text forms at a precedence (0: top level or a record field; 11: an argument, where records
// and alternatives with fields stand in parentheses).
std::string showHostname(const Hostname& value, int precedence = 0);
std::string showPort(const Port& value, int precedence = 0);
std::string showHostPort(const HostPort& value, int precedence = 0);
std::string showHostSignature(const HostSignature& value, int precedence = 0);
std::string showSignatureMismatch(const SignatureMismatch& value, int precedence = 0);
std::string showCredentials(const Credentials& value, int precedence = 0);

// A hash consistent with equality, folded from salt.
std::size_t hashHostPort(const HostPort& value, std::size_t salt = 0) noexcept;

support::Json hostnameToJson(const Hostname& value);
support::Json portToJson(const Port& value);
support::Json hostPortToJson(const HostPort& value);
support::Json hostSignatureToJson(const HostSignature& value);
support::Json signatureMismatchToJson(const SignatureMismatch& value);
support::Json credentialsToJson(const Credentials& value);

Hostname hostnameFromJson(const support::JsonIn& in);
// A JSON number of no fraction (a port of 22.5 is refused, not read as 22); no range check beyond
// the 64-bit one.
Port portFromJson(const support::JsonIn& in);
// The readers of records fail at the path of the member that is wrong ("$.port"), or at the
// record's own for one that is missing.
HostPort hostPortFromJson(const support::JsonIn& in);
HostSignature hostSignatureFromJson(const support::JsonIn& in);
SignatureMismatch signatureMismatchFromJson(const support::JsonIn& in);
Credentials credentialsFromJson(const support::JsonIn& in);

}  // namespace lumra::ssh

template <>
struct std::hash<lumra::ssh::HostPort> {
  std::size_t operator()(const lumra::ssh::HostPort& value) const noexcept {
    return lumra::ssh::hashHostPort(value);
  }
};

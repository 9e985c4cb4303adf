#pragma once
// SSH forwarding settings (the server to tunnel through and its login) and SshEvent, one event
// the SSH tunnel reports, which is logged as a "clientSsh" record at INFO.
//
// The JSON forms carry passwords in clear (they are never logged); the displays mask them.
// SshEvent contents go to the client log and the remote service: the tunnel puts no secret there.
// Threads: plain values; all functions are pure.
#include <compare>
#include <cstdint>
#include <string>
#include <variant>

#include "Logging/LogEvent.hpp"
#include "Logging/LogLevel.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::ssh {

struct PasswordAuth {
  std::string saPassword;
  friend auto operator<=>(const PasswordAuth&, const PasswordAuth&) = default;
};
struct PrivateKeyAuth {
  std::string saKeyFile;
  std::string saPassword;
  friend auto operator<=>(const PrivateKeyAuth&, const PrivateKeyAuth&) = default;
};
// Every PasswordAuth orders before every PrivateKeyAuth.
using SshAuth = std::variant<PasswordAuth, PrivateKeyAuth>;

struct SshForwarding {
  std::string sfHost;
  std::int64_t sfPort = 22;
  std::string sfUser;
  SshAuth sfAuth;
  friend auto operator<=>(const SshForwarding&, const SshForwarding&) = default;
};

struct SshEvent {
  static constexpr logging::LogEventType kLogEventType = logging::LogEventType::ClientSshEventType;
  std::string seTag;
  support::Json seContents;

  logging::Level level() const { return logging::Level::INFO; }
  support::Json data() const;  // {"tag", "contents"}
  friend bool operator==(const SshEvent&, const SshEvent&) = default;
};

// The password of either variant.
const std::string& sshAuthPassword(const SshAuth& auth);
SshAuth withSshAuthPassword(SshAuth auth, std::string password);
// Replaces the key file of a PrivateKeyAuth; a PasswordAuth comes back unchanged.
SshAuth withSshAuthKeyFile(SshAuth auth, std::string keyFile);

support::Json sshAuthToJson(const SshAuth& auth);
support::Json sshForwardingToJson(const SshForwarding& forwarding);
support::Json sshEventToJson(const SshEvent& event);
// The compact text of the same objects, members in the order written above.
std::string sshAuthToEncoding(const SshAuth& auth);
std::string sshForwardingToEncoding(const SshForwarding& forwarding);
std::string sshEventToEncoding(const SshEvent& event);

// Readers; throw support::JsonDecodeError with the texts of each type ("When parsing
// Lumra.Sql.Types.SshAuth expected Object but got Array.", "key \"tag\" not present", ...).
SshAuth sshAuthFromJson(const support::JsonIn& in);
SshForwarding sshForwardingFromJson(const support::JsonIn& in);
SshEvent sshEventFromJson(const support::JsonIn& in);

// Record displays with every password masked; in parentheses at precedence 11 or more.
std::string showSshAuth(const SshAuth& auth, int precedence = 0);
std::string showSshForwarding(const SshForwarding& forwarding, int precedence = 0);
std::string showSshEvent(const SshEvent& event, int precedence = 0);

// The log function's sink for tunnel events: logs SshEvent {tag, contents} at the current time.
void logSshEvent(const logging::LogFn& log, std::string tag, support::Json contents);

}  // namespace lumra::ssh

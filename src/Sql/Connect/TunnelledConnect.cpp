#include <atomic>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>
#include <variant>

#include "Logging/LogEvent.hpp"
#include "SSH/SshConnect.hpp"
#include "SSH/SshForwarding.hpp"
#include "SSH/SshTunnel.hpp"
#include "Sql/Connect/Connect.hpp"

namespace lumra::sql {
namespace {

// One tunnel and the number of open connections through it; shared by all of them.
struct TunnelShare {
  explicit TunnelShare(ssh::SshProxy tunnel) : proxy(std::move(tunnel)) {}
  ssh::SshProxy proxy;
  std::atomic<int> uses{1};

  // Gives one use back; the last one stops the tunnel.
  void release() {
    if (uses.fetch_sub(1) - 1 <= 0) proxy.stop();
  }
};

std::optional<std::string> trimmedSetting(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = trimPortText(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Whether a start ended because the key refused its passphrase.
bool refusedPassphrase(const std::variant<ssh::ProxyOutcome, ssh::SshProxy>& started) {
  const auto* outcome = std::get_if<ssh::ProxyOutcome>(&started);
  const auto* caught = outcome ? std::get_if<ssh::CaughtSSHException>(outcome) : nullptr;
  return caught &&
         std::holds_alternative<ssh::ssherror::IncorrectPassword>(caught->exception.kind());
}

ConnectException checkMessage(std::string_view what) {
  return ConnectException(ConnectError{"Please check your SSH " + std::string(what) + "."});
}

Connection tunnelledConnection(const DriverConnect& connect, const logging::LogFn& log,
                               const std::shared_ptr<TunnelShare>& share,
                               const ssh::HostPort& target, const ConnectionInfo& rewritten,
                               RawConnection raw);

// What a connection through a tunnel that ended by itself says of it.
std::string tunnelEndedText(const std::string& reason) {
  return "The SSH tunnel ended: " + reason + ".";
}

// The failure to answer for a driver connect through the tunnel that failed with failure: when
// the SSH server could not open the channel to the database, or the tunnel ended under the
// connect, the driver only saw its connection closed (and names the tunnel's own port), and the
// tunnel's reason is the one that tells the user what is wrong.
ConnectException throughTunnelFailure(const TunnelShare& share, const ssh::HostPort& target,
                                      ConnectException failure) {
  const std::optional<ssh::SSHException> refused = share.proxy.forwardingFailure();
  if (!refused) {
    if (std::optional<std::string> lost = share.proxy.lostReason()) {
      return ConnectException(ConnectError{tunnelEndedText(*lost)});
    }
    return failure;
  }
  return ConnectException(SSHConnectError{
      refused->kind(), "the SSH server could not reach the database at " + target.host.unHostname +
                           ":" + std::to_string(target.port.unPort) +
                           (refused->message().empty() ? "" : ": " + refused->message())});
}

// A new connection through the share's tunnel, for which the caller has taken one use; that use
// goes back when the driver cannot connect.
ReconnectResult connectThroughShare(const DriverConnect& connect, const logging::LogFn& log,
                                    const std::shared_ptr<TunnelShare>& share,
                                    const ssh::HostPort& target, const ConnectionInfo& rewritten,
                                    std::chrono::nanoseconds limit, std::stop_token cancel = {}) {
  RawConnectResult attempt = tryConnectWith(connect, log, rewritten, limit, std::move(cancel));
  if (auto* failure = std::get_if<ConnectException>(&attempt)) {
    ConnectException answer = throughTunnelFailure(*share, target, std::move(*failure));
    share->release();
    return answer;
  }
  return tunnelledConnection(connect, log, share, target, rewritten,
                             std::get<RawConnection>(std::move(attempt)));
}

Connection tunnelledConnection(const DriverConnect& connect, const logging::LogFn& log,
                               const std::shared_ptr<TunnelShare>& share,
                               const ssh::HostPort& target, const ConnectionInfo& rewritten,
                               RawConnection raw) {
  Connection connection;
  connection.cReconnect = [connect, log, share, target, rewritten]() -> ReconnectResult {
    share->uses.fetch_add(1);
    return connectThroughShare(connect, log, share, target, rewritten, connectTimeLimit());
  };
  // A second close of the same connection must not take another connection's share.
  auto closed = std::make_shared<std::atomic<bool>>(false);
  connection.cClose = [share, closed, rawClose = raw.rcClose] {
    if (closed->exchange(true)) return;
    share->release();
    if (rawClose) rawClose();
  };
  connection.cRaw = std::move(raw);
  connection.cPathLost = [share]() -> std::optional<std::string> {
    std::optional<std::string> reason = share->proxy.lostReason();
    if (!reason) return std::nullopt;
    return tunnelEndedText(*reason);
  };
  return connection;
}

}  // namespace

ConnectResult connectThroughSsh(DriverConnect connect, const logging::LogFn& log,
                                const ssh::KnownHostsDB& knownHosts, const ConnectionInfo& info,
                                std::optional<std::chrono::nanoseconds> limit,
                                std::stop_token cancel) {
  const std::optional<std::string> sshHost = trimmedSetting(info.ciSshHost);
  if (!sshHost) return checkMessage("hostname");
  const auto sshPort = resolvePort(sshPortText(info));
  if (const auto* bad = std::get_if<ConnectError>(&sshPort)) return ConnectException(*bad);
  const std::optional<std::string> sshUser = trimmedSetting(info.ciSshUser);
  if (!sshUser) return checkMessage("username");
  const std::optional<std::string> keyFile = trimmedSetting(info.ciSshKeyFile);
  if (!keyFile) return checkMessage("private key");
  const auto dbPort = resolvePort(dbPortText(info));
  if (const auto* bad = std::get_if<ConnectError>(&dbPort)) return ConnectException(*bad);
  // A passphrase may begin or end with a space: it is tried as it was given, and trimmed only
  // when the key refuses it that way (a pasted passphrase often brings a space along).
  const std::string passphrase = info.ciSshPassword.value_or("");
  const std::string trimmedPassphrase = trimmedSetting(info.ciSshPassword).value_or("");

  const ssh::HostPort target{{info.ciHost.value_or("127.0.0.1")},
                             {std::get<std::uint16_t>(dbPort)}};
  const auto startWith = [&](const std::string& keyPassphrase) {
    return ssh::startSshProxy(
        ssh::SshProxyOptions{
            .spoCredentials = ssh::CredsPrivateKey{{*sshUser}, {keyPassphrase}, {*keyFile}},
            .spoSshServer = ssh::HostPort{{*sshHost}, {std::get<std::uint16_t>(sshPort)}},
            .spoTarget = target,
            .spoKnownHosts = knownHosts,
            .spoEventSink =
                [log](const std::string& tag, const support::Json& contents) {
                  ssh::logSshEvent(log, tag, contents);
                },
            .spoStartTimeLimit = sshStartTimeLimit(),
            .spoKeepaliveInterval = sshKeepaliveInterval(),
        },
        cancel);
  };
  auto started = startWith(passphrase);
  if (trimmedPassphrase != passphrase && refusedPassphrase(started) && !cancel.stop_requested()) {
    started = startWith(trimmedPassphrase);
  }
  if (cancel.stop_requested()) {
    // Whatever the start made goes: a cancelled attempt keeps nothing.
    if (auto* proxy = std::get_if<ssh::SshProxy>(&started)) proxy->stop();
    return ConnectException(ConnectError{std::string(kConnectCancelledText)});
  }
  if (auto* outcome = std::get_if<ssh::ProxyOutcome>(&started)) {
    if (auto* caught = std::get_if<ssh::CaughtSSHException>(outcome)) {
      return ConnectException(
          SSHConnectError{caught->exception.kind(), caught->exception.message()});
    }
    return ConnectException(ConnectError{ssh::showsPrecProxyOutcome(0, *outcome)});
  }
  auto share = std::make_shared<TunnelShare>(std::get<ssh::SshProxy>(std::move(started)));

  ConnectionInfo rewritten = info;
  rewritten.ciHost = "127.0.0.1";
  rewritten.ciPort = std::to_string(share->proxy.localPort());
  return connectThroughShare(connect, log, share, target, rewritten,
                             limit.value_or(connectTimeLimit()), std::move(cancel));
}

}  // namespace lumra::sql

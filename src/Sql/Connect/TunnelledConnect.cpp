#include <atomic>
#include <memory>
#include <utility>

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

ConnectException checkMessage(std::string_view what) {
  return ConnectException(ConnectError{"Please check your SSH " + std::string(what) + "."});
}

Connection tunnelledConnection(const DriverConnect& connect, const logging::LogFn& log,
                               const std::shared_ptr<TunnelShare>& share,
                               const ConnectionInfo& rewritten, RawConnection raw);

// A new connection through the share's tunnel, for which the caller has taken one use; that use
// goes back when the driver cannot connect.
ReconnectResult connectThroughShare(const DriverConnect& connect, const logging::LogFn& log,
                                    const std::shared_ptr<TunnelShare>& share,
                                    const ConnectionInfo& rewritten,
                                    std::chrono::nanoseconds limit) {
  RawConnectResult attempt = tryConnectWith(connect, log, rewritten, limit);
  if (auto* failure = std::get_if<ConnectException>(&attempt)) {
    share->release();
    return std::move(*failure);
  }
  return tunnelledConnection(connect, log, share, rewritten,
                             std::get<RawConnection>(std::move(attempt)));
}

Connection tunnelledConnection(const DriverConnect& connect, const logging::LogFn& log,
                               const std::shared_ptr<TunnelShare>& share,
                               const ConnectionInfo& rewritten, RawConnection raw) {
  Connection connection;
  connection.cReconnect = [connect, log, share, rewritten]() -> ReconnectResult {
    share->uses.fetch_add(1);
    return connectThroughShare(connect, log, share, rewritten, connectTimeLimit());
  };
  // A second close of the same connection must not take another connection's share.
  auto closed = std::make_shared<std::atomic<bool>>(false);
  connection.cClose = [share, closed, rawClose = raw.rcClose] {
    if (closed->exchange(true)) return;
    share->release();
    if (rawClose) rawClose();
  };
  connection.cRaw = std::move(raw);
  return connection;
}

}  // namespace

ConnectResult connectThroughSsh(DriverConnect connect, const logging::LogFn& log,
                                const ssh::KnownHostsDB& knownHosts, const ConnectionInfo& info,
                                std::optional<std::chrono::nanoseconds> limit) {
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
  const std::string passphrase = trimmedSetting(info.ciSshPassword).value_or("");

  ssh::SshProxyOptions options{
      .spoCredentials = ssh::CredsPrivateKey{{*sshUser}, {passphrase}, {*keyFile}},
      .spoSshServer = ssh::HostPort{{*sshHost}, {std::get<std::uint16_t>(sshPort)}},
      .spoTarget =
          ssh::HostPort{{info.ciHost.value_or("127.0.0.1")}, {std::get<std::uint16_t>(dbPort)}},
      .spoKnownHosts = knownHosts,
      .spoEventSink = [log](
                          const std::string& tag,
                          const support::Json& contents) { ssh::logSshEvent(log, tag, contents); },
  };
  auto started = ssh::startSshProxy(std::move(options));
  if (auto* outcome = std::get_if<ssh::ProxyOutcome>(&started)) {
    if (auto* caught = std::get_if<ssh::CaughtSSHException>(outcome)) {
      return ConnectException(SSHConnectError{caught->exception.kind()});
    }
    return ConnectException(ConnectError{ssh::showsPrecProxyOutcome(0, *outcome)});
  }
  auto share = std::make_shared<TunnelShare>(std::get<ssh::SshProxy>(std::move(started)));

  ConnectionInfo rewritten = info;
  rewritten.ciHost = "127.0.0.1";
  rewritten.ciPort = std::to_string(share->proxy.localPort());
  return connectThroughShare(connect, log, share, rewritten, limit.value_or(connectTimeLimit()));
}

}  // namespace lumra::sql

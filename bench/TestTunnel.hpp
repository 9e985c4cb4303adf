#pragma once
// The in-process SSH tunnel (the one a connection with useSsh takes) through the SSH test server
// (scripts/test-sshd.sh) to a database, for the benchmarks that measure it beside OpenSSH's own.
#include <benchmark/benchmark.h>

#include <fstream>
#include <optional>
#include <string>
#include <variant>

#include "OpenSshForward.hpp"
#include "SSH/KnownHosts.hpp"
#include "SSH/SshConnect.hpp"
#include "SSH/SshTunnel.hpp"

namespace lumra::bench {

// A tunnel along road (its target, the test user and key) that trusts the test server's host key,
// its SSH connection made to sshPort of the SSH server's host (the server's own port, or a relay's
// in front of it); nullopt after marking the benchmark skipped.
inline std::optional<ssh::SshProxy> startTestTunnel(benchmark::State& state,
                                                    const SshForwardRoad& road, int sshPort) {
  std::ifstream pub(road.sshDir + "/host_ed25519.pub");
  std::string type;
  std::string key;
  pub >> type >> key;
  const ssh::HostPort server{{road.sshHost}, {sshPort}};
  ssh::KnownHostsDB known = ssh::newInMemoryKnownHostsDB();
  known.khdbInsert(server, ssh::HostSignature{{"aes128-ctr"}, {key}});
  auto started = ssh::startSshProxy(
      ssh::SshProxyOptions{ssh::CredsPrivateKey{{road.sshUser}, {""}, {road.sshDir + "/id_plain"}},
                           server,
                           ssh::HostPort{{road.targetHost}, {std::stoi(road.targetPort)}},
                           known,
                           {}});
  if (auto* outcome = std::get_if<ssh::ProxyOutcome>(&started)) {
    state.SkipWithError(ssh::showsPrecProxyOutcome(0, *outcome).c_str());
    return std::nullopt;
  }
  return std::get<ssh::SshProxy>(std::move(started));
}

}  // namespace lumra::bench

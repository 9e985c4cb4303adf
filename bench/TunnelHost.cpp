// A tunnel to the PostgreSQL test server through the SSH test server in a process of its own, so
// that a benchmark can measure the tunnel's memory apart from its clients', beside ssh -L's. Reads
// the servers from LUMRA_TEST_PG_HOST/PORT and LUMRA_TEST_SSH_HOST/PORT/USER/DIR (it logs in with
// the test key id_plain and trusts the test server's host key), writes "port: N" and a line break
// once the tunnel listens on 127.0.0.1:N, and forwards until SIGTERM or SIGINT, then stops the
// tunnel and exits with 0. A start that fails writes why on standard error and exits with 1.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <variant>

#include "SSH/KnownHosts.hpp"
#include "SSH/SshConnect.hpp"
#include "SSH/SshLibrary.hpp"
#include "SSH/SshTunnel.hpp"
#include "Support/Platform.hpp"

namespace {

using namespace lumra;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

int main() {
  // Blocked before any thread exists, so that every thread leaves them to the wait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ssh::initialiseSshLibrary();
  // The allocator as the lumra process sets it up.
  support::limitRetainedFreeMemory();

  const std::string sshDir = env("LUMRA_TEST_SSH_DIR");
  std::ifstream pub(sshDir + "/host_ed25519.pub");
  std::string type;
  std::string key;
  pub >> type >> key;
  if (key.empty() || env("LUMRA_TEST_SSH_PORT").empty() || env("LUMRA_TEST_PG_PORT").empty()) {
    std::fprintf(stderr, "bench_tunnel_host needs LUMRA_TEST_SSH_* and LUMRA_TEST_PG_*\n");
    return 1;
  }
  const ssh::HostPort server{{env("LUMRA_TEST_SSH_HOST")}, {std::stoi(env("LUMRA_TEST_SSH_PORT"))}};
  ssh::KnownHostsDB known = ssh::newInMemoryKnownHostsDB();
  known.khdbInsert(server, ssh::HostSignature{{"aes128-ctr"}, {key}});
  auto started = ssh::startSshProxy(ssh::SshProxyOptions{
      ssh::CredsPrivateKey{{env("LUMRA_TEST_SSH_USER")}, {""}, {sshDir + "/id_plain"}},
      server,
      ssh::HostPort{{env("LUMRA_TEST_PG_HOST")}, {std::stoi(env("LUMRA_TEST_PG_PORT"))}},
      known,
      {}});
  if (auto* outcome = std::get_if<ssh::ProxyOutcome>(&started)) {
    std::fprintf(stderr, "%s\n", ssh::showsPrecProxyOutcome(0, *outcome).c_str());
    return 1;
  }
  ssh::SshProxy& tunnel = std::get<ssh::SshProxy>(started);
  std::printf("port: %d\n", tunnel.localPort());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stopSignals, &signal);
  tunnel.stop();
  return 0;
}

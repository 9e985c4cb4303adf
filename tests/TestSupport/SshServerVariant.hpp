#pragma once
// A second OpenSSH server beside the test server of scripts/test-sshd.sh: the same program, user,
// keys and settings on a port of its own, but for the settings given (another cipher, another host
// key), for what a change of the server's settings does to its clients. Started under the test
// server's program name, so that it logs the user in through the same PAM service.
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "TestSupport/Process.hpp"
#include "TestSupport/SshServer.hpp"

namespace lumra::testsupport {

class SshServerVariant {
 public:
  // settings: sshd_config keywords and the values that replace the test server's (a keyword the
  // test server has not set is added). Fails the current test when the server does not come up
  // within seconds; it needs what the test server needs (root).
  SshServerVariant(const SshServer& base, const std::map<std::string, std::string>& settings);
  // Ends the server (and the sessions it still has) and removes its folder.
  ~SshServerVariant();
  SshServerVariant(const SshServerVariant&) = delete;
  SshServerVariant& operator=(const SshServerVariant&) = delete;

  int port() const noexcept { return port_; }

 private:
  int port_ = 0;
  std::filesystem::path dir_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace lumra::testsupport

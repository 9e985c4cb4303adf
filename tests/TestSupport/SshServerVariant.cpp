/*
 * Writes a changed copy of the test server's sshd_config into a temporary folder, runs sshd on it
 * as a child process and waits until its port accepts connections. The port is chosen first, since
 * the folder's name and the config both contain it. The destructor ends the child before it
 * deletes the folder holding the config and log.
 */
#include "TestSupport/SshServerVariant.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "TestSupport/LoopbackHttp.hpp"

namespace lumra::testsupport {
namespace {

namespace fs = std::filesystem;

// The test server's program: the link to sshd named after its PAM service.
std::string programOf(const SshServer& base) {
  for (const auto& entry : fs::directory_iterator(base.dir)) {
    if (entry.path().filename().string().starts_with("lumra-test-sshd-")) {
      return entry.path().string();
    }
  }
  return "/usr/sbin/sshd";
}

}  // namespace

SshServerVariant::SshServerVariant(const SshServer& base,
                                   const std::map<std::string, std::string>& settings)
    : port_(static_cast<int>(freeLoopbackPort())),
      dir_(fs::temp_directory_path() /
           ("lumra-sshd-variant-" + std::to_string(::getpid()) + "-" + std::to_string(port_))) {
  fs::create_directories(dir_);
  std::map<std::string, std::string> values = settings;
  // Set after the caller's settings are copied, so these two win over any Port or PidFile given
  // there.
  values["Port"] = std::to_string(port_);
  values["PidFile"] = (dir_ / "sshd.pid").string();
  std::ifstream in(base.dir + "/sshd_config");
  std::ostringstream config;
  for (std::string line; std::getline(in, line);) {
    const std::string keyword = line.substr(0, line.find(' '));
    const auto replaced = values.find(keyword);
    if (replaced == values.end()) {
      config << line << "\n";
    } else {
      config << keyword << " " << replaced->second << "\n";
      // What is left in values after the loop are the keywords the file lacks, which are appended
      // below. With port_ 40001, a line "Port 2222" becomes "Port 40001" and Port is not added
      // again.
      values.erase(replaced);
    }
  }
  for (const auto& [keyword, value] : values) config << keyword << " " << value << "\n";
  std::ofstream(dir_ / "sshd_config") << config.str();
  // -D keeps sshd in the foreground, so the child's pid is the server's own and the destructor's
  // SIGTERM reaches it.
  process_ = std::make_unique<ChildProcess>(
      programOf(base), std::vector<std::string>{"-D", "-f", (dir_ / "sshd_config").string(), "-E",
                                                (dir_ / "sshd.log").string()});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!acceptsConnections(port_) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!acceptsConnections(port_)) {
    std::ifstream log(dir_ / "sshd.log");
    ADD_FAILURE() << "the second SSH server did not start: " << log.rdbuf();
  }
}

SshServerVariant::~SshServerVariant() {
  if (process_) {
    ::kill(process_->pid(), SIGTERM);
    process_->waitForExit(std::chrono::seconds(10));
    process_.reset();
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

}  // namespace lumra::testsupport

#pragma once
// The lumra server of this build run as a child process, and the peak memory of child processes,
// for the benchmarks that measure the server as a user runs it beside a client program of the
// database's own. LUMRA_EXECUTABLE names the server; the including target defines it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "Http/HttpClient.hpp"
#include "Support/Json/Json.hpp"

extern char** environ;

namespace lumra::bench {

// A "Name:   123 kB" line of /proc/<pid>/status, in bytes; 0 when absent.
inline double procStatusBytes(pid_t pid, std::string_view name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
      return std::stod(line.substr(name.size() + 1)) * 1024;
    }
  }
  return 0;
}

// Runs a program to its end; its peak resident set in bytes, or nullopt when it failed. The peak
// is its own VmHWM, read every 10 ms while it runs: what wait4 reports would also hold this
// process's peak, since a spawned child starts out in a copy of it.
inline std::optional<double> peakOfProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  double peak = 0;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    peak = std::max(peak, procStatusBytes(pid, "VmHWM"));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return peak;
}

// Which server program a ServerProcess runs, and the remote service it is given.
struct ServerProgram {
  std::string executable = LUMRA_EXECUTABLE;  // this build's, or another build's to compare with
  std::string serviceUrl = "http://127.0.0.1:1";  // a closed port, as with run.sh
};

// The lumra server of this build as a child process with folders of its own; stopped and waited
// for by the destructor.
class ServerProcess {
 public:
  // appFiles: (name, content) of files written into the app folder before the server starts
  // (its known_hosts.json, say).
  explicit ServerProcess(const std::filesystem::path& dir,
                         const std::vector<std::pair<std::string, std::string>>& appFiles = {},
                         const ServerProgram& program = {})
      : dir_(dir) {
    std::filesystem::remove_all(dir_);
    for (const char* sub : {"app", "cache", "static"})
      std::filesystem::create_directories(dir_ / sub);
    for (const auto& [name, content] : appFiles) std::ofstream(dir_ / "app" / name) << content;
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    const std::vector<std::string> args{program.executable,
                                        "--port",
                                        "0",
                                        "--appDir",
                                        (dir_ / "app").string(),
                                        "--cacheDir",
                                        (dir_ / "cache").string(),
                                        "--staticRoot",
                                        (dir_ / "static").string(),
                                        "--serverUrl",
                                        program.serviceUrl};
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start " + args[0]);
    }
    // "port: N" is the first line the server writes once it listens.
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (!line.starts_with("port: ")) throw std::runtime_error("no port line: " + line);
    url_ = "http://127.0.0.1:" + line.substr(6) + "/client/";
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  pid_t pid() const noexcept { return pid_; }
  std::filesystem::path clientLog() const { return dir_ / "cache" / "app_data" / "client.log"; }

  // The answer's body; throws on a status outside 200 to 299.
  std::string send(const std::string& method, const std::string& path, std::string body = {}) {
    http::HttpRequest request;
    request.method = method;
    request.url = url_ + path;
    request.body = std::move(body);
    request.totalTimeout = std::chrono::milliseconds(0);
    return http_.send(request).body;
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = 0;
  std::string url_;
  http::HttpClient http_;
};

// text with every byte but letters and digits as %XX, for a query parameter (a page's schema).
inline std::string percentEncoded(std::string_view text) {
  std::string encoded;
  for (const unsigned char c : text) {
    if (std::isalnum(c) != 0) {
      encoded.push_back(static_cast<char>(c));
    } else {
      constexpr const char* kHex = "0123456789ABCDEF";
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0xf];
    }
  }
  return encoded;
}

inline std::string member(const support::Json& object, const std::string& key) {
  const support::Json* found = object.asObject() ? object.asObject()->find(key) : nullptr;
  return found && found->asString() ? *found->asString() : "";
}

}  // namespace lumra::bench

#include "TestSupport/PausedProcesses.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace lumra::testsupport {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool isNumber(const std::string& name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// The fields of /proc's stat line at path after "pid (comm)" (the name may hold spaces and
// parentheses), or nullopt when the process is gone.
std::optional<std::istringstream> statFields(const fs::path& path) {
  std::ifstream stat(path);
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  return std::istringstream(line.substr(close + 1));
}

// Waits until every thread of pid has stopped: kill() returns before a busy process has.
void waitStopped(pid_t pid) {
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  for (const auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until;) {
    bool stopped = true;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
      std::string state;
      if (auto fields = statFields(task.path() / "stat")) *fields >> state;
      // A zombie (Z, X) runs no more either.
      if (!state.empty() && state != "T" && state != "t" && state != "Z" && state != "X") {
        stopped = false;
      }
    }
    if (ec || stopped) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "process " << pid << " did not stop";
}

struct TcpEnds {
  int localPort = 0;
  int remotePort = 0;
  unsigned long inode = 0;
};

// The TCP sockets of this network namespace, IPv4 and IPv6, as /proc/net lists them.
std::vector<TcpEnds> tcpSockets() {
  std::vector<TcpEnds> sockets;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
      TcpEnds ends;
      if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> ends.inode)) {
        continue;
      }
      ends.localPort = std::stoi(local.substr(local.rfind(':') + 1), nullptr, 16);
      ends.remotePort = std::stoi(remote.substr(remote.rfind(':') + 1), nullptr, 16);
      sockets.push_back(ends);
    }
  }
  return sockets;
}

// The socket inodes that the process's descriptors (under /proc/<pid>/fd) refer to.
std::set<unsigned long> socketInodesOf(const fs::path& fdDir) {
  std::set<unsigned long> inodes;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator(fdDir, ec)) {
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    if (!ec && target.starts_with("socket:[")) {
      inodes.insert(std::stoul(target.substr(8, target.size() - 9)));
    }
  }
  return inodes;
}

}  // namespace

void PausedProcesses::add(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) {
    if (pid <= 0) continue;
    if (::kill(pid, SIGSTOP) == 0) {
      pids_.push_back(pid);
    } else if (errno != ESRCH) {
      ADD_FAILURE() << "cannot stop process " << pid << ": " << std::strerror(errno);
    }
  }
  for (pid_t pid : pids) {
    if (pid > 0) waitStopped(pid);
  }
}

void PausedProcesses::resume() {
  for (auto pid = pids_.rbegin(); pid != pids_.rend(); ++pid) ::kill(*pid, SIGCONT);
  pids_.clear();
}

std::vector<pid_t> descendants(pid_t pid) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (!isNumber(name)) continue;
    auto fields = statFields(entry.path() / "stat");
    std::string state;
    pid_t parent = 0;
    if (!fields || !(*fields >> state >> parent) || parent != pid) continue;
    const pid_t child = std::stoi(name);
    found.push_back(child);
    for (pid_t grandchild : descendants(child)) found.push_back(grandchild);
  }
  return found;
}

std::vector<pid_t> farEndsOfConnectionsTo(int port, pid_t from) {
  const std::vector<TcpEnds> sockets = tcpSockets();
  const std::set<unsigned long> ours = socketInodesOf("/proc/" + std::to_string(from) + "/fd");
  // The far end of each connection of ours to port is the socket at port whose peer is ours.
  std::set<unsigned long> farEnds;
  for (const TcpEnds& near : sockets) {
    if (near.remotePort != port || !ours.contains(near.inode)) continue;
    for (const TcpEnds& far : sockets) {
      if (far.localPort == port && far.remotePort == near.localPort) farEnds.insert(far.inode);
    }
  }
  std::vector<pid_t> holders;
  if (farEnds.empty()) return holders;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (!isNumber(name) || std::stoi(name) == from) continue;
    const std::set<unsigned long> inodes = socketInodesOf(entry.path() / "fd");
    if (std::none_of(farEnds.begin(), farEnds.end(),
                     [&](unsigned long inode) { return inodes.contains(inode); })) {
      continue;
    }
    const pid_t holder = std::stoi(name);
    if (std::find(holders.begin(), holders.end(), holder) != holders.end()) continue;
    holders.push_back(holder);
    for (pid_t child : descendants(holder)) {
      if (std::find(holders.begin(), holders.end(), child) == holders.end()) {
        holders.push_back(child);
      }
    }
  }
  return holders;
}

}  // namespace lumra::testsupport

#pragma once
// Processes of a server that stop answering, as on a frozen machine: stopped with SIGSTOP (their
// kernel still accepts connections and acknowledges data, so nothing fails by itself) and
// resumed with SIGCONT on every way out of the test, and the ways to find the processes of one
// server session without touching the others.
#include <sys/types.h>
#include <unistd.h>

#include <vector>

namespace lumra::testsupport {

// Processes stopped with SIGSTOP until resume() or the end of the scope, which resume them in the
// reverse order. Each has stopped (every thread of it) when the constructor or add() returns: a
// process that still runs for a moment could answer what the test expects it never to. One that
// has already ended is passed over; one that cannot be stopped (another user's) fails the
// current test, since a test that goes on with it running proves nothing.
class PausedProcesses {
 public:
  explicit PausedProcesses(const std::vector<pid_t>& pids) { add(pids); }
  PausedProcesses(const PausedProcesses&) = delete;
  PausedProcesses& operator=(const PausedProcesses&) = delete;
  ~PausedProcesses() { resume(); }

  void add(const std::vector<pid_t>& pids);
  void resume();

 private:
  std::vector<pid_t> pids_;
};

// The process ids of pid's children, and theirs.
std::vector<pid_t> descendants(pid_t pid);

// The processes other than from that hold the far end of a TCP connection process from has
// open to port on 127.0.0.1, each followed by its descendants: the session of one client of a
// server that forks a process per connection, and not the server's other sessions. Empty when
// from has no such connection.
std::vector<pid_t> farEndsOfConnectionsTo(int port, pid_t from = ::getpid());

}  // namespace lumra::testsupport

#pragma once
// One tunnel's state, shared by the two halves of its life and by nothing outside this folder:
// the start (SshConnect.cpp: its phases and time limit, the socket lent to stop(), abandoned
// starts) and the running tunnel (SshTunnel.cpp: the forwarding loop and the stop).
//
// Threads: start() makes the tunnel's two threads. The procedure thread runs procedure() and then
// forward(), and makes every library call of the tunnel's session; waitUntilReady() and
// cutStart() belong to the caller of the start; stop(), localPort() and forwardingFailure() may be
// called from any thread. The members guarded by mutex_ sit in one block.
#include <libssh/libssh.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "SSH/SshError.hpp"
#include "SSH/SshTunnel.hpp"
#include "SSH/TunnelEvents.hpp"
#include "Support/Error.hpp"
#include "Support/OwnedFd.hpp"

namespace lumra::ssh {

// The failure a stop delivers at the procedure thread's next interruption point.
class ThreadKilled : public support::Error {
 public:
  ThreadKilled() : support::Error(support::ErrorKind::Internal, "thread killed") {}
};

inline void checkStop(const std::stop_token& stop) {
  if (stop.stop_requested()) throw ThreadKilled();
}

// Raises errno as a std::system_error for the socket call what.
[[noreturn]] void throwSocketError(const char* what);

// What a tunnel is doing: for the text of a start that runs out of time or loses its connection.
enum class StartPhase {
  LoadingKey,
  Connecting,
  KeyExchange,
  CheckingHostKey,
  LoggingIn,
  Listening,
  Forwarding
};

// "while loading the key file", "during key exchange", ..., "while forwarding".
std::string startPhaseText(StartPhase phase, const HostPort& server);

// "the connection to the SSH server example:22": the words a text uses for what was lost.
std::string serverConnectionText(const HostPort& server);

class TunnelState {
 public:
  explicit TunnelState(SshProxyOptions options);
  ~TunnelState();

  // Starts the logger and the procedure thread; the start's time limit counts from here.
  void start();

  // How a start ended for its caller: ready on a port, or with an outcome; givenUp when the
  // caller stopped waiting (time limit, cancel) while the procedure still ran.
  struct StartResult {
    std::optional<int> port;
    ProxyOutcome outcome = FinishedNormally{};
    bool givenUp = false;
  };

  // Waits until the procedure is ready or has ended, the start's time limit has passed, or a stop
  // is requested on cancel.
  StartResult waitUntilReady(const std::stop_token& cancel);

  // Ends a start given up by its caller without waiting for it: asks the procedure to stop and
  // cuts its connection to the server, which ends any library call waiting on it.
  void cutStart();

  int localPort() const noexcept;
  std::optional<SSHException> forwardingFailure();
  std::optional<std::string> lostReason();

  // Ends the procedure and the logger. With events, posts KILL around the stop.
  ProxyOutcome stop(bool withEvents);

 private:
  class SharedSessionSocket;
  // The forwarding loop's state and steps (SshTunnel.cpp).
  class Forwarding;

  void post(TunnelEvent event) { queue_.post(std::move(event)); }

  // Posts start, runs action, then posts success with its result or fail with the failure's
  // display text (and throws the failure on).
  template <class Action>
  auto step(const char* name, const support::Json& context, Action&& action);

  // Whether a failure now comes from the start's time limit. The library counts its limits in
  // whole milliseconds on a clock of its own, so a call it ends at the limit may end a moment
  // before the deadline.
  bool startTimeIsUp() const;

  // Runs one phase of the start: an SSH failure that comes once the start's time is up (the
  // library's own time limit, set to what is left) is reported as the start's time-out, and one
  // that came with the connection to the server gone (when s is given) as that connection lost
  // in this phase, whatever request it ended.
  template <class Action>
  auto duringStart(const std::stop_token& stop, StartPhase phase, Action&& action,
                   ssh_session s = nullptr);

  // A step of the connected session (the host-key check, the login) as a phase of the start: its
  // events carry the session, and a failure with the connection gone reads as that connection lost.
  template <class Action>
  void sessionStep(const std::stop_token& stop, StartPhase phase, const char* name, ssh_session s,
                   Action&& action);

  // Gives the session's blocking calls what is left of the start's time.
  void limitCallsToStartTime(ssh_session s, StartPhase phase);

  void runProcedure(const std::stop_token& stop);
  // The start, phase by phase, then the forwarding loop.
  void procedure(const std::stop_token& stop);

  // Keeps why a channel to the target could not be opened, for the client whose connection it
  // was; called before that connection is closed.
  void noteForwardingFailure(const std::exception_ptr& failure);
  // Keeps why the forwarding loop ended by itself (a stop is no such reason), for the clients it
  // carried; called before their connections are closed. connected: whether the session's
  // connection to the server still stood when the failure came.
  void noteLoopFailure(const std::exception_ptr& failure, bool connected);
  // The first reason noted stays.
  void noteLost(std::string reason);

  void validateCredentials(ssh_session s);
  // Compares the server's key with the accepted one, exactly (the cipher of either signature is
  // not compared); accepts nothing itself.
  void validateServerKey(ssh_session s);
  void authenticateSession(ssh_session s);

  // Reports the port, then forwards until a failure or a stop ends the loop. Everything it
  // accepted or opened is released when it returns, before the session is disconnected.
  void forward(const std::stop_token& stop, ssh_session s, int listener, int port);

  const SshProxyOptions options_;
  TunnelEventQueue queue_;

  std::mutex mutex_;
  std::condition_variable ready_;
  // Guarded by mutex_: the two one-shot results of the procedure, and a duplicate of the
  // session's socket while it is connected.
  std::optional<ProxyOutcome> outcome_;
  std::optional<int> port_;
  support::OwnedFd sessionSocket_;
  StartPhase phase_ = StartPhase::LoadingKey;
  bool cancelled_ = false;  // the caller's cancel came while the start ran
  std::optional<SSHException> forwardingFailure_;
  std::optional<std::string> lostReason_;

  // Set once by start(), before the threads exist.
  std::chrono::steady_clock::time_point startDeadline_;

  std::mutex stopMutex_;
  bool stopped_ = false;  // guarded by stopMutex_

  // Declared last: destroyed (stopped and joined) first.
  std::jthread logger_;
  std::jthread procedure_;
};

}  // namespace lumra::ssh

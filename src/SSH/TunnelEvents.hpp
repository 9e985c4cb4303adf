#pragma once
// The events an SSH tunnel reports, as (name, JSON contents) pairs built when posted, and the
// queue that carries them from the tunnel's threads to its logger thread.
//
// Contents are {"context", "state"}; a state is {"tag": "start" | "fail" | "success",
// "contents"}; library handles are written as "0x" and 16 hex digits, sockets and ports as
// decimal text, the SSH server as [host, port]; an event without a status (SHUTDOWN,
// SOCKET_DONE, CHANNEL_DONE) has an empty array as its state. The sink gets the events and
// nothing else, but for "LOGGER_EXCEPTION". No secret goes into an event.
// Threads: TunnelEventQueue may be posted to from any thread; one logger takes from it.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "SSH/SshTypes.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::ssh {

struct TunnelEvent {
  std::string name;  // "CONNECT", "VALIDATE", "OPEN_FWD_CONN", ...
  support::Json contents;
  friend bool operator==(const TunnelEvent&, const TunnelEvent&) = default;
};

using TunnelEventSink = std::function<void(const std::string& name, const support::Json& contents)>;

// The step statuses.
support::Json startState();
support::Json failState(const std::string& displayText);
support::Json successState(support::Json result);
inline support::Json emptyResult() { return support::JsonArray{}; }

// The server as the tunnel's events write it: [host, port].
support::Json serverContext(const HostPort& server);
std::string descriptorText(int socket);

// A step event: context and state.
TunnelEvent stepEvent(std::string name, support::Json context, support::Json state);
// An event without a status: context and an empty array as state.
TunnelEvent markEvent(std::string name, support::Json context);

// Unbounded first-in first-out queue of events; an empty element is the end marker.
class TunnelEventQueue {
 public:
  // Never waits.
  void post(TunnelEvent event);
  void postEnd();
  // Blocks until an element is there.
  std::optional<TunnelEvent> take();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::optional<TunnelEvent>> items_;  // guarded by mutex_
};

// The logger thread's body: hands each event to sink in order until the end marker. When sink
// throws, reports "LOGGER_EXCEPTION" with the failure's text to sink once and ends.
void runEventLogger(TunnelEventQueue& queue, const TunnelEventSink& sink) noexcept;

}  // namespace lumra::ssh

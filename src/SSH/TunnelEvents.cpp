/*
 * Builds the JSON of the tunnel's events and carries them to the sink. Posting threads append to
 * the queue under its mutex, and runEventLogger takes from the front until it meets the end
 * marker.
 */
#include "SSH/TunnelEvents.hpp"

#include <exception>

#include "Support/FailureText.hpp"

namespace lumra::ssh {

using support::Json;
using support::JsonArray;
using support::JsonObject;

Json startState() { return JsonObject{{"tag", Json("start")}, {"contents", Json(nullptr)}}; }

Json failState(const std::string& displayText) {
  return JsonObject{{"tag", Json("fail")}, {"contents", Json(displayText)}};
}

Json successState(Json result) {
  return JsonObject{{"tag", Json("success")}, {"contents", std::move(result)}};
}

Json serverContext(const HostPort& server) {
  return JsonArray{Json(server.host.unHostname), Json(static_cast<long long>(server.port.unPort))};
}

std::string descriptorText(int socket) { return std::to_string(socket); }

TunnelEvent stepEvent(std::string name, Json context, Json state) {
  return TunnelEvent{std::move(name),
                     JsonObject{{"context", std::move(context)}, {"state", std::move(state)}}};
}

TunnelEvent markEvent(std::string name, Json context) {
  return stepEvent(std::move(name), std::move(context), emptyResult());
}

void TunnelEventQueue::post(TunnelEvent event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.emplace_back(std::move(event));
  }
  // Notified after the lock is released, so the woken logger need not wait for this thread to let
  // go of the mutex.
  changed_.notify_one();
}

// The marker queues behind the events already posted, so these still reach the sink;
// runEventLogger takes nothing posted after it.
void TunnelEventQueue::postEnd() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.emplace_back(std::nullopt);
  }
  changed_.notify_one();
}

std::optional<TunnelEvent> TunnelEventQueue::take() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition is checked under the lock, so an element posted before the wait, or a spurious
  // wake-up, does no harm.
  changed_.wait(lock, [this] { return !items_.empty(); });
  std::optional<TunnelEvent> item = std::move(items_.front());
  items_.pop_front();
  return item;
}

void runEventLogger(TunnelEventQueue& queue, const TunnelEventSink& sink) noexcept {
  try {
    for (;;) {
      std::optional<TunnelEvent> event = queue.take();
      if (!event) return;
      sink(event->name, event->contents);
    }
  } catch (...) {
    // The second try keeps a repeated failure inside this noexcept function, where an escaping
    // exception would end the program.
    try {
      sink("LOGGER_EXCEPTION", Json(support::failureText(std::current_exception())));
    } catch (...) {
      // A sink that fails again is not asked once more; the tunnel goes on without a logger.
    }
  }
}

}  // namespace lumra::ssh

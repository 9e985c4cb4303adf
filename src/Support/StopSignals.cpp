#include "Support/StopSignals.hpp"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>

namespace lumra::support {

namespace {

// How long the watcher waits for a signal before it looks at its stop token again.
constexpr long kWatchNanoseconds = 100'000'000;

// SIGINT and SIGTERM, but for one the process ignores: a blocked signal is queued even then, and
// would be taken for a stop that whoever started the process (a shell, for a job in the
// background) meant to keep from it.
sigset_t stopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&set, signal);
  }
  return set;
}

void watch(const std::stop_token& stop, const sigset_t& set, const std::function<void()>& onStop) {
  const timespec wait{0, kWatchNanoseconds};
  while (!stop.stop_requested()) {
    if (::sigtimedwait(&set, nullptr, &wait) < 0) continue;  // the wait ended, or EINTR
    if (onStop) onStop();
    // From now on a stop signal reaches this thread, the only one that lets it through, and takes
    // its default action: the process ends.
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    stopped.wait(lock, stop, [] { return false; });
    return;
  }
}

}  // namespace

StopSignals::StopSignals(std::function<void()> onStop) {
  const sigset_t set = stopSignalSet();
  if (const int error = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0) {
    throw std::system_error(error, std::generic_category(), "block the stop signals");
  }
  watcher_ = std::jthread(
      [set, onStop = std::move(onStop)](const std::stop_token& stop) { watch(stop, set, onStop); });
}

StopSignals::~StopSignals() {
  watcher_.request_stop();
  watcher_.join();
}

}  // namespace lumra::support

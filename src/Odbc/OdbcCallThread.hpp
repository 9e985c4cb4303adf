#pragma once
// The one thread that makes every driver call on the handles of one connection.
//
// Drivers may tie a connection to the thread that uses it: the MariaDB driver, executing a text
// that it splits into several statements, leaves its connection's lock (a recursive mutex) held
// by the executing thread, so that any later call from another thread on that connection waits
// for ever, while calls from the holding thread go on. Every call on a connection's handles
// therefore runs here, except SQLCancel, which must overtake a call in progress (OdbcCancel).
//
// The thread is a support::TaskThread; what this adds is the caller's side of a call: callers on
// any number of threads, each waiting for its own task, which hands back its result or exception.
// Threads: run() from any thread: tasks run one at a time, in the order they arrive, and run()
// waits for its own. run() from the call thread itself (a task that runs another) runs the task
// at once. The destructor stops and joins the thread; Requires: no run() is in progress then.
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "Support/TaskThread.hpp"

namespace lumra::odbc {

class OdbcCallThread {
 public:
  OdbcCallThread() = default;
  OdbcCallThread(const OdbcCallThread&) = delete;
  OdbcCallThread& operator=(const OdbcCallThread&) = delete;

  // Runs task on the call thread and returns its result, or throws what it threw. Throws
  // std::system_error when the thread cannot be started.
  template <class F>
  std::invoke_result_t<F&> run(F&& task) {
    using R = std::invoke_result_t<F&>;
    if (thread_.onTaskThread()) return task();
    std::exception_ptr failure;
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> result;
    {
      std::lock_guard<std::mutex> serial(callerMutex_);
      thread_.start([&](std::stop_token) {
        try {
          if constexpr (std::is_void_v<R>) {
            task();
          } else {
            result.emplace(task());
          }
        } catch (...) {
          failure = std::current_exception();
        }
      });
      thread_.wait();
    }
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<R>) return std::move(*result);
  }

 private:
  std::mutex callerMutex_;  // one caller at a time hands a task over and waits for it
  support::TaskThread thread_;
};

}  // namespace lumra::odbc

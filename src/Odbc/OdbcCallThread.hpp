#pragma once
// The one thread that makes every driver call on the handles of one connection.
//
// Drivers may tie a connection to the thread that uses it: the MariaDB driver, executing a text
// that it splits into several statements, leaves its connection's lock (a recursive mutex) held
// by the executing thread, so that any later call from another thread on that connection waits
// for ever, while calls from the holding thread go on. Every call on a connection's handles
// therefore runs here, except SQLCancel, which must overtake a call in progress (OdbcCancel).
//
// Threads: run() from any thread: tasks run one at a time, in the order they arrive, and run()
// waits for its own. run() from the call thread itself (a task that runs another) runs the task
// at once. The destructor stops and joins the thread; Requires: no run() is in progress then.
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

namespace lumra::odbc {

class OdbcCallThread {
 public:
  OdbcCallThread();
  ~OdbcCallThread();
  OdbcCallThread(const OdbcCallThread&) = delete;
  OdbcCallThread& operator=(const OdbcCallThread&) = delete;

  // Runs task on the call thread and returns its result, or throws what it threw.
  template <class F>
  std::invoke_result_t<F&> run(F&& task) {
    using R = std::invoke_result_t<F&>;
    if (std::this_thread::get_id() == thread_.get_id()) return task();
    std::exception_ptr failure;
    if constexpr (std::is_void_v<R>) {
      post([&]() noexcept {
        try {
          task();
        } catch (...) {
          failure = std::current_exception();
        }
      });
      if (failure) std::rethrow_exception(failure);
    } else {
      std::optional<R> result;
      post([&]() noexcept {
        try {
          result.emplace(task());
        } catch (...) {
          failure = std::current_exception();
        }
      });
      if (failure) std::rethrow_exception(failure);
      return std::move(*result);
    }
  }

 private:
  // Hands task to the thread and waits until it has run. task must not throw.
  void post(const std::function<void()>& task);
  void loop(std::stop_token stop);

  std::mutex callerMutex_;  // one caller at a time hands a task over and waits for it
  std::mutex mutex_;
  // Guarded by mutex_:
  const std::function<void()>* task_ = nullptr;  // the task handed over, until it has run
  bool done_ = false;
  std::condition_variable_any taskReady_;
  std::condition_variable taskDone_;
  std::jthread thread_;  // last: it starts once the members it uses exist
};

}  // namespace lumra::odbc

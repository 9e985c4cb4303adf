/*
 * Hands one task at a time to a single worker thread: post() stores a pointer to the caller's task
 * and sleeps until loop() has run it and set done_.
 */
#include "Odbc/OdbcCallThread.hpp"

namespace lumra::odbc {

OdbcCallThread::OdbcCallThread() : thread_([this](std::stop_token stop) { loop(stop); }) {}

OdbcCallThread::~OdbcCallThread() {
  thread_.request_stop();  // taskReady_ wakes on it
  thread_.join();
}

void OdbcCallThread::post(const std::function<void()>& task) {
  std::lock_guard<std::mutex> serial(callerMutex_);
  std::unique_lock<std::mutex> lock(mutex_);
  task_ = &task;
  done_ = false;
  taskReady_.notify_one();
  taskDone_.wait(lock, [this] { return done_; });
}

void OdbcCallThread::loop(std::stop_token stop) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!taskReady_.wait(lock, stop, [this] { return task_ != nullptr; })) return;
    const std::function<void()>* task = task_;
    // The task runs unlocked; its caller is still waiting in post(), which keeps the pointed-to
    // function alive.
    lock.unlock();
    (*task)();
    lock.lock();
    task_ = nullptr;
    done_ = true;
    taskDone_.notify_one();
  }
}

}  // namespace lumra::odbc

#pragma once
// CancelSlot: hands the cancel action of the query a driver operation has started to another
// thread, which may end that query while the operation waits on the server.
//
// The operation's query function is wrapped by holding(): each query it starts leaves its
// QueryStart::cancel in the slot, replacing the one before (a finished query's cancel does
// nothing, as every driver's does). cancel() runs the cancel held, and from then on every query
// started through the wrapper has its cancel run as soon as it is held, so a query started just
// after the cancel is stopped too.
// Threads: hold, cancel and the wrapped function may run on any threads at once; the cancel
// actions run on the thread of cancel() (or of the hold that came after it), outside the lock.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Sql/Core/RowStream.hpp"

namespace lumra::sql {

class CancelSlot {
 public:
  // Holds cancelQuery as the cancel of the query now under way; runs it at once (on this
  // thread) when cancel() came before. An empty action is held as none.
  void hold(std::function<void()> cancelQuery);
  // Runs the cancel held, if any, and makes every later hold run its action at once.
  void cancel();

  // query, leaving the cancel of each query it starts in slot.
  // Requires: slot is not null.
  static std::function<QueryStart(const std::string& sql)> holding(
      std::shared_ptr<CancelSlot> slot, std::function<QueryStart(const std::string& sql)> query);

 private:
  std::mutex mutex_;
  // Guarded by mutex_:
  std::function<void()> held_;
  bool cancelled_ = false;
};

}  // namespace lumra::sql

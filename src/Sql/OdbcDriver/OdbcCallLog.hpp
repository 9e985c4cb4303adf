#pragma once
// The ODBC binding's call events as an ODBC session logs them: each a RawLogEvent stamped with the
// time at which the wrapped operation it belongs to began (a connect, a statement's start, one
// fetch, a close), not the time of the call itself.
// Threads: an OperationClock may be restarted and read from any thread, and so may the loggers
// below be called.
#include <memory>
#include <mutex>

#include "Logging/LogEvent.hpp"
#include "Odbc/OdbcEvent.hpp"
#include "Support/UtcTime.hpp"

namespace lumra::sql {

// The start time of the wrapped operation in progress, shared by a statement's logger and the
// code that runs its operations one after another.
class OperationClock {
 public:
  void restart() {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = support::utcNow();
  }
  support::UtcTime started() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
  }

 private:
  mutable std::mutex mutex_;
  support::UtcTime started_ = support::utcNow();
};

// A logger that hands each call event to log, stamped with clock's start; none without log.
odbc::OdbcLogger forwardTo(const logging::LogFn& log, std::shared_ptr<OperationClock> clock);

// One operation's logger, stamped now.
odbc::OdbcLogger stampedNow(const logging::LogFn& log);

}  // namespace lumra::sql

/*
 * Turns ODBC log records into raw log events, each taking its start from a clock the logger's
 * closure shares.
 */
#include "Sql/OdbcDriver/OdbcCallLog.hpp"

#include <utility>

namespace lumra::sql {

namespace {

logging::Level levelOf(odbc::OdbcLogLevel level) noexcept {
  switch (level) {
    case odbc::OdbcLogLevel::DEBUG:
      return logging::Level::DEBUG;
    case odbc::OdbcLogLevel::WARN:
      return logging::Level::WARN;
    case odbc::OdbcLogLevel::ERROR:
      return logging::Level::ERROR;
  }
  // A level that matches no case is logged as an error.
  return logging::Level::ERROR;
}

}  // namespace

odbc::OdbcLogger forwardTo(const logging::LogFn& log, std::shared_ptr<OperationClock> clock) {
  // An empty log gives an empty logger, so clock must be non-null only when there is a log.
  if (!log) return {};
  return [log, clock = std::move(clock)](const odbc::OdbcLogRecord& record) {
    log(logging::RawLogEvent{record.eventData, clock->started(), record.eventType,
                             levelOf(record.level)});
  };
}

odbc::OdbcLogger stampedNow(const logging::LogFn& log) {
  auto clock = std::make_shared<OperationClock>();
  return forwardTo(log, std::move(clock));
}

}  // namespace lumra::sql

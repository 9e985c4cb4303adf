#include "Sql/OdbcDriver/CutStatementKill.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>

#include "Odbc/OdbcConnection.hpp"

namespace lumra::sql {

namespace {

// The pause between two tries, besides each try's own wait.
constexpr std::chrono::milliseconds kRetryPause{500};

// Whether the kill reached a server that answered it: sent, or refused by the server.
bool tryOnce(const CutStatementKill& kill) {
  const odbc::OdbcLogger logger = kill.newLogger ? kill.newLogger() : odbc::OdbcLogger{};
  try {
    auto conn = odbc::OdbcConnection::connect(kill.connectionString, logger, kill.secrets);
    bool answered = true;
    try {
      conn->execute(kill.killSql, logger);
    } catch (const odbc::OdbcError& e) {
      answered = !(kill.unanswered && kill.unanswered(e.value()));
    }
    try {
      conn->disconnect(logger);
    } catch (const odbc::OdbcError&) {  // logged as its calls failed
    }
    return answered;
  } catch (const odbc::OdbcError&) {
    return false;  // logged as its calls failed: the server is not reached yet
  }
}

}  // namespace

void killCutStatement(support::WorkerSet& owner, CutStatementKill kill) {
  try {
    owner.start([kill = std::move(kill)](std::stop_token stop) {
      const auto until = std::chrono::steady_clock::now() + kCutStatementKillTime;
      std::mutex mutex;
      std::condition_variable_any pause;
      while (!stop.stop_requested() && std::chrono::steady_clock::now() < until) {
        if (tryOnce(kill)) return;
        std::unique_lock<std::mutex> lock(mutex);
        pause.wait_for(lock, stop, kRetryPause, [] { return false; });
      }
    });
  } catch (const std::system_error&) {
    // No thread to spare: the statement is left to the server, as it was before its cut.
  }
}

}  // namespace lumra::sql

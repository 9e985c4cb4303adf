#pragma once
// How a PostgreSQL statement was run and why (ExecutionStrategy), and the classification event
// the driver logs before and after each statement, with their JSON forms (written to the client
// log only; never read back).
// Threads: plain values; all functions are pure.
#include <optional>
#include <string>

#include "Sql/Postgres/PgClassify.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::sql {

enum class ExecutionState {
  PreExec,   // logged before the statement runs
  PostExec,  // logged after its run returned
};

struct ExecutionStrategy {
  std::optional<StatementType> statementType;
  bool didFallback = false;               // rerun directly after a cursor syntax error
  bool hadLexFailure = false;             // no statement, or an unlexed remainder
  bool hadClassificationFailure = false;  // no keyword recognised
  bool wasInTransaction = false;          // transaction status was in a block (valid or failed)
  friend bool operator==(const ExecutionStrategy&, const ExecutionStrategy&) = default;
};

struct ClientPostgresClassificationEvent {
  std::string statement;  // the SQL text as the query operation received it
  ExecutionState executionState = ExecutionState::PreExec;
  ExecutionStrategy executionStrategy;
};

// "preExec" or "postExec".
std::string_view executionStateText(ExecutionState state) noexcept;

// {"statementType": "sync"|"async"|null, "didFallback", "hadLexFailure",
//  "hadClassificationFailure", "wasInTransaction"}: every member always present.
support::Json executionStrategyToJson(const ExecutionStrategy& strategy);
// {"statement", "executionState", "executionStrategy"}.
support::Json clientPostgresClassificationEventToJson(const ClientPostgresClassificationEvent& e);

}  // namespace lumra::sql

#pragma once
// How the PostgreSQL driver classified a statement and whether it sent it again alone
// (PgClassification), and the classification event it logs before and after each statement, with
// their JSON forms (written to the client log only, under the keys the log's readers take; never
// read back). The keys are the log's names, not the driver's: "executionStrategy" holds the
// classification, which decides no road (every statement takes the one of PgStatementRoad.hpp);
// "statementType" "sync" and "async" are a command and a query; "didFallback" is sentAgainAlone.
// Threads: plain values; all functions are pure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Sql/Postgres/PgClassify.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::sql {

enum class ExecutionState {
  PreExec,   // logged before the statement runs
  PostExec,  // logged after its run returned
};

struct PgClassification {
  std::optional<StatementType> statementType;
  // Sent again alone after its savepoint's pipeline refused it as a syntax error ("didFallback").
  bool sentAgainAlone = false;
  bool hadLexFailure = false;             // no statement, or an unlexed remainder
  bool hadClassificationFailure = false;  // no keyword recognised
  bool wasInTransaction = false;          // transaction status was in a block (valid or failed)
  friend bool operator==(const PgClassification&, const PgClassification&) = default;
};

// The SQL text is held as the client log keeps it: its excerpt (logging::kExcerptBytes) with
// password literals masked, and the whole text's length when the excerpt is cut.
struct ClientPostgresClassificationEvent {
  std::string statement;  // the excerpt of the SQL text the query operation received
  std::optional<std::int64_t> statementLength;  // the whole length in bytes, of a cut text only
  ExecutionState executionState = ExecutionState::PreExec;
  PgClassification classification;  // "executionStrategy"
};

// The event of sql in state: the excerpt of sql, and its length when that is cut.
ClientPostgresClassificationEvent classificationEvent(std::string_view sql, ExecutionState state,
                                                      const PgClassification& classification);

// "preExec" or "postExec".
std::string_view executionStateText(ExecutionState state) noexcept;

// {"statementType": "sync"|"async"|null, "didFallback", "hadLexFailure",
//  "hadClassificationFailure", "wasInTransaction"}: every member always present.
support::Json pgClassificationToJson(const PgClassification& classification);
// {"statement", "executionState", "executionStrategy"}, with "statementLength" after
// "statement" when the excerpt is cut.
support::Json clientPostgresClassificationEventToJson(const ClientPostgresClassificationEvent& e);

}  // namespace lumra::sql

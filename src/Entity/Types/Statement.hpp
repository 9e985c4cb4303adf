#pragma once
// A run's statements: the SQL text, the execution state with the times each stage was entered,
// and the dataset that holds the result. The run executor moves states forward; the run routes
// send statements as JSON; a run keeps its list as JSON text in one stored column.
// Threads: ordinary values; all functions are pure.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Entity/Types/Bid.hpp"
#include "Entity/Types/StoredValue.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::entity {

// When the statement entered each stage; absent for a stage not entered. The default value
// is the empty TimeState a new statement starts with.
struct TimeState {
  std::optional<UtcTime> executingAt;
  std::optional<UtcTime> cachingAt;
  std::optional<UtcTime> computingAt;
  std::optional<UtcTime> cancelingAt;
  std::optional<UtcTime> doneAt;
  friend bool operator==(const TimeState&, const TimeState&) = default;
};

// The six stages, in order; each state carries its TimeState.
enum class StatementStage {
  WaitingStatementState,
  ExecutingStatementState,
  CachingStatementState,
  ComputingStatementState,
  CancelingStatementState,
  DoneStatementState,
};

struct StatementState {
  StatementStage stage = StatementStage::WaitingStatementState;
  TimeState timeState;
  friend bool operator==(const StatementState&, const StatementState&) = default;
};

struct Statement {
  std::string text;
  StatementState statementState;
  Bid datasetId{""};
  friend bool operator==(const Statement&, const Statement&) = default;
};

using Statements = std::vector<Statement>;

// "waiting", "executing", "caching", "computing", "canceling", "done".
std::string_view statementStageJsonName(StatementStage stage) noexcept;

// All five members, absent times as null, present ones as "2016-05-04T10:20:30.25Z".
support::Json timeStateToJSON(const TimeState& state);
// {"type": ..., "timeState": {...}}
support::Json statementStateToJSON(const StatementState& state);
// {"text": ..., "statementState": {...}, "datasetId": "..."}
support::Json statementToJSON(const Statement& statement);
// The compact JSON array text: "[" + objects joined by "," + "]".
std::string encodeStatementArray(std::span<const Statement> statements);

// Readers; each throws support::JsonDecodeError with the nested "failed to parse field" texts.
// Times accept the written form and ISO 8601 date-times with "T" and a zone ("Z" or a signed
// offset "+01:00", "+0100", "+01"), converted to UTC.
TimeState timeStateFromJSON(const support::JsonIn& in);
// An unknown "type" fails with "StatementState type unrecognized: " + the text.
StatementState statementStateFromJSON(const support::JsonIn& in);
// "datasetId" must pass the Bid check.
Statement statementFromJSON(const support::JsonIn& in);
Statements statementsFromJSON(const support::JsonIn& in);

// Stored forms: the compact JSON as a database-specific value in a "json" column.
PersistValue statementToPersistValue(const Statement& statement);
PersistValue statementsToPersistValue(std::span<const Statement> statements);
Read<Statement> statementFromPersistValue(const PersistValue& value);
Read<Statements> statementsFromPersistValue(const PersistValue& value);

}  // namespace lumra::entity

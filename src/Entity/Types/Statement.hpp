#pragma once
// A run's statements: the SQL text, the execution state with the times each stage was entered,
// and the dataset that holds the result. The run executor moves states forward; the run routes
// send statements as JSON; a run keeps its list as JSON text in one stored column.
// A statement's text is shared by the statement's copies (a statement may be 100 MB, and every
// snapshot of a run holds its statements), so copying a statement never copies its text.
// Threads: ordinary values; all functions are pure.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Entity/Types/Bid.hpp"
#include "Entity/Types/StoredValue.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"
#include "Support/SharedText.hpp"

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
  support::SharedText text;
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
// Writes the text of encodeStatementArray a piece at a time, so that statements of any size go
// out through a buffer of bounded size. Borrows the statements, which must outlive the writer.
class StatementArrayWriter {
 public:
  explicit StatementArrayWriter(std::span<const Statement> statements) : statements_(statements) {}

  // Appends the next pieces to out until out holds at least limit bytes or the array is
  // complete (a slice of a text ends between characters, so out may pass limit by a few bytes,
  // or by one statement's state and id); false once the array is complete.
  bool writeSome(std::string& out, std::size_t limit);

 private:
  enum class Part { Begin, Open, Text, Close, Done };

  std::span<const Statement> statements_;
  Part part_ = Part::Begin;
  std::size_t next_ = 0;     // the statement being written
  std::size_t written_ = 0;  // how much of its text is out
};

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

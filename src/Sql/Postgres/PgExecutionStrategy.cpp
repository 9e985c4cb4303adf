/*
 * Builds the event logged around a statement's run and turns it into JSON. classificationEvent
 * passes the SQL through maskedExcerpt before storing it, and the JSON function writes the stored
 * text as it stands, so an event filled by hand must hold masked text already.
 */
#include "Sql/Postgres/PgExecutionStrategy.hpp"

#include <vector>

#include "Logging/LogExcerpt.hpp"
#include "Sql/Lex/PasswordMask.hpp"

namespace lumra::sql {

std::string_view executionStateText(ExecutionState state) noexcept {
  switch (state) {
    case ExecutionState::PreExec:
      return "preExec";
    case ExecutionState::PostExec:
      return "postExec";
  }
  // Reached only by a value outside the enumerators; with no default in the switch, a compiler can
  // warn when a new enumerator is not handled.
  return "preExec";
}

support::Json executionStrategyToJson(const ExecutionStrategy& strategy) {
  support::Json type = strategy.statementType
                           ? support::Json(statementTypeText(*strategy.statementType))
                           : support::Json(nullptr);
  return support::JsonObject{
      {"statementType", std::move(type)},
      {"didFallback", strategy.didFallback},
      {"hadLexFailure", strategy.hadLexFailure},
      {"hadClassificationFailure", strategy.hadClassificationFailure},
      {"wasInTransaction", strategy.wasInTransaction},
  };
}

ClientPostgresClassificationEvent classificationEvent(std::string_view sql, ExecutionState state,
                                                      const ExecutionStrategy& strategy) {
  // The length is taken from the full sql, since the excerpt may already be shortened.
  return ClientPostgresClassificationEvent{maskedExcerpt(sql), logging::cutTextLength(sql), state,
                                           strategy};
}

support::Json clientPostgresClassificationEventToJson(
    const ClientPostgresClassificationEvent& event) {
  // Gathered in a vector because statementLength is a conditional member, which a braced list of
  // fixed members could not leave out.
  std::vector<support::JsonObject::Member> members;
  members.emplace_back("statement", event.statement);
  logging::addLengthWhenCut(members, "statementLength", event.statementLength);
  members.emplace_back("executionState", executionStateText(event.executionState));
  members.emplace_back("executionStrategy", executionStrategyToJson(event.executionStrategy));
  return support::JsonObject::fromMembers(std::move(members));
}

}  // namespace lumra::sql

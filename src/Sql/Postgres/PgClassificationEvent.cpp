/*
 * Builds the log event of one statement and turns it into JSON. Masking and cutting happen when
 * the event is made, so the JSON step handles only the excerpt and never the full SQL text. The
 * classification becomes a nested object inside the event's own.
 */
#include "Sql/Postgres/PgClassificationEvent.hpp"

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
  return "preExec";
}

support::Json pgClassificationToJson(const PgClassification& classification) {
  // Null keeps "no keyword found" apart from a command, since statementTypeText has a text for the
  // two types only.
  support::Json type = classification.statementType
                           ? support::Json(statementTypeText(*classification.statementType))
                           : support::Json(nullptr);
  return support::JsonObject{
      {"statementType", std::move(type)},
      {"didFallback", classification.sentAgainAlone},
      {"hadLexFailure", classification.hadLexFailure},
      {"hadClassificationFailure", classification.hadClassificationFailure},
      {"wasInTransaction", classification.wasInTransaction},
  };
}

ClientPostgresClassificationEvent classificationEvent(std::string_view sql, ExecutionState state,
                                                      const PgClassification& classification) {
  // The length is taken from sql itself, not from the masked excerpt.
  return ClientPostgresClassificationEvent{maskedExcerpt(sql), logging::cutTextLength(sql), state,
                                           classification};
}

support::Json clientPostgresClassificationEventToJson(
    const ClientPostgresClassificationEvent& event) {
  std::vector<support::JsonObject::Member> members;
  members.emplace_back("statement", event.statement);
  // This member is optional, so the members are gathered in a vector; calling this here places it
  // right behind the statement.
  logging::addLengthWhenCut(members, "statementLength", event.statementLength);
  members.emplace_back("executionState", executionStateText(event.executionState));
  members.emplace_back("executionStrategy", pgClassificationToJson(event.classification));
  return support::JsonObject::fromMembers(std::move(members));
}

}  // namespace lumra::sql

#include "Sql/Postgres/PgExecutionStrategy.hpp"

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
  return ClientPostgresClassificationEvent{maskedExcerpt(sql),
                                           static_cast<std::int64_t>(sql.size()), state, strategy};
}

support::Json clientPostgresClassificationEventToJson(
    const ClientPostgresClassificationEvent& event) {
  return support::JsonObject{
      {"statement", event.statement},
      {"statementLength", static_cast<long long>(event.statementLength)},
      {"executionState", executionStateText(event.executionState)},
      {"executionStrategy", executionStrategyToJson(event.executionStrategy)},
  };
}

}  // namespace lumra::sql

#include "Run/CreateRun.hpp"

#include <utility>
#include <vector>

#include "Sql/Lex/ClientQueryLexErrorEvent.hpp"
#include "Sql/Lex/Lexer.hpp"

namespace lumra::run {

namespace {

entity::Statement waitingStatement(std::string text) {
  return entity::Statement{std::move(text), entity::StatementState{}, entity::newRandomBid()};
}

void reportLexing(const logging::LogFn& log, std::string_view message, entity::DBType kind,
                  const std::string& sql, const sql::LexResult& result) {
  if (log)
    logging::emitLogEvent(log, sql::lexErrorEventFor(std::string(message), kind, sql, result));
}

}  // namespace

RunState createRun(const logging::LogFn& log, entity::DBType kind, entity::UserId userId,
                   entity::QueryId queryId, const std::string& sql) {
  const entity::UtcTime createdAt = support::utcNow();
  entity::Bid runId = entity::newRandomBid();
  const sql::LexResult lexed = sql::lexSqlFor(kind, sql);

  entity::Statements statements;
  if (lexed.fragment) {
    reportLexing(log, kFailedToLexText, kind, sql, lexed);
    statements.push_back(waitingStatement(sql));
  } else {
    std::vector<sql::Statement> kept = sql::dropVacuous(lexed.statements);
    if (kept.empty()) {
      reportLexing(log, kOnlyVacuousText, kind, sql, lexed);
      statements.push_back(waitingStatement(sql));
    } else {
      statements.reserve(kept.size());
      for (const sql::Statement& tokens : kept) {
        statements.push_back(waitingStatement(sql::tokensToText(tokens)));
      }
    }
  }

  RunState state{entity::Run{runId, std::move(userId), std::move(queryId), {}, createdAt},
                 std::make_shared<CancelSignal>(),
                 {},
                 {}};
  for (std::size_t position = 0; position < statements.size(); ++position) {
    const entity::Statement& statement = statements[position];
    state.rsDatasets.emplace(datasetKey(statement),
                             entity::Dataset{statement.datasetId,
                                             entity::RunId{runId},
                                             static_cast<std::int64_t>(position),
                                             entity::DatasetState::DSWaiting,
                                             std::nullopt,
                                             {},
                                             std::nullopt,
                                             std::nullopt,
                                             std::nullopt,
                                             std::nullopt,
                                             createdAt});
  }
  state.rsRun.statements = std::move(statements);
  return state;
}

}  // namespace lumra::run

#include "Run/CreateRun.hpp"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Sql/Lex/ClientQueryLexErrorEvent.hpp"
#include "Sql/Lex/Lexer.hpp"

namespace lumra::run {

namespace {

entity::Statement waitingStatement(std::string text) {
  return entity::Statement{support::SharedText(std::move(text)), entity::StatementState{},
                           entity::newRandomBid()};
}

void reportLexing(const logging::LogFn& log, std::string_view message, entity::DBType kind,
                  const std::string& sql, const sql::StatementSpans& spans) {
  if (log) {
    logging::emitLogEvent(log, sql::lexErrorEventFor(std::string(message), kind, sql, spans));
  }
}

// What the kept statements' split assumed of standard_conforming_strings; null when nothing.
std::shared_ptr<const std::vector<std::optional<bool>>> assumedStrings(
    const std::vector<sql::StatementSpan>& kept) {
  if (kept.empty() || !kept.back().lexedWithStandardStrings) return nullptr;
  auto assumed = std::make_shared<std::vector<std::optional<bool>>>();
  assumed->reserve(kept.size());
  for (const sql::StatementSpan& span : kept) assumed->push_back(span.lexedWithStandardStrings);
  return assumed;
}

// Whether the statements, one after the other, are the whole text: all but where a MySQL
// script's DELIMITER lines and custom delimiters lie.
bool tiles(const std::vector<sql::StatementSpan>& statements, std::size_t size) {
  std::size_t at = 0;
  for (const sql::StatementSpan& span : statements) {
    if (span.begin != at) return false;
    at = span.end;
  }
  return at == size;
}

// The statements' texts joined: the script as it goes to the server, without what only its
// client reads.
std::string statementsText(std::string_view sql, const std::vector<sql::StatementSpan>& spans) {
  std::string text;
  for (const sql::StatementSpan& span : spans) {
    text += sql::spanText(sql, span);
  }
  return text;
}

// The texts of the kept statements. The text of a run's only statement is cut out of sql in
// place, so that a statement of any size is held once, not twice, while the run is created.
std::vector<std::string> keptTexts(std::string sql, const std::vector<sql::StatementSpan>& kept) {
  std::vector<std::string> texts;
  texts.reserve(kept.size());
  if (kept.size() == 1) {
    sql.resize(kept.front().end);
    sql.erase(0, kept.front().begin);
    // Vacuous text around it that was larger than the statement is not held on to.
    if (sql.size() < sql.capacity() / 2) sql.shrink_to_fit();
    texts.push_back(std::move(sql));
    return texts;
  }
  for (const sql::StatementSpan& span : kept) {
    texts.emplace_back(sql::spanText(sql, span));
  }
  return texts;
}

}  // namespace

RunState createRun(const logging::LogFn& log, entity::DBType kind, entity::UserId userId,
                   entity::QueryId queryId, std::string sql, const sql::SplitStart& start) {
  const entity::UtcTime createdAt = support::utcNow();
  entity::Bid runId = entity::newRandomBid();
  const sql::StatementSpans lexed = sql::splitScript(sql::scriptDialectFor(kind), sql, start);

  std::vector<sql::StatementSpan> kept;
  if (lexed.fragment) {
    reportLexing(log, kFailedToLexText, kind, sql, lexed);
  } else {
    for (const sql::StatementSpan& span : lexed.statements) {
      if (span.nonVacuous) kept.push_back(span);
    }
    if (kept.empty()) reportLexing(log, kOnlyVacuousText, kind, sql, lexed);
  }
  std::shared_ptr<const std::vector<std::optional<bool>>> assumed = assumedStrings(kept);
  std::vector<std::string> texts;
  if (kept.empty() && !lexed.fragment && !tiles(lexed.statements, sql.size())) {
    texts.push_back(statementsText(sql, lexed.statements));
  } else if (kept.empty()) {
    texts.push_back(std::move(sql));
  } else {
    texts = keptTexts(std::move(sql), kept);
  }

  entity::Statements statements;
  statements.reserve(texts.size());
  for (std::string& text : texts) statements.push_back(waitingStatement(std::move(text)));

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
  state.rsLexedWithStandardStrings = std::move(assumed);
  return state;
}

sql::SplitStart splitStartOf(const sql::RawConnection& connection) {
  if (!connection.rcStandardStrings) return {};
  const sql::StandardStrings strings = connection.rcStandardStrings();
  return sql::SplitStart{strings.now, strings.atStart};
}

}  // namespace lumra::run

#include "Run/CreateRun.hpp"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Run/UnsentStatement.hpp"
#include "Sql/Lex/ClientQueryLexErrorEvent.hpp"
#include "Sql/Lex/Lexer.hpp"
#include "Sql/Lex/ScriptStatements.hpp"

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

// How the kept statements are sent, when one of them sends no text (an empty script has its one
// statement, which has nothing to run); null when all do.
std::shared_ptr<const std::vector<Sending>> sendingsOf(const std::vector<sql::StatementSpan>& kept,
                                                       bool emptyScript) {
  if (emptyScript) return std::make_shared<const std::vector<Sending>>(1, Sending::NothingToRun);
  auto sending = std::make_shared<std::vector<Sending>>();
  sending->reserve(kept.size());
  bool allText = true;
  for (const sql::StatementSpan& span : kept) {
    sending->push_back(sendingOf(span));
    allText = allText && sending->back() == Sending::Text;
  }
  return allText ? nullptr : std::move(sending);
}

// The texts of the kept statements, as the database's client sends them. The text of a run's
// only statement is cut out of sql in place, so that a statement of any size is held once, not
// twice, while the run is created.
std::vector<std::string> keptTexts(std::string sql, const std::vector<sql::StatementSpan>& kept) {
  std::vector<std::string> texts;
  texts.reserve(kept.size());
  if (kept.size() == 1) {
    const sql::StatementSpan& only = kept.front();
    sql.resize(only.end);
    if (only.delimiterEnd != 0)
      sql.erase(only.delimiterBegin, only.delimiterEnd - only.delimiterBegin);
    sql.erase(0, only.begin);
    // Vacuous text around it that was larger than the statement is not held on to.
    if (sql.size() < sql.capacity() / 2) sql.shrink_to_fit();
    texts.push_back(std::move(sql));
    return texts;
  }
  for (const sql::StatementSpan& span : kept) texts.push_back(sql::statementText(sql, span));
  return texts;
}

}  // namespace

RunState createRun(const logging::LogFn& log, entity::DBType kind, entity::UserId userId,
                   entity::QueryId queryId, std::string sql, const sql::SplitStart& start) {
  const entity::UtcTime createdAt = support::utcNow();
  entity::Bid runId = entity::newRandomBid();
  const sql::ScriptDialect dialect = sql::scriptDialectFor(kind);
  const sql::StatementSpans split = sql::scriptStatements(dialect, sql, start);

  std::vector<sql::StatementSpan> kept = split.statements;
  if (split.fragment) {
    reportLexing(log, kFailedToLexText, kind, sql, sql::splitScript(dialect, sql, start));
    // The rest goes as it is, one last statement whose failure is the server's own, as the
    // database's own client sends what is left of a script it reads to its end.
    kept.push_back(sql::StatementSpan{split.fragment->begin, sql.size(), true, false,
                                      split.fragment->lexedWithStandardStrings});
  } else if (kept.empty() || sendingOf(kept.front()) == Sending::NothingToRun) {
    // Nothing but white space, comments and semicolons (and delimiter commands): the event lists
    // what the split found.
    reportLexing(log, kOnlyVacuousText, kind, sql, sql::splitScript(dialect, sql, start));
  }
  std::shared_ptr<const std::vector<std::optional<bool>>> assumed = assumedStrings(kept);
  std::shared_ptr<const std::vector<Sending>> sending = sendingsOf(kept, sql.empty());
  std::vector<std::string> texts;
  if (sql.empty()) {
    texts.emplace_back();
  } else if (!kept.empty()) {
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
  state.rsSending = std::move(sending);
  return state;
}

sql::SplitStart splitStartOf(const sql::RawConnection& connection) {
  if (!connection.rcStandardStrings) return {};
  const sql::StandardStrings strings = connection.rcStandardStrings();
  return sql::SplitStart{strings.now, strings.atStart};
}

}  // namespace lumra::run

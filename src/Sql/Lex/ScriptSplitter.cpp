#include "Sql/Lex/ScriptSplitter.hpp"

#include <utility>

#include "Sql/Lex/MySqlDelimiter.hpp"
#include "Sql/Lex/MySqlLexer.hpp"
#include "Sql/Lex/PostgresLexer.hpp"

namespace lumra::sql {

namespace {

// A plain quoted string holding a backslash: where it ends depends on standard_conforming_strings
// (E'...', U&'...' and the others end alike either way).
bool dependsOnStrings(const LexToken& token) noexcept {
  return token.category == TokenCategory::TokLit && !token.text.empty() &&
         token.text.front() == '\'' && token.text.find('\\') != std::string_view::npos;
}

// A MySQL comment the server runs: /*! ... */ (or /*!50003 ... */), and MariaDB's /*M! ... */.
bool isExecutableComment(const LexToken& token) noexcept {
  return token.category == TokenCategory::TokCmt &&
         (token.text.starts_with("/*!") || token.text.starts_with("/*M!"));
}

bool mayHoldDelimiter(const LexToken& token) noexcept {
  return token.category != TokenCategory::TokCmt &&
         token.text.find_first_of("'\"`") == std::string_view::npos;
}

}  // namespace

ScriptDialect scriptDialectFor(entity::DBType kind) noexcept {
  switch (kind) {
    case entity::DBType::DBMySQL:
      return ScriptDialect::MySql;
    case entity::DBType::DBPostgres:
    case entity::DBType::DBRedshift:
    case entity::DBType::DBGreenplum:
      return ScriptDialect::PostgresSession;
    case entity::DBType::DBBigQuery:
    case entity::DBType::DBSqlServer:
    case entity::DBType::DBSqlWarehouse:
      return ScriptDialect::PostgresText;
  }
  return ScriptDialect::PostgresText;
}

SplitState splitStateAt(const SplitStart& start) {
  return SplitState{
      PgStringsSession(start.standardStrings, start.standardStringsAtReset), false, {}};
}

ScriptSplitter::ScriptSplitter(ScriptDialect dialect, std::string_view script, SplitState state)
    : dialect_(dialect),
      script_(script),
      state_(std::move(state)),
      lexer_(dialect == ScriptDialect::MySql ? &mysqlStatementLexer()
             : dialect == ScriptDialect::PostgresSession
                 ? &postgresStatementLexer(state_.strings.standard())
                 : &postgresStatementLexer()) {}

ScriptSplitter::Advance ScriptSplitter::advance(LexToken& token) {
  if (ended_) {
    ended_ = false;
    return Advance::Statement;
  }
  while (!done_) {
    if (pos_ >= script_.size()) {
      done_ = true;
      if (!open_) return Advance::Done;
      finishStatement(pos_, false);
      return Advance::Statement;
    }
    if (dialect_ == ScriptDialect::MySql) {
      switch (atDelimiter()) {
        case AtDelimiter::Nothing:
          break;
        case AtDelimiter::PassedOver:
          continue;
        case AtDelimiter::EndsStatement:
          return Advance::Statement;
        case AtDelimiter::Stops:
          return Advance::Done;
      }
    }
    const TokenEnd read = lexer_->next(script_, pos_);
    if (read.end == pos_) {
      stop();
      return Advance::Done;
    }
    token = LexToken{read.category, script_.substr(pos_, read.end - pos_)};
    if (!state_.delimiter.empty() && mayHoldDelimiter(token)) {
      token.text = script_.substr(pos_, cutAtDelimiter(read.end) - pos_);
    }
    pos_ += token.text.size();
    open_ = true;
    take(token);
    if (token.category == TokenCategory::TokSem && state_.delimiter.empty() && semicolonEnds()) {
      finishStatement(pos_, true);
      ended_ = true;
    }
    return Advance::Token;
  }
  return Advance::Done;
}

ScriptSplitter::AtDelimiter ScriptSplitter::atDelimiter() {
  // A DELIMITER line is the client's where a statement may begin: before anything but
  // whitespace and comments.
  if (!meaningful_) {
    if (std::optional<DelimiterLine> line = readDelimiterLine(script_, pos_)) {
      if (open_) {
        finishStatement(pos_, true);
        return AtDelimiter::EndsStatement;
      }
      if (line->delimiter.empty()) {
        stop();
        return AtDelimiter::Stops;
      }
      state_.delimiter = line->delimiter == ";" ? std::string() : std::move(line->delimiter);
      pos_ = line->end;
      pieceBegin_ = pos_;
      return AtDelimiter::PassedOver;
    }
  }
  const std::string& delimiter = state_.delimiter;
  if (delimiter.empty() || script_.compare(pos_, delimiter.size(), delimiter) != 0) {
    return AtDelimiter::Nothing;
  }
  const std::size_t end = pos_;
  pos_ += delimiter.size();
  if (!open_) {
    // Nothing before it: no statement.
    pieceBegin_ = pos_;
    return AtDelimiter::PassedOver;
  }
  finishStatement(end, true);
  return AtDelimiter::EndsStatement;
}

std::size_t ScriptSplitter::cutAtDelimiter(std::size_t end) const noexcept {
  const std::size_t found = script_.find(state_.delimiter, pos_ + 1);
  return found < end ? found : end;
}

void ScriptSplitter::take(const LexToken& token) {
  meaningful_ = meaningful_ || isMeaningful(token.category);
  switch (dialect_) {
    case ScriptDialect::PostgresSession:
      state_.stringsMatter = state_.stringsMatter || dependsOnStrings(token);
      pgEnd_.take(token);
      pgWords_.take(token);
      return;
    case ScriptDialect::PostgresText:
      pgEnd_.take(token);
      return;
    case ScriptDialect::MySql:
      meaningful_ = meaningful_ || isExecutableComment(token);
      if (state_.delimiter.empty()) myEnd_.take(token);
      return;
  }
}

bool ScriptSplitter::semicolonEnds() const noexcept {
  return dialect_ == ScriptDialect::MySql ? myEnd_.semicolonEnds() : pgEnd_.semicolonEnds();
}

void ScriptSplitter::finishStatement(std::size_t end, bool terminated) {
  piece_ = StatementSpan{pieceBegin_, end, meaningful_, terminated, std::nullopt};
  if (dialect_ == ScriptDialect::PostgresSession) {
    if (state_.stringsMatter) piece_.lexedWithStandardStrings = state_.strings.standard();
    if (const std::optional<PgSessionStep> step = pgWords_.step()) {
      state_.strings.apply(*step);
      lexer_ = &postgresStatementLexer(state_.strings.standard());
    }
    pgWords_ = PgStepWords{};
  }
  pgEnd_ = PgStatementEnd{};
  myEnd_ = MySqlStatementEnd{};
  pieceBegin_ = pos_;
  open_ = false;
  meaningful_ = false;
}

void ScriptSplitter::stop() noexcept {
  fragment_ = FragmentSpan{pieceBegin_, pos_, lexer_};
  done_ = true;
}

}  // namespace lumra::sql

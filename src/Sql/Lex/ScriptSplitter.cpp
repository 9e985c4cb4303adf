#include "Sql/Lex/ScriptSplitter.hpp"

#include <algorithm>
#include <utility>

#include "Sql/Lex/MySqlDelimiter.hpp"
#include "Sql/Lex/MySqlLexer.hpp"
#include "Sql/Lex/PostgresLexer.hpp"

namespace lumra::sql {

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

ScriptSplitter::Boundary ScriptSplitter::atBoundary() {
  if (pos_ >= script_.size()) {
    done_ = true;
    if (!open_) return Boundary::Stops;
    finishStatement(pos_, false);
    return Boundary::EndsStatement;
  }
  // A DELIMITER line is the client's where a statement may begin: before anything but
  // whitespace and comments.
  if (!meaningful_) {
    if (std::optional<DelimiterLine> line = readDelimiterLine(script_, pos_, state_.lineHasText)) {
      if (open_) {
        finishStatement(pos_, true);
        return Boundary::EndsStatement;
      }
      return takeDelimiterCommand(std::move(*line));
    }
    if (mayBeginClientCommand(script_[pos_])) {
      const std::string_view ends =
          state_.delimiter.empty() ? std::string_view(";") : std::string_view(state_.delimiter);
      if (const std::optional<ClientCommandLine> command =
              readClientCommandLine(script_, pos_, state_.lineHasText, ends)) {
        if (open_) {
          finishStatement(pos_, true);
          return Boundary::EndsStatement;
        }
        return takeClientCommand(*command);
      }
    }
  }
  const std::string& delimiter = state_.delimiter;
  if (delimiter.empty() || script_.compare(pos_, delimiter.size(), delimiter) != 0) {
    if (meaningful_ || !startsClientComment()) return Boundary::None;
    const std::size_t lf = script_.find('\n', pos_);
    const std::size_t end = lf == std::string_view::npos ? script_.size() : lf;
    clientComment_ = LexToken{TokenCategory::TokCmt, script_.substr(pos_, end - pos_)};
    pos_ = end;
    // Without its line end yet, more text may extend it.
    finishStatement(pos_, lf != std::string_view::npos);
    return Boundary::ClientComment;
  }
  const std::size_t end = pos_;
  pos_ += delimiter.size();
  if (!open_) {
    // Nothing before it: no statement.
    pieceBegin_ = pos_;
    return Boundary::PassedOver;
  }
  finishStatement(end, true);
  return Boundary::EndsStatement;
}

ScriptSplitter::Boundary ScriptSplitter::atClientCommand() {
  if (script_[pos_] != '\\' || pos_ + 1 >= script_.size()) return Boundary::None;
  const char command = script_[pos_ + 1];
  if (command == 'g' || command == 'G') {
    const std::size_t end = pos_;
    pos_ += 2;
    if (!open_) {
      pieceBegin_ = pos_;
      return Boundary::PassedOver;
    }
    finishStatement(end, true);
    return Boundary::EndsStatement;
  }
  // Inside a statement the client would set the delimiter and go on with the statement around
  // the command, which no span can hold: the split stops there.
  if (command != 'd' || meaningful_) return Boundary::None;
  std::optional<DelimiterLine> line = readShortDelimiterCommand(script_, pos_);
  if (!line) return Boundary::None;
  if (open_) {
    finishStatement(pos_, true);
    return Boundary::EndsStatement;
  }
  return takeDelimiterCommand(std::move(*line));
}

ScriptSplitter::Boundary ScriptSplitter::takeDelimiterCommand(DelimiterLine command) {
  const std::size_t begin = pos_;
  pos_ = command.end;
  pieceBegin_ = pos_;
  if (command.refusal != DelimiterRefusal::None) {
    // Until its line has ended, more text may yet give it a delimiter.
    const bool lineEnded = command.end < script_.size();
    piece_ = StatementSpan{begin, command.end, false, lineEnded, std::nullopt, command.refusal};
    return Boundary::EndsStatement;
  }
  state_.delimiter = command.delimiter == ";" ? std::string() : std::move(command.delimiter);
  tookDelimiter_ = true;
  return Boundary::PassedOver;
}

ScriptSplitter::Boundary ScriptSplitter::takeClientCommand(const ClientCommandLine& command) {
  if (command.quits) {
    stop();
    return Boundary::Stops;
  }
  const std::size_t begin = pos_;
  pos_ = command.resume;
  pieceBegin_ = pos_;
  piece_ = StatementSpan{
      begin, command.end, false, command.ended, std::nullopt, DelimiterRefusal::None, true};
  return Boundary::EndsStatement;
}

bool ScriptSplitter::startsClientComment() const noexcept {
  if (script_[pos_] != '-' || pos_ + 1 >= script_.size() || script_[pos_ + 1] != '-') return false;
  // With white space after it, or nothing, the lexer reads it as a comment itself.
  return pos_ + 2 < script_.size() && !isSeparatorSpace(decodeChar(script_, pos_ + 2).codePoint);
}

SplitState ScriptSplitter::state() const {
  SplitState at = state_;
  at.lineHasText = !startsItsLine(script_, pieceBegin_, state_.lineHasText);
  return at;
}

std::size_t ScriptSplitter::cutAtDelimiter(const TokenEnd& read) const noexcept {
  if (read.category == TokenCategory::TokCmt ||
      script_.substr(pos_, read.end - pos_).find_first_of("'\"`") != std::string_view::npos) {
    return read.end;
  }
  // Only a delimiter that starts inside the token cuts it, so the search ends where one starting
  // at the token's last byte would: a search to the end of the script, token after token, would
  // make a long stretch without the delimiter cost its square.
  const std::string& delimiter = state_.delimiter;
  const std::size_t window = std::min(script_.size(), read.end + delimiter.size() - 1);
  const std::size_t found = script_.substr(0, window).find(delimiter, pos_ + 1);
  return found < read.end ? found : read.end;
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
  myEnd_.reset();
  pieceBegin_ = pos_;
  open_ = false;
  meaningful_ = false;
}

void ScriptSplitter::stop() noexcept {
  fragment_ = FragmentSpan{pieceBegin_, pos_, lexer_, std::nullopt};
  // Where a quoted string the lexer could not close begins, or a backslash stops it, may depend
  // on the setting as much as where the statements before it end.
  if (dialect_ == ScriptDialect::PostgresSession &&
      (state_.stringsMatter || script_.find('\\', pieceBegin_) != std::string_view::npos)) {
    fragment_->lexedWithStandardStrings = state_.strings.standard();
  }
  done_ = true;
}

LexResult lexSqlFor(entity::DBType kind, std::string_view text, const SplitStart& start) {
  ScriptSplitter splitter(scriptDialectFor(kind), text, start);
  LexResult result;
  Statement current;
  while (const std::optional<StatementSpan> span =
             splitter.next([&current](const LexToken& token) { current.push_back(token); })) {
    // Read whole, as no tokens.
    if (span->refusal != DelimiterRefusal::None || span->clientCommand) continue;
    result.statements.emplace_back(current.begin(), current.end());
    current.clear();
  }
  if (const std::optional<FragmentSpan>& stopped = splitter.fragment()) {
    result.fragment = Fragment{std::move(current), text.substr(stopped->stop)};
  }
  return result;
}

}  // namespace lumra::sql

#pragma once
// A script cut into the statements its database's own client would send, one at a time.
//
// Tokens come from the dialect's lexer; what ends a statement is the client's rule, not every
// semicolon token:
// - PostgreSQL (psql's rules, PgStatementEnd.hpp): a semicolon outside parentheses and outside a
//   routine's BEGIN ATOMIC body. For a PostgreSQL server the session's standard_conforming_strings
//   is followed (PgStandardStrings.hpp): each statement is lexed as the statements before it
//   leave the setting, from the value the session starts with.
// - MySQL: a semicolon outside a compound statement (MySqlStatementEnd.hpp), and the mysql
//   client's own forms: its delimiter commands (MySqlDelimiter.hpp), a DELIMITER line or "\d x"
//   read where a statement may begin, change what ends the statements after it; the command
//   belongs to no statement, and a statement ended by a delimiter other than ";" does not hold
//   it. The delimiter is found anywhere outside quotes and comments, as the client finds it,
//   even inside a word. "\g" and "\G" end a statement as a delimiter does, and "--" where a
//   statement begins comments out the rest of its line, whatever follows it. A delimiter command
//   the client refuses is a span of its own, which sends nothing, and so is each of the client's
//   other commands where a statement may begin (MySqlClientCommand.hpp: "source file.sql",
//   "system ...", ...), after which the split goes on as the client's does; "exit" and "quit",
//   after which the client reads nothing more, end the split there.
// A statement is thus a span of the script, and spans need not meet: a delimiter command or a
// custom delimiter lies between two of them. Text the lexer cannot read (a quote or comment never
// closed, another client command: "\c" clears what was read, "\q" quits, a psql command, ...),
// or "\d" inside a statement, ends the split: the rest is the fragment, which the statements
// before it do not depend on.
// Lifetime: spans are positions in the script, which the splitter views and which must outlive
// it. Threads: a splitter is used by one thread; the lexers behind it are shared constants.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Entity/Types/DbType.hpp"
#include "Sql/Lex/LexResult.hpp"
#include "Sql/Lex/LexerStep.hpp"
#include "Sql/Lex/MySqlClientCommand.hpp"
#include "Sql/Lex/MySqlDelimiter.hpp"
#include "Sql/Lex/MySqlStatementEnd.hpp"
#include "Sql/Lex/PgStandardStrings.hpp"
#include "Sql/Lex/PgStatementEnd.hpp"
#include "Sql/Lex/Token.hpp"

namespace lumra::sql {

// The rules a database kind's scripts are split by.
enum class ScriptDialect : std::uint8_t {
  PostgresSession,  // a PostgreSQL server: psql's rules, following standard_conforming_strings
  PostgresText,     // the other kinds lexed as PostgreSQL: psql's rules, standard strings always
  MySql,            // compound statements kept whole, DELIMITER lines followed
};
// MySql for DBMySQL; PostgresSession for DBPostgres, DBRedshift and DBGreenplum; PostgresText
// for the others.
ScriptDialect scriptDialectFor(entity::DBType kind) noexcept;

// What the session says before a script's first statement (PostgresSession only).
struct SplitStart {
  bool standardStrings = true;         // standard_conforming_strings now
  bool standardStringsAtReset = true;  // what RESET returns it to
};

// What a split carries from one statement to the next: all that resuming it there needs.
struct SplitState {
  PgStringsSession strings{true, true};
  // A plain quoted string with a backslash has been read, whose end depends on the setting.
  bool stringsMatter = false;
  std::string delimiter;  // MySQL: a delimiter command's; empty for ";"
  // MySQL: the line the split starts in holds more than white space before the start, so that a
  // DELIMITER there is not the first word of its line.
  bool lineHasText = false;
  friend bool operator==(const SplitState&, const SplitState&) = default;
};
SplitState splitStateAt(const SplitStart& start);

// One statement: its text is script[begin, end).
struct StatementSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  // It holds more than whitespace, comments and semicolons; a MySQL comment the server runs
  // (/*! ... */, /*M! ... */) counts.
  bool nonVacuous = false;
  // Ended by its semicolon or delimiter, or by a DELIMITER line after it; false for a last
  // statement the end of the script ended (more text could still extend it).
  bool terminated = false;
  // The standard_conforming_strings the statement was lexed under, where the split depends on
  // it: once a plain quoted string with a backslash has been read, at that statement and all
  // after it (their starts follow from its end). Absent elsewhere and outside PostgresSession.
  std::optional<bool> lexedWithStandardStrings;
  // MySQL: not a statement but a delimiter command the client refuses, saying why; it sends
  // nothing, and the delimiter stays as it was.
  DelimiterRefusal refusal = DelimiterRefusal::None;
  // MySQL: not a statement but another command of the client (MySqlClientCommand.hpp), which
  // sends nothing.
  bool clientCommand = false;
  friend bool operator==(const StatementSpan&, const StatementSpan&) = default;
};
// The statement's text. Requires: span was split from script. Views script.
inline std::string_view spanText(std::string_view script, const StatementSpan& span) noexcept {
  return script.substr(span.begin, span.end - span.begin);
}

// Where the split stopped before the end: the tokens of the statement cut short are
// script[begin, stop), the unread rest script[stop, size); lexer is the one that stopped.
struct FragmentSpan {
  std::size_t begin = 0;
  std::size_t stop = 0;
  const StatementLexer* lexer = nullptr;
  // The standard_conforming_strings the split had where it stopped, where the fragment's start
  // or stop may depend on it: once a plain quoted string with a backslash has been read, or
  // where the rest holds a backslash. Absent elsewhere and outside PostgresSession.
  std::optional<bool> lexedWithStandardStrings;
  friend bool operator==(const FragmentSpan&, const FragmentSpan&) = default;
};

// A script's statements, each as its span, so that a text of any size costs a few words per
// statement.
struct StatementSpans {
  std::vector<StatementSpan> statements;
  std::optional<FragmentSpan> fragment;  // present when the split stopped before the end
  friend bool operator==(const StatementSpans&, const StatementSpans&) = default;
};

class ScriptSplitter {
 public:
  ScriptSplitter(ScriptDialect dialect, std::string_view script, SplitState state);
  ScriptSplitter(ScriptDialect dialect, std::string_view script, const SplitStart& start = {})
      : ScriptSplitter(dialect, script, splitStateAt(start)) {}
  ScriptSplitter(const ScriptSplitter&) = delete;
  ScriptSplitter& operator=(const ScriptSplitter&) = delete;

  // The next statement, calling visit(LexToken) for each of its tokens in order (and, when the
  // split stops inside a statement, for the tokens read of it); nullopt at the end of the
  // script or where the split stopped (see fragment()).
  template <class Visit>
  std::optional<StatementSpan> next(Visit&& visit) {
    switch (dialect_) {
      case ScriptDialect::PostgresSession:
        return nextIn<ScriptDialect::PostgresSession>(visit);
      case ScriptDialect::PostgresText:
        return nextIn<ScriptDialect::PostgresText>(visit);
      case ScriptDialect::MySql:
        return nextIn<ScriptDialect::MySql>(visit);
    }
    return std::nullopt;
  }
  std::optional<StatementSpan> next() {
    return next([](const LexToken&) {});
  }

  // Once next() has answered nullopt: where the split stopped, when before the end.
  const std::optional<FragmentSpan>& fragment() const noexcept { return fragment_; }
  // Between statements: where the next one starts, and the state there.
  std::size_t position() const noexcept { return pieceBegin_; }
  SplitState state() const;
  // MySQL: a delimiter command has changed the delimiter in what was split so far, so that a
  // script of nothing else did something for the client (and holds no statement).
  bool tookDelimiterCommand() const noexcept { return tookDelimiter_; }

 private:
  enum class Boundary { None, PassedOver, EndsStatement, Stops, ClientComment };

  // next() for the dialect, whose rules are thus chosen once per statement, not per token.
  template <ScriptDialect dialect, class Visit>
  std::optional<StatementSpan> nextIn(Visit& visit) {
    while (!done_) {
      // The end of the script, and where a MySQL DELIMITER line or a custom delimiter may be.
      if (pos_ >= script_.size() ||
          (dialect == ScriptDialect::MySql && (!meaningful_ || !state_.delimiter.empty()))) {
        switch (atBoundary()) {
          case Boundary::None:
            break;
          case Boundary::PassedOver:
            continue;
          case Boundary::EndsStatement:
            return piece_;
          case Boundary::Stops:
            return std::nullopt;
          case Boundary::ClientComment:
            visit(clientComment_);
            return piece_;
        }
      }
      const TokenEnd read = lexer_->next(script_, pos_);
      if (read.end == pos_) [[unlikely]] {
        // A client command the split follows, else the end of what it can read.
        const Boundary command =
            dialect == ScriptDialect::MySql ? atClientCommand() : Boundary::None;
        if (command == Boundary::PassedOver) continue;
        if (command == Boundary::EndsStatement) return piece_;
        stop();
        return std::nullopt;
      }
      std::size_t end = read.end;
      if (dialect == ScriptDialect::MySql && !state_.delimiter.empty()) end = cutAtDelimiter(read);
      // The lexer's end lies within the script: no bounds to check again.
      const LexToken token{read.category, std::string_view(script_.data() + pos_, end - pos_)};
      pos_ = end;
      open_ = true;
      take<dialect>(token);
      visit(token);
      if (token.category == TokenCategory::TokSem &&
          (dialect != ScriptDialect::MySql || state_.delimiter.empty()) &&
          semicolonEnds<dialect>()) {
        finishStatement(pos_, true);
        return piece_;
      }
    }
    return std::nullopt;
  }

  // At the end of the script: the last statement, if any. MySQL: a DELIMITER line or the custom
  // delimiter at pos_, passed over (when no statement is open), ending the open statement, or a
  // refused DELIMITER line as a statement of its own; where the statement has nothing but white
  // space and comments yet, a "--" the server reads as no comment (no space after it), which the
  // client takes for a comment of the rest of its line that never reaches the server: the
  // statement ends there as a vacuous one, so that what follows is sent without it, and
  // ClientComment hands on clientComment_. None where none of them is there.
  Boundary atBoundary();
  // MySQL, where the lexer reads no token at pos_: "\g" or "\G" as a delimiter, "\d" as a
  // delimiter command where a statement may begin; None for anything else, which stops the split.
  Boundary atClientCommand();
  // A "--" at pos_ that the server reads as no comment: no space after it.
  bool startsClientComment() const noexcept;
  // Takes the delimiter command at pos_ (no statement is open): a refused one is a statement of
  // its own, an accepted one changes the delimiter and is passed over.
  Boundary takeDelimiterCommand(DelimiterLine command);
  // Takes the client command at pos_ (no statement is open) as a span of its own, or stops the
  // split at one that quits.
  Boundary takeClientCommand(const ClientCommandLine& command);
  // Where a token read at pos_ ends when the custom delimiter cuts it, as the client finds the
  // delimiter inside a word too (never inside quotes or a comment).
  std::size_t cutAtDelimiter(const TokenEnd& read) const noexcept;
  // Passes the token to the dialect's rules; only the tokens they look at leave this inline.
  template <ScriptDialect dialect>
  void take(const LexToken& token) {
    const TokenCategory category = token.category;
    meaningful_ = meaningful_ || isMeaningful(category);
    if constexpr (dialect == ScriptDialect::MySql) {
      if (category == TokenCategory::TokCmt) {
        meaningful_ = meaningful_ || isExecutableComment(token);
      } else if (category != TokenCategory::TokWht && state_.delimiter.empty()) {
        myEnd_.take(token);
      }
    } else {
      if constexpr (dialect == ScriptDialect::PostgresSession) {
        if (category == TokenCategory::TokLit && !state_.stringsMatter) {
          state_.stringsMatter = dependsOnStrings(token);
        }
        pgWords_.take(token);
      }
      pgEnd_.take(token);
    }
  }
  template <ScriptDialect dialect>
  bool semicolonEnds() const noexcept {
    if constexpr (dialect == ScriptDialect::MySql) {
      return myEnd_.semicolonEnds();
    } else {
      return pgEnd_.semicolonEnds();
    }
  }
  // A plain quoted string holding a backslash: where it ends depends on
  // standard_conforming_strings (E'...', U&'...' and the others end alike either way).
  static bool dependsOnStrings(const LexToken& token) noexcept {
    return token.text.front() == '\'' && token.text.find('\\') != std::string_view::npos;
  }
  // A MySQL comment the server runs: /*! ... */ (or /*!50003 ... */), and MariaDB's /*M! ... */.
  static bool isExecutableComment(const LexToken& token) noexcept {
    return token.text.starts_with("/*!") || token.text.starts_with("/*M!");
  }
  // Completes the statement ending at end, and sets up the next one.
  void finishStatement(std::size_t end, bool terminated);
  void stop() noexcept;

  const ScriptDialect dialect_;
  const std::string_view script_;
  SplitState state_;
  const StatementLexer* lexer_;
  std::size_t pos_ = 0;
  std::size_t pieceBegin_ = 0;
  bool open_ = false;        // the statement holds a token
  bool meaningful_ = false;  // the statement holds more than whitespace and comments
  bool done_ = false;
  bool tookDelimiter_ = false;
  StatementSpan piece_;
  LexToken clientComment_;  // the comment that ended piece_, after ClientComment
  std::optional<FragmentSpan> fragment_;
  PgStatementEnd pgEnd_;
  PgStepWords pgWords_;
  MySqlStatementEnd myEnd_;
};

// The script's statements for the kind as a ScriptSplitter of scriptDialectFor(kind) cuts them,
// each as its tokens: a statement ended by a custom delimiter holds its tokens up to it, and a
// delimiter command is in no statement (one the client refuses, and another client command,
// which have no tokens, are left out).
// The fragment holds the tokens of the statement cut short and the unread rest. The result views
// text.
LexResult lexSqlFor(entity::DBType kind, std::string_view text, const SplitStart& start = {});

}  // namespace lumra::sql

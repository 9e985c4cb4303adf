#pragma once
// Where a MySQL statement ends under the default delimiter: at a semicolon, unless the semicolon
// separates the statements inside a compound statement, which is kept whole the way the server's
// grammar nests it. Compound statements are the bodies of CREATE [OR REPLACE] [DEFINER = user]
// [AGGREGATE] PROCEDURE, FUNCTION, TRIGGER and EVENT (and ALTER EVENT's), the ones the server runs
// on their own
// (BEGIN NOT ATOMIC ... END, IF, CASE, LOOP, WHILE, REPEAT and FOR, labelled or not); inside
// them BEGIN ... END, IF ... END IF, CASE ... END CASE, [label:] LOOP / WHILE ... DO / REPEAT ...
// UNTIL / FOR ... DO ... END LOOP / WHILE / REPEAT / FOR, a handler's statement and CASE
// expressions nest. A statement that starts with BEGIN otherwise (BEGIN; BEGIN WORK) starts a
// transaction and ends at its semicolon.
// Only words outside parentheses count: a subquery or a function's arguments hold no statement.
//
// With the forms of sql_mode=ORACLE (WithOracle) it reads as the server's parser does in either
// mode: a routine's or a package's AS or IS section (CREATE [OR REPLACE] PROCEDURE p [(...)] AS
// ..., FUNCTION f [(...)] RETURN type IS ..., PACKAGE [BODY] pkg AS ... END, and the routines of a
// package body in it), an anonymous block (DECLARE ... BEGIN ... END, BEGIN ... END, also as the
// body of a trigger or an event), << labels >>, ELSIF, WHILE ... LOOP and FOR ... LOOP, and
// EXCEPTION WHEN ... THEN, and a package of the default sql_mode's (CREATE PACKAGE pkg FUNCTION
// f() RETURNS INT; END, as MariaDB 11.4 and later read it; a package body's routines with their
// BEGIN ... END blocks). In the default sql_mode the server refuses each of those at its start,
// in the statement that holds it, so that reading them there too ends no statement the server
// would run otherwise; BEGIN; and BEGIN WORK still start a transaction (under sql_mode=ORACLE the
// server refuses them in turn).
// Threads: a plain value; one per statement being read.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "Sql/Lex/Token.hpp"

namespace lumra::sql {

// The compound statements a MySqlStatementEnd reads: the default sql_mode's, as the mysql client's
// split around them has them, or those of sql_mode=ORACLE too, as the server splits a text of
// several statements in either mode.
enum class MySqlForms : std::uint8_t { Default, WithOracle };

class MySqlStatementEnd {
 public:
  explicit MySqlStatementEnd(MySqlForms forms = MySqlForms::Default) noexcept
      : oracle_(forms == MySqlForms::WithOracle) {}

  // Takes the statement's next token, in order (whitespace and comments are passed over). Once
  // the statement is known to hold no compound statement, tokens cost one test.
  void take(const LexToken& token) {
    if (phase_ != Phase::Plain) takeToken(token);
  }
  // Whether a semicolon read now ends the statement.
  bool semicolonEnds() const noexcept { return blocks_.empty() || phase_ != Phase::Body; }
  // Back to the start of a statement, with the same forms.
  void reset() noexcept;

 private:
  // Where the statement is, from its start to its body.
  enum class Phase : std::uint8_t {
    Start,            // before its first word
    Label,            // after a first word that may be a label ("name:")
    PendingBegin,     // after BEGIN: NOT ATOMIC makes it a block, anything else a transaction
    PendingNot,       // after BEGIN NOT
    Create,           // CREATE [OR REPLACE] ..., before the kind of object
    Definer,          // DEFINER = user: the user's tokens
    Parameters,       // PROCEDURE or FUNCTION: up to the end of the parameter list
    Characteristics,  // after the parameters: RETURNS and characteristics, up to the body
    TriggerHeader,    // TRIGGER: up to FOR EACH ROW
    TriggerOrder,     // after FOR EACH ROW: FOLLOWS or PRECEDES another trigger, or the body
    EventHeader,      // EVENT: up to DO
    PackageHeader,    // PACKAGE [BODY]: up to AS or IS
    Body,             // at or in the body: blocks_ tells how deep
    Plain,            // anything else: the next semicolon ends it
  };
  // Where the body is, inside its blocks.
  enum class Spot : std::uint8_t {
    StatementStart,    // where a statement of the body may begin
    AfterBegin,        // after BEGIN: NOT ATOMIC may follow
    Condition,         // an expression up to THEN or DO (or END, after UNTIL)
    Simple,            // a statement that is no block: up to its semicolon
    Declare,           // DECLARE ...: a handler's statement may follow
    HandlerFor,        // DECLARE ... HANDLER: FOR and the conditions follow
    HandlerCondition,  // a condition of the handler is due
    SqlState,          // SQLSTATE [VALUE] 'xxxxx'
    NotFound,          // NOT FOUND
    AfterCondition,    // after a condition: a comma, or the handler's statement
    AfterEnd,          // after END: the block's kind (END IF) or a label
    OracleLabel,       // inside << label >>, which a statement may follow
    Subprogram,        // PROCEDURE or FUNCTION in a section: AS or IS opens its own section,
                       // a semicolon ends its declaration
  };
  enum class Block : std::uint8_t {
    Section,  // the declarations after DECLARE, or after a routine's or package's AS or IS: its
              // BEGIN, if any, continues it as a Begin
    Begin,
    If,
    CaseStatement,
    CaseExpression,
    Loop,
    While,
    Repeat,
    For
  };

  void takeToken(const LexToken& token);
  // takeToken before the body, by phase; w is the token's text when it is a word, else empty.
  void takeFirst(const LexToken& token, std::string_view w);
  void takeAfterBegin(const LexToken& token, std::string_view w);
  void takeKind(std::string_view w);
  void takeDefiner(const LexToken& token);
  void takeParameter(const LexToken& token, std::string_view w);
  void takeCharacteristic(const LexToken& token, std::string_view w);
  void takeTriggerHeader(const LexToken& token, std::string_view w);
  void takePackageHeader(std::string_view w);
  void takeInBody(const LexToken& token);
  void takeWordInBody(std::string_view word, const LexToken& token);
  // takeWordInBody by spot: where a statement may begin, in a section's declarations, in a
  // condition up to THEN or DO, and in a handler's DECLARE.
  void takeStatementStart(std::string_view word);
  void takeDeclaration(std::string_view word);
  void takeInCondition(std::string_view word);
  void takeInHandler(std::string_view word, const LexToken& token);
  // Opens the block a word starts at a statement's start; false for a word that starts none.
  bool openBlock(std::string_view word);
  void closeBlock();
  void beginBody(const LexToken& token);
  // A Section that the next statement's words read as declarations.
  void openSection();
  bool inSection() const noexcept { return !blocks_.empty() && blocks_.back() == Block::Section; }

  Phase phase_ = Phase::Start;
  Spot spot_ = Spot::StatementStart;
  std::vector<Block> blocks_;
  std::size_t parenDepth_ = 0;
  // Characteristics: the type after RETURNS is skipped, and SET after CHARACTER is a type's.
  bool typeDue_ = false;
  bool afterCharacter_ = false;
  // Definer: tokens of the user still to come; TriggerHeader: FOR EACH ROW read so far.
  std::size_t pending_ = 0;
  // Simple: the statement's first word alone has been read, which a ":" makes a label.
  bool labelDue_ = false;
  // Create: the statement is an ALTER, whose only kind with a body is EVENT.
  bool altering_ = false;
  // Parameters and Characteristics: the routine is a FUNCTION, and its RETURNS has been read
  // (after which RETURN begins the body rather than naming the returned type).
  bool function_ = false;
  bool returnsRead_ = false;
  // StatementStart: the statement due is a handler's, whose BEGIN opens a block of its own even
  // in a section.
  bool handlerStatement_ = false;
  const bool oracle_;
};

}  // namespace lumra::sql

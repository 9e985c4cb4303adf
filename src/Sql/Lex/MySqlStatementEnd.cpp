#include "Sql/Lex/MySqlStatementEnd.hpp"

#include <utility>

#include "Sql/Lex/Keyword.hpp"

namespace lumra::sql {

namespace {

// A word of the statement: not a quoted name (`x`) and not a variable (@x, @@x).
bool isWord(const LexToken& token) noexcept {
  return token.category == TokenCategory::TokIdn && !token.text.empty() &&
         token.text.front() != '`' && token.text.front() != '@';
}

bool isSpecial(const LexToken& token, std::string_view text) noexcept {
  return token.category == TokenCategory::TokSpc && token.text == text;
}

// The word that opens a routine's or a package's section under sql_mode=ORACLE.
bool opensSection(std::string_view word) noexcept {
  return isKeyword(word, "AS") || isKeyword(word, "IS");
}

// The words a block's END may name (END IF, END LOOP ...), which also open blocks of their own
// at the start of a statement; BEGIN opens one too.
constexpr std::string_view kBlockWords[] = {"IF", "CASE", "LOOP", "WHILE", "REPEAT", "FOR"};

// Words that begin a routine body that is a single statement rather than a block. None of them is
// a word of a routine's characteristics (COMMENT, LANGUAGE SQL, [NOT] DETERMINISTIC, CONTAINS
// SQL, NO SQL, READS SQL DATA, MODIFIES SQL DATA, SQL SECURITY DEFINER | INVOKER); a type after
// RETURNS (SET('a','b'), CHARACTER SET x) is passed over before they are looked for.
constexpr std::string_view kStatementWords[] = {
    "ALTER",     "ANALYZE", "BACKUP", "BINLOG",   "CACHE",      "CALL",    "CHANGE",   "CHECK",
    "CHECKSUM",  "CLOSE",   "COMMIT", "CREATE",   "DEALLOCATE", "DECLARE", "DELETE",   "DESC",
    "DESCRIBE",  "DO",      "DROP",   "EXECUTE",  "EXPLAIN",    "FETCH",   "FLUSH",    "GET",
    "GRANT",     "HANDLER", "HELP",   "INSERT",   "INSTALL",    "ITERATE", "KILL",     "LEAVE",
    "LOAD",      "LOCK",    "OPEN",   "OPTIMIZE", "PREPARE",    "PURGE",   "RELEASE",  "RENAME",
    "REPAIR",    "REPLACE", "RESET",  "RESIGNAL", "RETURN",     "REVOKE",  "ROLLBACK", "SAVEPOINT",
    "SELECT",    "SET",     "SHOW",   "SIGNAL",   "START",      "STOP",    "TABLE",    "TRUNCATE",
    "UNINSTALL", "UNLOCK",  "UPDATE", "USE",      "VALUES",     "WITH",    "XA"};

}  // namespace

void MySqlStatementEnd::reset() noexcept {
  phase_ = Phase::Start;
  spot_ = Spot::StatementStart;
  blocks_.clear();
  parenDepth_ = 0;
  typeDue_ = false;
  afterCharacter_ = false;
  pending_ = 0;
  labelDue_ = false;
  altering_ = false;
  function_ = false;
  returnsRead_ = false;
  handlerStatement_ = false;
}

void MySqlStatementEnd::takeToken(const LexToken& token) {
  if (token.category == TokenCategory::TokCmt || token.category == TokenCategory::TokWht) return;
  if (phase_ == Phase::Body) {
    takeInBody(token);
    return;
  }
  const std::string_view w = isWord(token) ? token.text : std::string_view();
  switch (phase_) {
    case Phase::Start:
      return takeFirst(token, w);
    case Phase::Label:
      if (isSpecial(token, ":")) {
        phase_ = Phase::Body;
        spot_ = Spot::StatementStart;
      } else {
        phase_ = Phase::Plain;
      }
      return;
    case Phase::PendingBegin:
      return takeAfterBegin(token, w);
    case Phase::PendingNot:
      if (isKeyword(w, "ATOMIC")) {
        phase_ = Phase::Body;
        blocks_.push_back(Block::Begin);
        spot_ = Spot::StatementStart;
      } else {
        phase_ = Phase::Plain;
      }
      return;
    case Phase::Create:
      return takeKind(w);
    case Phase::Definer:
      return takeDefiner(token);
    case Phase::Parameters:
      return takeParameter(token, w);
    case Phase::Characteristics:
      return takeCharacteristic(token, w);
    case Phase::TriggerHeader:
    case Phase::TriggerOrder:
      return takeTriggerHeader(token, w);
    case Phase::EventHeader:
      if (isKeyword(w, "DO")) {
        phase_ = Phase::Body;
        spot_ = Spot::StatementStart;
      }
      return;
    case Phase::PackageHeader:
      return takePackageHeader(w);
    case Phase::Body:
    case Phase::Plain:
      return;
  }
}

void MySqlStatementEnd::takeFirst(const LexToken& token, std::string_view w) {
  if (w.empty()) {
    phase_ = Phase::Plain;
  } else if (isKeyword(w, "CREATE")) {
    phase_ = Phase::Create;
  } else if (isKeyword(w, "ALTER")) {
    // ALTER EVENT may give the event a new body; nothing else altered has one.
    phase_ = Phase::Create;
    altering_ = true;
  } else if (isKeyword(w, "BEGIN")) {
    phase_ = Phase::PendingBegin;
  } else if (isAnyKeyword(w, kBlockWords) || (oracle_ && isKeyword(w, "DECLARE"))) {
    // The server runs these outside any routine too.
    beginBody(token);
  } else {
    phase_ = Phase::Label;
  }
}

void MySqlStatementEnd::takeAfterBegin(const LexToken& token, std::string_view w) {
  if (isKeyword(w, "NOT")) {
    phase_ = Phase::PendingNot;
  } else if (!oracle_ || token.category == TokenCategory::TokSem || isKeyword(w, "WORK")) {
    phase_ = Phase::Plain;
  } else {
    // sql_mode=ORACLE's block, from its first statement on.
    phase_ = Phase::Body;
    blocks_.push_back(Block::Begin);
    spot_ = Spot::StatementStart;
    takeInBody(token);
  }
}

void MySqlStatementEnd::takeKind(std::string_view w) {
  if (w.empty()) {
    phase_ = Phase::Plain;
  } else if (isKeyword(w, "OR") || isKeyword(w, "REPLACE") || isKeyword(w, "AGGREGATE")) {
    // still before the kind
  } else if (isKeyword(w, "DEFINER")) {
    phase_ = Phase::Definer;
    pending_ = 0;
  } else if (altering_ && !isKeyword(w, "EVENT")) {
    phase_ = Phase::Plain;
  } else if (isKeyword(w, "PROCEDURE") || isKeyword(w, "FUNCTION")) {
    phase_ = Phase::Parameters;
    function_ = isKeyword(w, "FUNCTION");
  } else if (oracle_ && isKeyword(w, "PACKAGE")) {
    phase_ = Phase::PackageHeader;
  } else if (isKeyword(w, "TRIGGER")) {
    phase_ = Phase::TriggerHeader;
    pending_ = 0;
  } else if (isKeyword(w, "EVENT")) {
    phase_ = Phase::EventHeader;
  } else {
    phase_ = Phase::Plain;
  }
}

void MySqlStatementEnd::takeDefiner(const LexToken& token) {
  // "=", the user (a name or a string), then "@host" or, after CURRENT_USER, "()".
  if (pending_ == 0) {
    pending_ = isSpecial(token, "=") ? 1 : 0;
    if (pending_ == 0) phase_ = Phase::Plain;
  } else if (pending_ == 1) {
    pending_ = 2;
  } else if (pending_ == 2 && isSpecial(token, "(")) {
    pending_ = 3;
  } else {
    const bool host =
        pending_ == 2 && token.category == TokenCategory::TokIdn && token.text.front() == '@';
    phase_ = Phase::Create;
    if (!host && pending_ == 2) takeToken(token);
  }
}

void MySqlStatementEnd::takeParameter(const LexToken& token, std::string_view w) {
  if (isSpecial(token, "(")) {
    ++parenDepth_;
  } else if (isSpecial(token, ")") && parenDepth_ > 0 && --parenDepth_ == 0) {
    phase_ = Phase::Characteristics;
  } else if (oracle_ && !w.empty() && parenDepth_ == 0) {
    // sql_mode=ORACLE's routine without a parameter list: its name, then what would follow one.
    if (opensSection(w)) {
      openSection();
    } else if (function_ && isKeyword(w, "RETURN")) {
      phase_ = Phase::Characteristics;
      typeDue_ = true;
    }
  }
}

void MySqlStatementEnd::takeCharacteristic(const LexToken& token, std::string_view w) {
  if (isSpecial(token, "(")) {
    ++parenDepth_;
  } else if (isSpecial(token, ")")) {
    if (parenDepth_ > 0) --parenDepth_;
  } else if (parenDepth_ > 0) {
    // a type's length or values
  } else if (isSpecial(token, ":")) {
    // The word before was the body's label.
    phase_ = Phase::Body;
    spot_ = Spot::StatementStart;
  } else if (w.empty() || typeDue_) {
    typeDue_ = false;
  } else if (isKeyword(w, "RETURNS")) {
    typeDue_ = true;
    returnsRead_ = true;
  } else if (oracle_ && opensSection(w)) {
    openSection();
  } else if (oracle_ && function_ && !returnsRead_ && isKeyword(w, "RETURN")) {
    // sql_mode=ORACLE's RETURN type, where a body's RETURN would follow RETURNS type.
    typeDue_ = true;
  } else if (isKeyword(w, "CHARACTER")) {
    afterCharacter_ = true;
    return;
  } else if (afterCharacter_ && isKeyword(w, "SET")) {
    // CHARACTER SET of the returned type
  } else if (isKeyword(w, "BEGIN") || isAnyKeyword(w, kBlockWords)) {
    beginBody(token);
  } else if (isAnyKeyword(w, kStatementWords)) {
    phase_ = Phase::Plain;
  }
  afterCharacter_ = false;
}

void MySqlStatementEnd::takeTriggerHeader(const LexToken& token, std::string_view w) {
  if (phase_ == Phase::TriggerOrder) {
    if (pending_ == 1) {
      pending_ = 0;  // the other trigger's name
    } else if (isKeyword(w, "FOLLOWS") || isKeyword(w, "PRECEDES")) {
      pending_ = 1;
    } else {
      beginBody(token);
    }
    return;
  }
  // Up to FOR EACH ROW, then FOLLOWS or PRECEDES another trigger, or the body.
  if (isKeyword(w, "FOR")) {
    pending_ = 1;
  } else if (pending_ == 1 && isKeyword(w, "EACH")) {
    pending_ = 2;
  } else if (pending_ == 2 && isKeyword(w, "ROW")) {
    phase_ = Phase::TriggerOrder;
    pending_ = 0;
  } else {
    pending_ = 0;
  }
}

void MySqlStatementEnd::takePackageHeader(std::string_view w) {
  if (opensSection(w)) {
    openSection();
  } else if (isKeyword(w, "PROCEDURE") || isKeyword(w, "FUNCTION")) {
    // A package of the default sql_mode (MariaDB 11.4 and later), whose routines follow its name
    // and characteristics without AS or IS: its first routine opens its section.
    openSection();
    spot_ = Spot::Subprogram;
  }
}

void MySqlStatementEnd::beginBody(const LexToken& token) {
  phase_ = Phase::Body;
  spot_ = Spot::StatementStart;
  parenDepth_ = 0;
  takeInBody(token);
}

void MySqlStatementEnd::openSection() {
  phase_ = Phase::Body;
  blocks_.push_back(Block::Section);
  spot_ = Spot::StatementStart;
  parenDepth_ = 0;
  labelDue_ = false;
}

void MySqlStatementEnd::takeInBody(const LexToken& token) {
  if (token.category == TokenCategory::TokSem) {
    // The end of one of the body's statements; a CASE expression it left open was an error.
    while (!blocks_.empty() && blocks_.back() == Block::CaseExpression) blocks_.pop_back();
    spot_ = Spot::StatementStart;
    parenDepth_ = 0;
    labelDue_ = false;
    handlerStatement_ = false;
    return;
  }
  if (spot_ == Spot::OracleLabel) {
    // << name >>: the statement it labels begins after the second ">".
    if (!isSpecial(token, ">")) {
      pending_ = 0;
    } else if (++pending_ == 2) {
      spot_ = Spot::StatementStart;
    }
    return;
  }
  if (oracle_ && isSpecial(token, "<") &&
      (spot_ == Spot::StatementStart || spot_ == Spot::AfterBegin)) {
    spot_ = Spot::OracleLabel;
    pending_ = 0;
    return;
  }
  if (isSpecial(token, "(")) {
    ++parenDepth_;
  } else if (isSpecial(token, ")")) {
    if (parenDepth_ > 0) --parenDepth_;
    return;
  }
  if (parenDepth_ > 0) {
    if (spot_ == Spot::StatementStart || spot_ == Spot::AfterBegin) spot_ = Spot::Simple;
    labelDue_ = false;
    return;
  }
  if (isWord(token)) {
    takeWordInBody(token.text, token);
    return;
  }
  switch (spot_) {
    case Spot::Simple:
      if (labelDue_ && isSpecial(token, ":")) spot_ = Spot::StatementStart;
      break;
    case Spot::HandlerCondition:  // an error number
    case Spot::SqlState:          // the state's string
      spot_ = Spot::AfterCondition;
      break;
    case Spot::AfterCondition:
      if (!isSpecial(token, ",")) {
        spot_ = Spot::Simple;
      } else {
        spot_ = Spot::HandlerCondition;
      }
      break;
    case Spot::StatementStart:
    case Spot::AfterBegin:
      spot_ = Spot::Simple;
      break;
    default:
      break;
  }
  labelDue_ = false;
}

void MySqlStatementEnd::takeWordInBody(std::string_view word, const LexToken& token) {
  labelDue_ = false;
  switch (spot_) {
    case Spot::AfterBegin:
      if (isKeyword(word, "NOT")) return;
      spot_ = Spot::StatementStart;
      if (isKeyword(word, "ATOMIC")) return;
      takeWordInBody(word, token);
      return;
    case Spot::StatementStart:
      return takeStatementStart(word);
    case Spot::Condition:
      return takeInCondition(word);
    case Spot::Simple:
    case Spot::Declare:
      if (isKeyword(word, "CASE")) {
        blocks_.push_back(Block::CaseExpression);
      } else if (isKeyword(word, "END") && !blocks_.empty() &&
                 blocks_.back() == Block::CaseExpression) {
        blocks_.pop_back();
      } else if (spot_ == Spot::Declare && isKeyword(word, "HANDLER")) {
        spot_ = Spot::HandlerFor;
      }
      return;
    case Spot::HandlerFor:
    case Spot::HandlerCondition:
    case Spot::SqlState:
    case Spot::NotFound:
    case Spot::AfterCondition:
      return takeInHandler(word, token);
    case Spot::AfterEnd:
      // END IF, END LOOP ..., or END and a label: the rest up to the semicolon.
      spot_ = Spot::Simple;
      return;
    case Spot::Subprogram:
      if (opensSection(word)) {
        openSection();
      } else if (isKeyword(word, "BEGIN")) {
        // A routine of a default sql_mode's package body, whose block follows its header.
        blocks_.push_back(Block::Begin);
        spot_ = Spot::AfterBegin;
      }
      return;
    case Spot::OracleLabel:
      return;
  }
}

void MySqlStatementEnd::takeStatementStart(std::string_view word) {
  const bool handler = std::exchange(handlerStatement_, false);
  if (oracle_ && inSection() && !handler) return takeDeclaration(word);
  if (oracle_ && blocks_.empty() && isKeyword(word, "DECLARE")) {
    // The declarations of a block that is the whole body.
    openSection();
    return;
  }
  if (openBlock(word)) return;
  if (isKeyword(word, "END")) {
    closeBlock();
    spot_ = Spot::AfterEnd;
  } else if (isKeyword(word, "ELSEIF") || isKeyword(word, "WHEN") || isKeyword(word, "UNTIL") ||
             (oracle_ && isKeyword(word, "ELSIF"))) {
    spot_ = Spot::Condition;
  } else if (isKeyword(word, "ELSE") || (oracle_ && isKeyword(word, "EXCEPTION"))) {
    // the statements of the ELSE branch follow, or the handlers' WHEN ... THEN
  } else if (isKeyword(word, "DECLARE")) {
    spot_ = Spot::Declare;
  } else {
    spot_ = Spot::Simple;
    labelDue_ = true;
  }
}

void MySqlStatementEnd::takeDeclaration(std::string_view word) {
  // A declaration, a routine of a package, or the section's BEGIN or END.
  if (isKeyword(word, "BEGIN")) {
    blocks_.back() = Block::Begin;
  } else if (isKeyword(word, "END")) {
    closeBlock();
    spot_ = Spot::AfterEnd;
  } else if (isKeyword(word, "PROCEDURE") || isKeyword(word, "FUNCTION")) {
    spot_ = Spot::Subprogram;
  } else {
    spot_ = Spot::Declare;
  }
}

void MySqlStatementEnd::takeInCondition(std::string_view word) {
  if (isKeyword(word, "CASE")) {
    blocks_.push_back(Block::CaseExpression);
  } else if (isKeyword(word, "END")) {
    if (!blocks_.empty() && blocks_.back() == Block::CaseExpression) {
      blocks_.pop_back();
    } else {
      // UNTIL ... END REPEAT
      closeBlock();
      spot_ = Spot::AfterEnd;
    }
  } else if (!blocks_.empty()) {
    const Block open = blocks_.back();
    // An exception handler's THEN, and WHILE ... LOOP and FOR ... LOOP, under sql_mode=ORACLE.
    const bool then =
        isKeyword(word, "THEN") &&
        (open == Block::If || open == Block::CaseStatement || (oracle_ && open == Block::Begin));
    const bool doing = (isKeyword(word, "DO") || (oracle_ && isKeyword(word, "LOOP"))) &&
                       (open == Block::While || open == Block::For);
    if (then || doing) spot_ = Spot::StatementStart;
  }
}

void MySqlStatementEnd::takeInHandler(std::string_view word, const LexToken& token) {
  switch (spot_) {
    case Spot::HandlerFor:
      if (isKeyword(word, "FOR")) spot_ = Spot::HandlerCondition;
      return;
    case Spot::HandlerCondition:
      if (isKeyword(word, "SQLSTATE")) {
        spot_ = Spot::SqlState;
      } else if (isKeyword(word, "NOT")) {
        spot_ = Spot::NotFound;
      } else {
        spot_ = Spot::AfterCondition;  // SQLWARNING, SQLEXCEPTION or a condition's name
      }
      return;
    case Spot::SqlState:
      if (!isKeyword(word, "VALUE")) spot_ = Spot::AfterCondition;
      return;
    case Spot::NotFound:
      spot_ = Spot::AfterCondition;  // FOUND
      return;
    default:
      // After a condition: the handler's statement, which the DECLARE's semicolon ends.
      spot_ = Spot::StatementStart;
      handlerStatement_ = true;
      takeWordInBody(word, token);
      return;
  }
}

bool MySqlStatementEnd::openBlock(std::string_view word) {
  struct Opener {
    std::string_view word;
    Block block;
    Spot then;
  };
  static constexpr Opener kOpeners[] = {
      {"BEGIN", Block::Begin, Spot::AfterBegin},
      {"IF", Block::If, Spot::Condition},
      {"CASE", Block::CaseStatement, Spot::Condition},
      {"LOOP", Block::Loop, Spot::StatementStart},
      {"WHILE", Block::While, Spot::Condition},
      {"REPEAT", Block::Repeat, Spot::StatementStart},
      {"FOR", Block::For, Spot::Condition},
  };
  for (const Opener& opener : kOpeners) {
    if (isKeyword(word, opener.word)) {
      blocks_.push_back(opener.block);
      spot_ = opener.then;
      return true;
    }
  }
  return false;
}

void MySqlStatementEnd::closeBlock() {
  if (!blocks_.empty()) blocks_.pop_back();
  // The compound statement is complete: its END IF or label, then the semicolon.
  if (blocks_.empty()) phase_ = Phase::Plain;
}

}  // namespace lumra::sql

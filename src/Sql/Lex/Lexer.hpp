#pragma once
// The SQL lexing front end: splits a text into statements with a dialect's token step.
//
// Lexing is pure and never fails: text the dialect cannot read comes back as the fragment.
// One pass; each token is read once, and a failed token attempt backs up only within itself.
// Threads: re-entrant; the dialect lexers are shared constants.
#include <string_view>

#include "Entity/Types/DbType.hpp"
#include "Sql/Lex/LexResult.hpp"
#include "Sql/Lex/LexerStep.hpp"

namespace lumra::sql {

// Splits text into statements that end at TokSem tokens. The result views text.
LexResult lexSqlWith(const StatementLexer& lexer, std::string_view text);

// The MySQL lexer for DBMySQL, the PostgreSQL lexer for every other kind.
const StatementLexer& statementLexerFor(entity::DBType kind);
LexResult lexSqlFor(entity::DBType kind, std::string_view text);

}  // namespace lumra::sql

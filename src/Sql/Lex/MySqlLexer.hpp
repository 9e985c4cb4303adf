#pragma once
// The MySQL dialect of the SQL lexer: its seventeen token kinds, their table and the lexer.
//
// It serves DBMySQL only. Like every dialect it finds token boundaries and categories and
// nothing else; it produces no TokPos. Kinds are tried in the table's order (Delimited kinds
// first), so the order of MyToken is part of the dialect and must not change.
// Threads: the table and the lexer are immutable constants built once, shared without locking.
#include <cstdint>
#include <span>
#include <string_view>

#include "Sql/Lex/LexMatch.hpp"
#include "Sql/Lex/LexerStep.hpp"
#include "Sql/Lex/TokenTable.hpp"

namespace lumra::sql {

enum class MyToken : std::uint8_t {
  BlockComment,
  DashComment,
  HashComment,
  SessionVariable,  // a user variable ("@v", "@'v'") or a system one ("@@v", "@@session.v")
  BitFieldPrefixed,
  BitFieldQuoted,
  HexFieldPrefixed,
  HexFieldQuoted,
  DecimalLiteral,
  Identifier,
  QuotedIdentifier,
  SingleQuotedString,
  DoubleQuotedString,
  Semicolon,
  // An operator or punctuation character; also "\x" for a character x after which the mysql
  // client knows no command, and a character no other kind takes (a control character, one above
  // U+FFFF): the client passes these to the server, which refuses them, so lexing goes on.
  SpecialCharacter,
  SpecialCharacterDot,
  Whitespace,
};

inline constexpr int kMyTokenCount = 17;

std::string_view myTokenName(MyToken kind) noexcept;
// The table row of a kind.
const TokenTableEntry& myTokenRule(MyToken kind) noexcept;
// The seventeen rows in MyToken order.
std::span<const TokenTableEntry> myTokenTable() noexcept;
// The lexer of myTokenTable() with the dialect's quick step, built on first use: it lexes exactly
// as mkStatementLexer(myTokenTable()) does, faster.
const StatementLexer& mysqlStatementLexer();

// "0-9a-zA-Z$_" or any code point from U+0080 to U+FFFF.
bool isMyIdentifierChar(char32_t c) noexcept;

}  // namespace lumra::sql

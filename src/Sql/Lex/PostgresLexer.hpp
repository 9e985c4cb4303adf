#pragma once
// The PostgreSQL dialect of the SQL lexer: its nineteen token kinds, their table and the lexer.
//
// The lexer serves every database kind except MySQL. It only finds token boundaries and
// categories; it never decodes or validates what a token says, and every unquoted word (keyword
// or not) is a TokIdn. Kinds are tried in the table's order (Delimited kinds first), so the
// order of PGToken is part of the dialect and must not change.
// Threads: the table and the lexer are immutable constants built once, shared without locking.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Sql/Lex/LexMatch.hpp"
#include "Sql/Lex/LexerStep.hpp"
#include "Sql/Lex/TokenTable.hpp"
#include "Support/Error.hpp"

namespace lumra::sql {

enum class PGToken : std::uint8_t {
  CommentBlock,
  CommentDashed,
  IdentifierOther,
  IdentifierStartsWithExponent,
  IdentifierIsLitStrPrefix,
  IdentifierQuoted,
  IdentifierQuotedUnicode,
  NumberBitField,
  NumberDecimal,
  NumberHexField,
  PositionParameter,
  Semicolon,
  Special,
  SpecialDot,
  StringCStyle,
  StringDollar,
  StringQuoted,
  StringUnicode,
  Whitespace,
};

inline constexpr PGToken kMinPGToken = PGToken::CommentBlock;
inline constexpr PGToken kMaxPGToken = PGToken::Whitespace;
inline constexpr int kPGTokenCount = 19;

// Raised by the enumeration operations when asked for a kind that does not exist.
class PGTokenEnumError : public support::Error {
 public:
  explicit PGTokenEnumError(const std::string& message)
      : support::Error(support::ErrorKind::Internal, message) {}
};

// The kind's name ("CommentBlock").
std::string_view pgTokenName(PGToken kind) noexcept;
// "[" + names joined by "," + "]".
std::string showPGTokens(std::span<const PGToken> kinds);
constexpr int pgTokenIndex(PGToken kind) noexcept { return static_cast<int>(kind); }
// Throws PGTokenEnumError outside 0 to 18.
PGToken pgTokenFromIndex(std::int64_t index);
// Throw PGTokenEnumError past the last / before the first kind.
PGToken succPGToken(PGToken kind);
PGToken predPGToken(PGToken kind);
std::vector<PGToken> pgTokensFrom(PGToken from);
std::vector<PGToken> pgTokensFromTo(PGToken from, PGToken to);
// Stepping by (then - from) up to Whitespace, or down to CommentBlock when then < from.
std::vector<PGToken> pgTokensFromThen(PGToken from, PGToken then);
std::vector<PGToken> pgTokensFromThenTo(PGToken from, PGToken then, PGToken to);

// The table row of a kind.
const TokenTableEntry& pgTokenSpec(PGToken kind) noexcept;
// The nineteen rows in PGToken order.
std::span<const TokenTableEntry> pgTokenTable() noexcept;
// The lexer of pgTokenTable() with the dialect's quick step, built on first use: it lexes exactly
// as mkStatementLexer(pgTokenTable()) does, faster.
const StatementLexer& postgresStatementLexer();
// The same for a session whose standard_conforming_strings is off, where a plain quoted string
// ('a\'b') reads a backslash as the escape of the next character, as an E'...' string does:
// pgBackslashStringsTokenTable() is pgTokenTable() with StringQuoted ended as StringCStyle is.
std::span<const TokenTableEntry> pgBackslashStringsTokenTable() noexcept;
const StatementLexer& postgresBackslashStringsLexer();
// postgresStatementLexer() when standardStrings, else postgresBackslashStringsLexer().
const StatementLexer& postgresStatementLexer(bool standardStrings);

// Character classes of the dialect.
bool isPgWhitespace(char32_t c) noexcept;
bool isPgIdentifierStart(char32_t c) noexcept;  // a letter or "_"
bool isPgIdentifierChar(char32_t c) noexcept;   // a letter, "_", an ASCII digit or "$"
bool isPgDollarTagChar(char32_t c) noexcept;    // a letter, "_" or an ASCII digit

// The word a token spells when it is an unquoted word (a TokIdn that is neither "x" nor U&"x"),
// as keywords are read; else empty. Views the token's text.
std::string_view pgUnquotedWord(const LexToken& token) noexcept;

// The recognisers whose behaviour other code relies on directly.
MatchResult pgIdentifierOther(std::string_view text, std::size_t pos);
MatchResult pgStringDollar(std::string_view text, std::size_t pos);
MatchResult pgCStyleStringEnd(std::string_view text, std::size_t pos);

}  // namespace lumra::sql

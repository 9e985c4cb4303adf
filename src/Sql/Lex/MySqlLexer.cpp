#include "Sql/Lex/MySqlLexer.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "Sql/Lex/FirstByte.hpp"

namespace lumra::sql {

namespace {

constexpr std::array<std::string_view, kMyTokenCount> kMyTokenNames = {
    "BlockComment",       "DashComment",    "HashComment",      "SessionVariable",
    "BitFieldPrefixed",   "BitFieldQuoted", "HexFieldPrefixed", "HexFieldQuoted",
    "DecimalLiteral",     "Identifier",     "QuotedIdentifier", "SingleQuotedString",
    "DoubleQuotedString", "Semicolon",      "SpecialCharacter", "SpecialCharacterDot",
    "Whitespace"};

constexpr std::string_view kSpecialChars = "()[]{},!%&@*+-/:<=>?^|~";

constexpr bool isSpecialChar(char32_t c) noexcept {
  return c < 0x80 && kSpecialChars.find(static_cast<char>(c)) != std::string_view::npos;
}
constexpr bool isTokenSpace(char32_t c) noexcept { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }
bool isVariableNameChar(char32_t c) noexcept { return c == '.' || isMyIdentifierChar(c); }
// A character that starts no token of its own: a control character other than white space, DEL,
// a character above U+FFFF or an ill-formed byte. The mysql client passes such a character on,
// where the server refuses it, so it is a token of one character rather than the end of lexing.
constexpr bool isStrayChar(char32_t c) noexcept {
  return (c < 0x20 && !isTokenSpace(c)) || c == 0x7F || c > 0xFFFF;
}
// The characters after a backslash that make a mysql client command: \g, \G (send), \d
// (delimiter), \c (clear), \q (quit) and the others, \N aside (NULL).
constexpr std::string_view kClientCommandChars = "!#-.?CGPRTWcdeghnpqrstuw";

// ---- Comments ----

MatchResult blockCommentStart(std::string_view text, std::size_t pos) {
  return matchString(text, pos, "/*");
}

// Up to the first "*/"; no nesting, but an inner "/*" is taken as a unit, so its "*" never
// closes the comment. Only ASCII bytes matter, so the scan steps over bytes.
MatchResult blockCommentRest(std::string_view text, std::size_t pos) {
  while (pos + 1 < text.size()) {
    if (text[pos] == '*' && text[pos + 1] == '/') return MatchResult::success(pos + 2);
    pos += (text[pos] == '/' && text[pos + 1] == '*') ? 2 : 1;
  }
  return MatchResult::failure(kFailNotEnoughInput);
}

// "--" followed by the end of the text or by a space character, which it leaves in place.
MatchResult dashCommentOpener(std::string_view text, std::size_t pos) {
  const MatchResult dashes = matchString(text, pos, "--");
  if (!dashes.ok() || dashes.end() >= text.size()) return dashes;
  if (!isSeparatorSpace(decodeChar(text, dashes.end()).codePoint)) {
    return MatchResult::failure(kFailEmpty);
  }
  return dashes;
}

// Up to, not including, the next LF.
MatchResult lineCommentRest(std::string_view text, std::size_t pos) {
  const std::size_t lf = text.find('\n', pos);
  return MatchResult::success(lf == std::string_view::npos ? text.size() : lf);
}

MatchResult hashCommentOpener(std::string_view text, std::size_t pos) {
  return matchChar(text, pos, '#');
}

// ---- Quoted forms ----

// A back-quoted name up to its closing back quote; a doubled back quote is part of it. A backslash
// escapes nothing here, for the server and the mysql client alike, and a name that ends with a
// space lexes too: the server takes it as a column alias.
MatchResult quotedIdentifierRest(std::string_view text, std::size_t pos) {
  return doubledQuoteEnd<'`'>(text, pos);
}

template <char q>
MatchResult quoteOpener(std::string_view text, std::size_t pos) {
  return matchChar(text, pos, static_cast<unsigned char>(q));
}

// ---- Session variables ----

template <char q, MatchResult (*rest)(std::string_view, std::size_t)>
MatchResult quotedAlternative(std::string_view text, std::size_t pos) {
  const MatchResult open = quoteOpener<q>(text, pos);
  return open.ok() ? rest(text, open.end()) : open;
}

// A system variable after its "@@": a name as a user variable's (a scope such as "session." or
// "global." is part of it), or a back-quoted name, also after such a scope ("session.`a`"). The
// server takes no other quotes there.
MatchResult systemVariableRest(std::string_view text, std::size_t pos) {
  const std::size_t end = scanWhile(text, pos, isVariableNameChar);
  if (end < text.size() && text[end] == '`' && (end == pos || text[end - 1] == '.')) {
    return quotedAlternative<'`', quotedIdentifierRest>(text, end);
  }
  if (end == pos) return takeWhile1Chars(text, pos, isVariableNameChar);  // its failure
  return MatchResult::success(end);
}

// What follows the "@" of a variable: "@" and a system variable's name, or a user variable's.
MatchResult sessionVariableRest(std::string_view text, std::size_t pos) {
  if (pos < text.size() && text[pos] == '@') return systemVariableRest(text, pos + 1);
  return firstOf(
      text, pos, [](auto t, auto p) { return takeWhile1Chars(t, p, isVariableNameChar); },
      quotedAlternative<'`', quotedIdentifierRest>, quotedAlternative<'\'', escapedQuoteEnd<'\''>>,
      quotedAlternative<'"', escapedQuoteEnd<'"'>>);
}

// "@" where a variable follows it. A lone "@" (before a space, an operator or a quote that is
// never closed) is the special character instead: the server refuses it, but the script still
// splits around it as the mysql client splits it.
MatchResult sessionVariableOpener(std::string_view text, std::size_t pos) {
  const MatchResult at = matchChar(text, pos, '@');
  if (!at.ok()) return at;
  return sessionVariableRest(text, at.end()).ok() ? at : MatchResult::failure(kFailSatisfy);
}

// ---- Bit, hexadecimal and decimal literals ----

MatchResult bitPrefixed(std::string_view text, std::size_t pos) {
  const MatchResult prefix = matchString(text, pos, "0b");
  return prefix.ok() ? mustConsume(text, prefix.end(), skipBinaryDigits) : prefix;
}

MatchResult hexPrefixed(std::string_view text, std::size_t pos) {
  const MatchResult prefix = matchString(text, pos, "0x");
  return prefix.ok() ? mustConsume(text, prefix.end(), skipHexDigits) : prefix;
}

MatchResult bitQuotedOpener(std::string_view text, std::size_t pos) {
  return matchEitherString(text, pos, "B'", "b'");
}

MatchResult hexQuotedOpener(std::string_view text, std::size_t pos) {
  return matchEitherString(text, pos, "X'", "x'");
}

// The digits and the closing quote; other characters before it make a literal the server
// refuses, which still ends where the quoted string ends, as the mysql client reads it.
MatchResult bitQuotedRest(std::string_view text, std::size_t pos) {
  const MatchResult closed = matchChar(text, skipBinaryDigits(text, pos).end(), '\'');
  return closed.ok() ? closed : escapedQuoteEnd<'\''>(text, pos);
}

MatchResult hexQuotedRest(std::string_view text, std::size_t pos) {
  const MatchResult closed = matchChar(text, skipHexDigits(text, pos).end(), '\'');
  return closed.ok() ? closed : escapedQuoteEnd<'\''>(text, pos);
}

// A number not directly followed by an identifier character; no shorter form is tried.
MatchResult decimalLiteral(std::string_view text, std::size_t pos) {
  const std::size_t end = decimalNumberEnd(text, pos);
  if (end == std::string_view::npos) return MatchResult::failure(kFailSatisfy);
  if (end < text.size() && isMyIdentifierChar(decodeChar(text, end).codePoint)) {
    return MatchResult::failure(kFailMzero);
  }
  return MatchResult::success(end);
}

// ---- Names and punctuation ----

// "\N", or a run of identifier characters.
MatchResult identifier(std::string_view text, std::size_t pos) {
  const MatchResult null = matchString(text, pos, "\\N");
  if (null.ok()) return null;
  return takeWhile1Chars(text, pos, isMyIdentifierChar);
}

MatchResult semicolon(std::string_view text, std::size_t pos) { return matchChar(text, pos, ';'); }
// A special character; a backslash and the character after it where that makes no client
// command (the mysql client warns of an unknown command and keeps both in the statement); or a
// stray character.
MatchResult specialCharacter(std::string_view text, std::size_t pos) {
  if (pos < text.size() && text[pos] == '\\') {
    if (pos + 1 >= text.size()) return MatchResult::failure(kFailEmpty);
    // A backslash that ends its line, or stands before a NUL, is dropped by the client.
    const char next = text[pos + 1];
    if (next == '\n' || next == '\0' || kClientCommandChars.find(next) != std::string_view::npos) {
      return MatchResult::failure(kFailEmpty);
    }
    return anyCharacter(text, pos + 1);
  }
  const MatchResult r =
      satisfyChar(text, pos, [](char32_t c) { return isSpecialChar(c) || isStrayChar(c); });
  return r.ok() ? r : MatchResult::failure(kFailEmpty);
}
MatchResult specialCharacterDot(std::string_view text, std::size_t pos) {
  return matchChar(text, pos, '.');
}
MatchResult whitespace(std::string_view text, std::size_t pos) {
  return takeWhile1Chars(text, pos, isTokenSpace);
}

// ---- First characters, for skipping kinds that cannot match ----

bool firstHash(char32_t c) noexcept { return c == '#'; }
bool firstAt(char32_t c) noexcept { return c == '@'; }
bool firstZero(char32_t c) noexcept { return c == '0'; }
bool firstIdentifier(char32_t c) noexcept { return c == '\\' || isMyIdentifierChar(c); }
bool firstSpecial(char32_t c) noexcept { return c == '\\' || isSpecialChar(c) || isStrayChar(c); }
bool firstBackQuote(char32_t c) noexcept { return c == '`'; }

using TC = TokenCategory;

// ---- The quick step ----

constexpr auto kFirstByte = firstByteTable(
    [](char c) -> std::optional<FirstByte> {
      switch (c) {
        case '$':
          return FirstByte::Word;
        case '#':
          return FirstByte::Hash;
        case '@':
          return FirstByte::At;
        case '`':
          return FirstByte::BackQuote;
        default:
          return std::nullopt;
      }
    },
    isTokenSpace, isSpecialChar);
constexpr auto kAsciiSpaceBytes =
    byteTable<bool>([](int b) { return isTokenSpace(static_cast<char32_t>(b)); });

std::size_t wordEnd(std::string_view text, std::size_t pos) noexcept {
  return scanWhileAscii(text, pos, kAsciiWordBytes, isMyIdentifierChar);
}

std::size_t spaceEnd(std::string_view text, std::size_t pos) noexcept {
  while (pos < text.size() && kAsciiSpaceBytes[static_cast<unsigned char>(text[pos])]) ++pos;
  return pos;
}

// A number (not followed by an identifier character), else a word when the first character is
// one, else the one-character token of the given category: DecimalLiteral, then Identifier, then
// the special kinds, as the table tries them.
TokenEnd numberWordOr(std::string_view text, std::size_t pos, TokenCategory otherwise) noexcept {
  const std::size_t end = decimalNumberEnd(text, pos);
  if (end != std::string_view::npos &&
      (end >= text.size() || !isMyIdentifierChar(decodeChar(text, end).codePoint))) {
    return {end, TC::TokLit};
  }
  if (kAsciiWordBytes[static_cast<unsigned char>(text[pos])])
    return {wordEnd(text, pos + 1), TC::TokIdn};
  return {pos + 1, otherwise};
}

// The table's answer at pos, derived case by case from the order of kMyTable: where a Delimited
// start matches, its end decides; otherwise the first Simple kind that matches.
TokenEnd myQuickStep(std::string_view text, std::size_t pos) noexcept {
  if (pos >= text.size()) return {pos, TC::TokIdn};
  const char next = pos + 1 < text.size() ? text[pos + 1] : '\0';
  const auto word = [&] { return TokenEnd{wordEnd(text, pos + 1), TC::TokIdn}; };
  switch (kFirstByte[static_cast<unsigned char>(text[pos])]) {
    case FirstByte::Table:
      return {pos, TC::TokIdn};
    case FirstByte::Word:
      return word();
    case FirstByte::LetterB:
      return next == '\'' ? committedToken(bitQuotedRest(text, pos + 2), TC::TokLit, pos) : word();
    case FirstByte::LetterX:
      return next == '\'' ? committedToken(hexQuotedRest(text, pos + 2), TC::TokLit, pos) : word();
    case FirstByte::Digit:
      if (text[pos] == '0' && (next == 'b' || next == 'x')) {
        const MatchResult prefixed = next == 'b' ? bitPrefixed(text, pos) : hexPrefixed(text, pos);
        if (prefixed.ok()) return {prefixed.end(), TC::TokLit};
      }
      return numberWordOr(text, pos, TC::TokIdn);
    case FirstByte::Plus:
      return numberWordOr(text, pos, TC::TokSpc);
    case FirstByte::Minus:
      if (next == '-') {
        const MatchResult opener = dashCommentOpener(text, pos);
        if (opener.ok()) return {lineCommentRest(text, opener.end()).end(), TC::TokCmt};
      }
      return numberWordOr(text, pos, TC::TokSpc);
    case FirstByte::Dot:
      return numberWordOr(text, pos, TC::TokSpc);
    case FirstByte::Slash:
      if (next == '*') return committedToken(blockCommentRest(text, pos + 2), TC::TokCmt, pos);
      return {pos + 1, TC::TokSpc};
    case FirstByte::Hash:
      return {lineCommentRest(text, pos + 1).end(), TC::TokCmt};
    case FirstByte::At:
      if (pos + 1 < text.size() && isVariableNameChar(decodeChar(text, pos + 1).codePoint)) {
        return {scanWhile(text, pos + 1, isVariableNameChar), TC::TokIdn};
      }
      return {pos, TC::TokIdn};
    case FirstByte::Special:
      return {pos + 1, TC::TokSpc};
    case FirstByte::Semicolon:
      return {pos + 1, TC::TokSem};
    case FirstByte::Space:
      return {spaceEnd(text, pos + 1), TC::TokWht};
    case FirstByte::BackQuote:
      return committedToken(quotedIdentifierRest(text, pos + 1), TC::TokIdn, pos);
    case FirstByte::Quote:
      return committedToken(escapedQuoteEnd<'\''>(text, pos + 1), TC::TokLit, pos);
    case FirstByte::DoubleQuote:
      return committedToken(escapedQuoteEnd<'"'>(text, pos + 1), TC::TokLit, pos);
    case FirstByte::LetterE:
    case FirstByte::LetterU:
    case FirstByte::Dollar:
      return {pos, TC::TokIdn};  // PostgreSQL's classes: no byte has them here
  }
  return {pos, TC::TokIdn};
}

// The runs myQuickStep reads: a word that no string form can begin, and white space.
constexpr RunStarts kMyRuns = firstByteRuns(kFirstByte, kAsciiSpaceBytes);

const std::array<TokenTableEntry, kMyTokenCount> kMyTable = {{
    {TC::TokCmt, Delimited{blockCommentStart, blockCommentRest}, first::slash},
    {TC::TokCmt, Delimited{dashCommentOpener, lineCommentRest}, first::hyphen},
    {TC::TokCmt, Delimited{hashCommentOpener, lineCommentRest}, firstHash},
    {TC::TokIdn, Delimited{sessionVariableOpener, sessionVariableRest}, firstAt},
    {TC::TokLit, Simple{bitPrefixed}, firstZero},
    {TC::TokLit, Delimited{bitQuotedOpener, bitQuotedRest}, first::letterB},
    {TC::TokLit, Simple{hexPrefixed}, firstZero},
    {TC::TokLit, Delimited{hexQuotedOpener, hexQuotedRest}, first::letterX},
    {TC::TokLit, Simple{decimalLiteral}, first::number},
    {TC::TokIdn, Simple{identifier}, firstIdentifier},
    {TC::TokIdn, Delimited{quoteOpener<'`'>, quotedIdentifierRest}, firstBackQuote},
    {TC::TokLit, Delimited{quoteOpener<'\''>, escapedQuoteEnd<'\''>}, first::singleQuote},
    {TC::TokLit, Delimited{quoteOpener<'"'>, escapedQuoteEnd<'"'>}, first::doubleQuote},
    {TC::TokSem, Simple{semicolon}, first::semicolon},
    {TC::TokSpc, Simple{specialCharacter}, firstSpecial},
    {TC::TokSpc, Simple{specialCharacterDot}, first::dot},
    {TC::TokWht, Simple{whitespace}, isTokenSpace},
}};

}  // namespace

bool isMyIdentifierChar(char32_t c) noexcept {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isAsciiDigit(c) || c == '_' ||
           c == '$';
  }
  return c <= 0xFFFF;
}

std::string_view myTokenName(MyToken kind) noexcept {
  return kMyTokenNames[static_cast<std::size_t>(kind)];
}

const TokenTableEntry& myTokenRule(MyToken kind) noexcept {
  return kMyTable[static_cast<std::size_t>(kind)];
}

std::span<const TokenTableEntry> myTokenTable() noexcept { return kMyTable; }

const StatementLexer& mysqlStatementLexer() {
  static const StatementLexer lexer(myTokenTable(), myQuickStep, &kMyRuns);
  return lexer;
}

}  // namespace lumra::sql

#include "Sql/Lex/MySqlLexer.hpp"

#include <array>

namespace lumra::sql {

namespace {

constexpr std::array<std::string_view, kMyTokenCount> kMyTokenNames = {
    "BlockComment",       "DashComment",    "HashComment",      "SessionVariable",
    "BitFieldPrefixed",   "BitFieldQuoted", "HexFieldPrefixed", "HexFieldQuoted",
    "DecimalLiteral",     "Identifier",     "QuotedIdentifier", "SingleQuotedString",
    "DoubleQuotedString", "Semicolon",      "SpecialCharacter", "SpecialCharacterDot",
    "Whitespace"};

constexpr std::string_view kSpecialChars = "()[]{},!%&@*+-/:<=>?^|~";

bool isSpecialChar(char32_t c) noexcept {
  return c < 0x80 && kSpecialChars.find(static_cast<char>(c)) != std::string_view::npos;
}
constexpr bool isTokenSpace(char32_t c) noexcept { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }
bool isVariableNameChar(char32_t c) noexcept { return c == '.' || isMyIdentifierChar(c); }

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

// The body and closing quote q: a backslash escapes any next character, a doubled q is content.
// closingQuote receives the position of the closing quote.
template <char q>
MatchResult quotedRest(std::string_view text, std::size_t pos, std::size_t& closingQuote) {
  constexpr char stops[] = {q, '\\', '\0'};
  for (;;) {
    const std::size_t stop = text.find_first_of(stops, pos);
    if (stop == std::string_view::npos) return MatchResult::failure(kFailNotEnoughInput);
    if (text[stop] == '\\') {
      const MatchResult escaped = anyCharacter(text, stop + 1);
      if (!escaped.ok()) return escaped;
      pos = escaped.end();
      continue;
    }
    pos = stop + 1;
    if (pos < text.size() && text[pos] == q) {
      ++pos;
      continue;
    }
    closingQuote = stop;
    return MatchResult::success(pos);
  }
}

template <char q>
MatchResult quotedRest(std::string_view text, std::size_t pos) {
  std::size_t closing = 0;
  return quotedRest<q>(text, pos, closing);
}

// The character that ends just before byte end. Requires: end > 0.
char32_t charBefore(std::string_view text, std::size_t end) noexcept {
  std::size_t start = end - 1;
  for (int back = 0;
       back < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++back) {
    --start;
  }
  const DecodedChar d = decodeChar(text, start);
  if (start + d.length == end) return d.codePoint;
  return kInvalidByteBase + static_cast<unsigned char>(text[end - 1]);
}

// A back-quoted name, which may not end with a space character.
MatchResult quotedIdentifierRest(std::string_view text, std::size_t pos) {
  std::size_t closing = 0;
  const MatchResult r = quotedRest<'`'>(text, pos, closing);
  if (!r.ok()) return r;
  if (closing > pos && isSeparatorSpace(charBefore(text, closing))) {
    return MatchResult::failure(kFailSatisfy);
  }
  return r;
}

template <char q>
MatchResult quoteOpener(std::string_view text, std::size_t pos) {
  return matchChar(text, pos, static_cast<unsigned char>(q));
}

// ---- Session variables ----

MatchResult sessionVariableOpener(std::string_view text, std::size_t pos) {
  return matchChar(text, pos, '@');
}

template <char q, MatchResult (*rest)(std::string_view, std::size_t)>
MatchResult quotedAlternative(std::string_view text, std::size_t pos) {
  const MatchResult open = quoteOpener<q>(text, pos);
  return open.ok() ? rest(text, open.end()) : open;
}

MatchResult sessionVariableRest(std::string_view text, std::size_t pos) {
  return firstOf(
      text, pos, [](auto t, auto p) { return takeWhile1Chars(t, p, isVariableNameChar); },
      quotedAlternative<'`', quotedIdentifierRest>, quotedAlternative<'\'', quotedRest<'\''>>,
      quotedAlternative<'"', quotedRest<'"'>>);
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

MatchResult bitQuotedRest(std::string_view text, std::size_t pos) {
  return matchChar(text, skipBinaryDigits(text, pos).end(), '\'');
}

MatchResult hexQuotedRest(std::string_view text, std::size_t pos) {
  return matchChar(text, skipHexDigits(text, pos).end(), '\'');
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
MatchResult specialCharacter(std::string_view text, std::size_t pos) {
  const MatchResult r = satisfyChar(text, pos, isSpecialChar);
  return r.ok() ? r : MatchResult::failure(kFailEmpty);
}
MatchResult specialCharacterDot(std::string_view text, std::size_t pos) {
  return matchChar(text, pos, '.');
}
MatchResult whitespace(std::string_view text, std::size_t pos) {
  return takeWhile1Chars(text, pos, isTokenSpace);
}

// ---- First characters, for skipping kinds that cannot match ----

bool firstSlash(char32_t c) noexcept { return c == '/'; }
bool firstHyphen(char32_t c) noexcept { return c == '-'; }
bool firstHash(char32_t c) noexcept { return c == '#'; }
bool firstAt(char32_t c) noexcept { return c == '@'; }
bool firstZero(char32_t c) noexcept { return c == '0'; }
bool firstB(char32_t c) noexcept { return c == 'b' || c == 'B'; }
bool firstX(char32_t c) noexcept { return c == 'x' || c == 'X'; }
bool firstNumber(char32_t c) noexcept {
  return isAsciiDigit(c) || c == '+' || c == '-' || c == '.';
}
bool firstIdentifier(char32_t c) noexcept { return c == '\\' || isMyIdentifierChar(c); }
bool firstBackQuote(char32_t c) noexcept { return c == '`'; }
bool firstSingleQuote(char32_t c) noexcept { return c == '\''; }
bool firstDoubleQuote(char32_t c) noexcept { return c == '"'; }
bool firstSemicolon(char32_t c) noexcept { return c == ';'; }
bool firstDot(char32_t c) noexcept { return c == '.'; }

using TC = TokenCategory;

const std::array<TokenTableEntry, kMyTokenCount> kMyTable = {{
    {TC::TokCmt, Delimited{blockCommentStart, blockCommentRest}, firstSlash},
    {TC::TokCmt, Delimited{dashCommentOpener, lineCommentRest}, firstHyphen},
    {TC::TokCmt, Delimited{hashCommentOpener, lineCommentRest}, firstHash},
    {TC::TokIdn, Delimited{sessionVariableOpener, sessionVariableRest}, firstAt},
    {TC::TokLit, Simple{bitPrefixed}, firstZero},
    {TC::TokLit, Delimited{bitQuotedOpener, bitQuotedRest}, firstB},
    {TC::TokLit, Simple{hexPrefixed}, firstZero},
    {TC::TokLit, Delimited{hexQuotedOpener, hexQuotedRest}, firstX},
    {TC::TokLit, Simple{decimalLiteral}, firstNumber},
    {TC::TokIdn, Simple{identifier}, firstIdentifier},
    {TC::TokIdn, Delimited{quoteOpener<'`'>, quotedIdentifierRest}, firstBackQuote},
    {TC::TokLit, Delimited{quoteOpener<'\''>, quotedRest<'\''>}, firstSingleQuote},
    {TC::TokLit, Delimited{quoteOpener<'"'>, quotedRest<'"'>}, firstDoubleQuote},
    {TC::TokSem, Simple{semicolon}, firstSemicolon},
    {TC::TokSpc, Simple{specialCharacter}, isSpecialChar},
    {TC::TokSpc, Simple{specialCharacterDot}, firstDot},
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
  static const StatementLexer lexer = mkStatementLexer(myTokenTable());
  return lexer;
}

}  // namespace lumra::sql

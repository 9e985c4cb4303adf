/*
 * Cuts PostgreSQL text into tokens by two routes that have to agree: a table with one matcher per
 * token kind, and pgQuickStep, which chooses by the first byte and a short look-ahead. The
 * StatementLexer objects near the end each pair a table with its quick step, one pair for plain
 * strings that take a backslash literally and one for strings where it escapes. Names and table
 * entries are found by a PGToken's number, so both arrays have to keep the enumeration's order. A
 * change to how a token is matched has to reach both routes.
 */
#include "Sql/Lex/PostgresLexer.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "Sql/Lex/FirstByte.hpp"

namespace lumra::sql {

namespace {

// Indexed by the kind's number, so an entry moved here alone would show the wrong name.
constexpr std::array<std::string_view, kPGTokenCount> kPGTokenNames = {
    "CommentBlock",
    "CommentDashed",
    "IdentifierOther",
    "IdentifierStartsWithExponent",
    "IdentifierIsLitStrPrefix",
    "IdentifierQuoted",
    "IdentifierQuotedUnicode",
    "NumberBitField",
    "NumberDecimal",
    "NumberHexField",
    "PositionParameter",
    "Semicolon",
    "Special",
    "SpecialDot",
    "StringCStyle",
    "StringDollar",
    "StringQuoted",
    "StringUnicode",
    "Whitespace"};

// The dot and the semicolon are left out because they have kinds of their own.
constexpr std::string_view kSpecialChars = "()[]{},!#%&*+-/:<=>?@^`|~";

constexpr bool isExponentLetter(char32_t c) noexcept { return c == 'e' || c == 'E'; }
constexpr bool isLitStrPrefixLetter(char32_t c) noexcept {
  return c == 'b' || c == 'B' || c == 'x' || c == 'X';
}
constexpr bool isSpecialChar(char32_t c) noexcept {
  // The range test comes before the cast, which could otherwise cut a wide character down to an
  // ASCII one: U+0128 would become 0x28, an opening parenthesis.
  return c < 0x80 && kSpecialChars.find(static_cast<char>(c)) != std::string_view::npos;
}

// ---- Comments ----

MatchResult blockCommentStart(std::string_view text, std::size_t pos) {
  return matchString(text, pos, "/*");
}

// Block comments nest; "/*" is tested before "*/" at each position. Only ASCII bytes matter,
// and no byte of a multi-byte character is ASCII, so the scan steps over bytes.
MatchResult blockCommentEnd(std::string_view text, std::size_t pos) {
  std::size_t depth = 1;
  while (pos + 1 < text.size()) {
    const char c = text[pos];
    if (c == '/' && text[pos + 1] == '*') {
      ++depth;
      pos += 2;
    } else if (c == '*' && text[pos + 1] == '/') {
      pos += 2;
      if (--depth == 0) return MatchResult::success(pos);
    } else {
      ++pos;
    }
  }
  return MatchResult::failure(kFailNotEnoughInput);
}

MatchResult dashedCommentStart(std::string_view text, std::size_t pos) {
  return matchString(text, pos, "--");
}

// Through the first CR or LF (that one character included), or to the end of the text.
MatchResult dashedCommentEnd(std::string_view text, std::size_t pos) {
  // In a CR LF pair the comment ends after the CR, and the LF is left to the next token. Reaching
  // the end of the text is a success, unlike in a block comment.
  const std::size_t stop = text.find_first_of("\r\n", pos);
  return MatchResult::success(stop == std::string_view::npos ? text.size() : stop + 1);
}

// ---- Unquoted words ----

bool startsWithExponent(std::string_view text, std::size_t pos) noexcept {
  return pos + 1 < text.size() && isExponentLetter(static_cast<unsigned char>(text[pos])) &&
         isAsciiDigit(static_cast<unsigned char>(text[pos + 1]));
}

MatchResult identifierStartsWithExponent(std::string_view text, std::size_t pos) {
  if (!startsWithExponent(text, pos)) return MatchResult::failure(kFailSatisfy);
  // The letter and the digit have been checked, so the scan goes on after them; "e10_x" is one
  // word.
  return MatchResult::success(scanWhile(text, pos + 2, isPgIdentifierChar));
}

MatchResult identifierIsLitStrPrefix(std::string_view text, std::size_t pos) {
  // Takes a single letter whatever follows; longer words such as "bar" go to pgIdentifierOther,
  // which stands earlier in the table and turns down just the lone letter.
  return satisfyChar(text, pos, isLitStrPrefixLetter);
}

// ---- Quoted strings and identifiers ----

MatchResult doubleQuote(std::string_view text, std::size_t pos) {
  return matchChar(text, pos, '"');
}
MatchResult singleQuote(std::string_view text, std::size_t pos) {
  return matchChar(text, pos, '\'');
}

MatchResult unicodeIdentifierStart(std::string_view text, std::size_t pos) {
  return matchEitherString(text, pos, "U&\"", "u&\"");
}

MatchResult unicodeStringStart(std::string_view text, std::size_t pos) {
  return matchEitherString(text, pos, "U&'", "u&'");
}

// ---- Bit and hexadecimal strings ----

MatchResult bitStringStart(std::string_view text, std::size_t pos) {
  return matchEitherString(text, pos, "B'", "b'");
}

MatchResult hexStringStart(std::string_view text, std::size_t pos) {
  return matchEitherString(text, pos, "X'", "x'");
}

MatchResult bitStringEnd(std::string_view text, std::size_t pos) {
  // The closing quote has to follow the digits directly, so B'102' fails at the 2.
  return singleQuote(text, skipBinaryDigits(text, pos).end());
}

MatchResult hexStringEnd(std::string_view text, std::size_t pos) {
  return singleQuote(text, skipHexDigits(text, pos).end());
}

// ---- Numbers, punctuation ----

MatchResult numberDecimal(std::string_view text, std::size_t pos) {
  const std::size_t end = decimalNumberEnd(text, pos);
  if (end == std::string_view::npos) return MatchResult::failure(kFailSatisfy);
  return MatchResult::success(end);
}

MatchResult positionParameter(std::string_view text, std::size_t pos) {
  const MatchResult dollar = matchChar(text, pos, '$');
  if (!dollar.ok()) return dollar;
  // At least one digit is required, so "$" and "$tag$" fail here and are left to pgStringDollar,
  // further down the table.
  return takeWhile1Chars(text, dollar.end(), isAsciiDigit);
}

MatchResult semicolon(std::string_view text, std::size_t pos) { return matchChar(text, pos, ';'); }
MatchResult special(std::string_view text, std::size_t pos) {
  return satisfyChar(text, pos, isSpecialChar);
}
MatchResult specialDot(std::string_view text, std::size_t pos) { return matchChar(text, pos, '.'); }

// ---- Escaped strings ----

MatchResult cStyleStringStart(std::string_view text, std::size_t pos) {
  return matchEitherString(text, pos, "E'", "e'");
}

MatchResult whitespace(std::string_view text, std::size_t pos) {
  return takeWhile1Chars(text, pos, isPgWhitespace);
}

// ---- First characters, for skipping kinds that cannot match ----

bool firstU(char32_t c) noexcept { return c == 'u' || c == 'U'; }
bool firstE(char32_t c) noexcept { return isExponentLetter(c); }
bool firstLitPrefix(char32_t c) noexcept { return isLitStrPrefixLetter(c); }
bool firstDollar(char32_t c) noexcept { return c == '$'; }

using TC = TokenCategory;

// The position of an entry is its kind's number, and among Simple kinds an earlier match wins. The
// last column is a filter on the first character: it has to accept each character the kind can
// begin with, or the kind would be skipped where it matches.
const std::array<TokenTableEntry, kPGTokenCount> kPGTable = {{
    {TC::TokCmt, Delimited{blockCommentStart, blockCommentEnd}, first::slash},
    {TC::TokCmt, Delimited{dashedCommentStart, dashedCommentEnd}, first::hyphen},
    {TC::TokIdn, Simple{pgIdentifierOther}, isPgIdentifierStart},
    {TC::TokIdn, Simple{identifierStartsWithExponent}, firstE},
    {TC::TokIdn, Simple{identifierIsLitStrPrefix}, firstLitPrefix},
    {TC::TokIdn, Delimited{doubleQuote, doubledQuoteEnd<'"'>}, first::doubleQuote},
    {TC::TokIdn, Delimited{unicodeIdentifierStart, doubledQuoteEnd<'"'>}, firstU},
    {TC::TokLit, Delimited{bitStringStart, bitStringEnd}, first::letterB},
    {TC::TokLit, Simple{numberDecimal}, first::number},
    {TC::TokLit, Delimited{hexStringStart, hexStringEnd}, first::letterX},
    {TC::TokPos, Simple{positionParameter}, firstDollar},
    {TC::TokSem, Simple{semicolon}, first::semicolon},
    {TC::TokSpc, Simple{special}, isSpecialChar},
    {TC::TokSpc, Simple{specialDot}, first::dot},
    {TC::TokLit, Delimited{cStyleStringStart, pgCStyleStringEnd}, firstE},
    {TC::TokLit, Simple{pgStringDollar}, firstDollar},
    {TC::TokLit, Delimited{singleQuote, doubledQuoteEnd<'\''>}, first::singleQuote},
    {TC::TokLit, Delimited{unicodeStringStart, doubledQuoteEnd<'\''>}, firstU},
    {TC::TokWht, Simple{whitespace}, isPgWhitespace},
}};

// kPGTable for a session whose standard_conforming_strings is off: a plain quoted string reads a
// backslash as the escape of the next character, as an escaped string always does.
const std::array<TokenTableEntry, kPGTokenCount> kPGBackslashStringsTable = [] {
  // Starts as a copy, so a change to kPGTable carries over; the category and first-character
  // filter of the replaced entry stay as they are.
  std::array<TokenTableEntry, kPGTokenCount> table = kPGTable;
  table[static_cast<std::size_t>(PGToken::StringQuoted)].spec =
      Delimited{singleQuote, pgCStyleStringEnd};
  return table;
}();

// ---- The quick step ----

constexpr auto kFirstByte = firstByteTable(
    [](char c) -> std::optional<FirstByte> {
      // These bytes need a look-ahead of PostgreSQL's own: E' and U&' begin strings, U&" an
      // identifier, and $ a parameter or a dollar-quoted string. nullopt leaves the byte to
      // firstByteTable.
      switch (c) {
        case 'e':
        case 'E':
          return FirstByte::LetterE;
        case 'u':
        case 'U':
          return FirstByte::LetterU;
        case '$':
          return FirstByte::Dollar;
        default:
          return std::nullopt;
      }
    },
    [](char32_t c) { return isSeparatorSpace(c); }, isSpecialChar);
constexpr auto kAsciiSpaceBytes =
    byteTable<bool>([](int b) { return b < 0x80 && isSeparatorSpace(static_cast<char32_t>(b)); });

// scanWhile(text, pos, isPgIdentifierChar), with ICU asked only about characters outside ASCII.
std::size_t wordEnd(std::string_view text, std::size_t pos) noexcept {
  return scanWhileAscii(text, pos, kAsciiWordBytes, isUnicodeLetter);
}

std::size_t spaceEnd(std::string_view text, std::size_t pos) noexcept {
  return scanWhileAscii(text, pos, kAsciiSpaceBytes, isPgWhitespace);
}

// The table's answer at pos, derived case by case from the order of kPGTable: where a Delimited
// start matches, its end decides; otherwise the first Simple kind that matches. Every unquoted
// word is a TokIdn whichever of the three word kinds reads it, and all three read the same span.
// Without standardStrings, a plain quoted string ends as kPGBackslashStringsTable ends it.
template <bool standardStrings>
TokenEnd pgQuickStep(std::string_view text, std::size_t pos) noexcept {
  // An end equal to pos reads nothing; the category beside it then has no meaning.
  if (pos >= text.size()) return {pos, TC::TokIdn};
  // At the end of the text next is a NUL, which equals none of the characters compared below, so
  // those tests need no bounds check.
  const char next = pos + 1 < text.size() ? text[pos + 1] : '\0';
  const auto word = [&] { return TokenEnd{wordEnd(text, pos + 1), TC::TokIdn}; };
  // A sign or a dot belongs to a number if decimalNumberEnd can read one from it; otherwise it is
  // a token of one byte.
  const auto numberOr = [&](TokenCategory otherwise) {
    const std::size_t end = decimalNumberEnd(text, pos);
    if (end == std::string_view::npos) return TokenEnd{pos + 1, otherwise};
    return TokenEnd{end, TC::TokLit};
  };
  switch (kFirstByte[static_cast<unsigned char>(text[pos])]) {
    case FirstByte::Table:
      return {pos, TC::TokIdn};
    case FirstByte::Word:
      return word();
    case FirstByte::LetterB:
      // The scan starts at pos + 2, past the letter and the quote. Once the quote is seen the
      // token is committed to being a bit string: bad digits do not turn it back into the word b.
      return next == '\'' ? committedToken(bitStringEnd(text, pos + 2), TC::TokLit, pos) : word();
    case FirstByte::LetterE:
      return next == '\'' ? committedToken(pgCStyleStringEnd(text, pos + 2), TC::TokLit, pos)
                          : word();
    case FirstByte::LetterX:
      return next == '\'' ? committedToken(hexStringEnd(text, pos + 2), TC::TokLit, pos) : word();
    case FirstByte::LetterU:
      // next covers one byte ahead, so the third needs its own bounds test. In "U&x" no quote
      // follows, and the word U ends before the "&".
      if (next == '&' && pos + 2 < text.size()) {
        if (text[pos + 2] == '"')
          return committedToken(doubledQuoteEnd<'"'>(text, pos + 3), TC::TokIdn, pos);
        if (text[pos + 2] == '\'') {
          return committedToken(doubledQuoteEnd<'\''>(text, pos + 3), TC::TokLit, pos);
        }
      }
      return word();
    case FirstByte::Digit:
      // A digit is itself a number, so the result is not tested for npos as in numberOr.
      return {decimalNumberEnd(text, pos), TC::TokLit};
    case FirstByte::Plus:
      return numberOr(TC::TokSpc);
    case FirstByte::Minus:
      // The comment is tested before the number and the lone sign; dashedCommentEnd succeeds on
      // any text, so its end is taken unchecked.
      if (next == '-') return {dashedCommentEnd(text, pos + 2).end(), TC::TokCmt};
      return numberOr(TC::TokSpc);
    case FirstByte::Dot:
      return numberOr(TC::TokSpc);
    case FirstByte::Slash:
      if (next == '*') return committedToken(blockCommentEnd(text, pos + 2), TC::TokCmt, pos);
      return {pos + 1, TC::TokSpc};
    case FirstByte::Special:
      return {pos + 1, TC::TokSpc};
    case FirstByte::Semicolon:
      return {pos + 1, TC::TokSem};
    case FirstByte::Space:
      return {spaceEnd(text, pos + 1), TC::TokWht};
    case FirstByte::Quote:
      // For the text 'a\'b' the first branch ends the token at the quote after the backslash, 4
      // bytes in; the second takes that quote as escaped and reads all 6 bytes.
      if constexpr (standardStrings) {
        return committedToken(doubledQuoteEnd<'\''>(text, pos + 1), TC::TokLit, pos);
      } else {
        return committedToken(pgCStyleStringEnd(text, pos + 1), TC::TokLit, pos);
      }
    case FirstByte::DoubleQuote:
      return committedToken(doubledQuoteEnd<'"'>(text, pos + 1), TC::TokIdn, pos);
    case FirstByte::Dollar: {
      std::size_t digits = pos + 1;
      while (digits < text.size() && isAsciiDigit(static_cast<unsigned char>(text[digits]))) {
        ++digits;
      }
      // Digits are tried first, and no dollar-quoted string is lost by it, since a tag cannot
      // begin with a digit: $12 ends at pos + 3.
      if (digits > pos + 1) return {digits, TC::TokPos};
      return committedToken(pgStringDollar(text, pos), TC::TokLit, pos);
    }
    case FirstByte::Hash:
    case FirstByte::At:
    case FirstByte::BackQuote:
      return {pos, TC::TokIdn};  // MySQL's classes: no byte has them here
  }
  return {pos, TC::TokIdn};
}

// The runs pgQuickStep reads: a word that no string form can begin, and white space.
constexpr RunStarts kPgRuns = firstByteRuns(kFirstByte, kAsciiSpaceBytes);

[[noreturn]] void throwToEnum(std::int64_t index) {
  throw PGTokenEnumError("toEnum{PGToken}: tag (" + std::to_string(index) +
                         ") is outside of enumeration's range (0," +
                         std::to_string(kPGTokenCount - 1) + ")");
}

}  // namespace

bool isPgWhitespace(char32_t c) noexcept { return isSeparatorSpace(c); }

bool isPgIdentifierStart(char32_t c) noexcept { return c == '_' || isUnicodeLetter(c); }

bool isPgIdentifierChar(char32_t c) noexcept {
  // Digits and "$" may continue a word but not start one, see isPgIdentifierStart. Outside ASCII
  // letters alone count, so a non-ASCII digit ends the word.
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isAsciiDigit(c) || c == '_' ||
           c == '$';
  }
  return isUnicodeLetter(c);
}

// With "$" allowed, the scan of the tag in "$a$" would run over the "$" that closes the delimiter.
bool isPgDollarTagChar(char32_t c) noexcept { return c != '$' && isPgIdentifierChar(c); }

// A word that does not begin like an exponent (e1) and is not one of b, B, x, X alone.
MatchResult pgIdentifierOther(std::string_view text, std::size_t pos) {
  // This entry stands before the other two word kinds in the table, so it has to turn their words
  // down itself, here and after the scan; otherwise "e1" and a lone "x" would be reported as
  // IdentifierOther.
  if (startsWithExponent(text, pos)) return MatchResult::failure(kFailMzero);
  const MatchResult first = satisfyChar(text, pos, isPgIdentifierStart);
  if (!first.ok()) return first;
  const std::size_t end = scanWhile(text, first.end(), isPgIdentifierChar);
  if (end == pos + 1 && isLitStrPrefixLetter(static_cast<unsigned char>(text[pos]))) {
    return MatchResult::failure(kFailMzero);
  }
  return MatchResult::success(end);
}

// "$" [tag] "$", then the shortest body up to the same delimiter, compared exactly.
MatchResult pgStringDollar(std::string_view text, std::size_t pos) {
  const MatchResult open = matchChar(text, pos, '$');
  if (!open.ok()) return open;
  std::size_t p = open.end();
  if (p < text.size()) {
    const DecodedChar d = decodeChar(text, p);
    // The tag is optional: in "$$" the second "$" starts no identifier, and p stays on it.
    if (isPgIdentifierStart(d.codePoint)) p = scanWhile(text, p + d.length, isPgDollarTagChar);
  }
  const MatchResult close = matchChar(text, p, '$');
  if (!close.ok()) return close;
  // The delimiter keeps both "$" signs, so "$b$" inside a "$a$" body is content, and so is "$A$".
  const std::string_view delimiter = text.substr(pos, close.end() - pos);
  // The delimiter begins with the ASCII "$", which never occurs inside a multi-byte character,
  // so a byte search finds exactly the character positions where the delimiter starts.
  const std::size_t found = text.find(delimiter, close.end());
  if (found == std::string_view::npos) return MatchResult::failure(kFailNotEnoughInput);
  return MatchResult::success(found + delimiter.size());
}

// The rest of E'...': a backslash escapes the next character, a doubled quote is content.
MatchResult pgCStyleStringEnd(std::string_view text, std::size_t pos) {
  // Shared by the E'...' form and, in the backslash table and quick step, by plain quoted strings,
  // so both read escapes alike.
  return escapedQuoteEnd<'\''>(text, pos);
}

std::string_view pgTokenName(PGToken kind) noexcept {
  // There is no bounds check: kind has to be one of the enumerators, which pgTokenFromIndex
  // ensures for a number from outside.
  return kPGTokenNames[static_cast<std::size_t>(kind)];
}

std::string showPGTokens(std::span<const PGToken> kinds) {
  // Gives "[Semicolon,Special]" for those two kinds, without spaces, and "[]" for none.
  std::string out = "[";
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (i > 0) out += ',';
    out += pgTokenName(kinds[i]);
  }
  out += ']';
  return out;
}

PGToken pgTokenFromIndex(std::int64_t index) {
  // Checked before the cast, because the resulting kind serves as an array index in pgTokenName
  // and pgTokenSpec.
  if (index < 0 || index >= kPGTokenCount) throwToEnum(index);
  return static_cast<PGToken>(index);
}

PGToken succPGToken(PGToken kind) {
  // The last kind has no successor; throwing keeps the cast below from making a value outside the
  // enumeration. predPGToken does the same at the first kind.
  if (kind == kMaxPGToken) {
    throw PGTokenEnumError("succ{PGToken}: tried to take `succ' of last tag in enumeration");
  }
  return static_cast<PGToken>(pgTokenIndex(kind) + 1);
}

PGToken predPGToken(PGToken kind) {
  if (kind == kMinPGToken) {
    throw PGTokenEnumError("pred{PGToken}: tried to take `pred' of first tag in enumeration");
  }
  return static_cast<PGToken>(pgTokenIndex(kind) - 1);
}

std::vector<PGToken> pgTokensFrom(PGToken from) { return pgTokensFromTo(from, kMaxPGToken); }

std::vector<PGToken> pgTokensFromTo(PGToken from, PGToken to) {
  std::vector<PGToken> out;
  // The counter is an int because it has to step one past the last kind to end the loop. A from
  // after to gives an empty list.
  for (int i = pgTokenIndex(from); i <= pgTokenIndex(to); ++i)
    out.push_back(static_cast<PGToken>(i));
  return out;
}

std::vector<PGToken> pgTokensFromThen(PGToken from, PGToken then) {
  // The second kind sets the direction and with it the limit: the last kind when going up or
  // standing still, the first when going down.
  return pgTokensFromThenTo(from, then, then >= from ? kMaxPGToken : kMinPGToken);
}

std::vector<PGToken> pgTokensFromThenTo(PGToken from, PGToken then, PGToken to) {
  std::vector<PGToken> out;
  // The distance between the first two kinds is repeated up to the limit: numbers 2 and 5 with
  // limit 12 give 2, 5, 8, 11. The second kind is itself left out if it lies past the limit.
  const int step = pgTokenIndex(then) - pgTokenIndex(from);
  const int last = pgTokenIndex(to);
  if (step >= 0) {
    // Matters for a step of 0, which would otherwise return from although it lies past the limit;
    // the upward loop would be empty by itself.
    if (pgTokenIndex(from) > last) return out;
    if (step == 0) {
      // An endless list of one value in the enumeration's own terms; one is enough to mean it.
      out.push_back(from);
      return out;
    }
    for (int i = pgTokenIndex(from); i <= last; i += step) out.push_back(static_cast<PGToken>(i));
  } else {
    // Going down, i can fall below 0 before the loop ends, which the signed type allows: 5, 3, 1
    // stops at -1.
    for (int i = pgTokenIndex(from); i >= last; i += step) out.push_back(static_cast<PGToken>(i));
  }
  return out;
}

const TokenTableEntry& pgTokenSpec(PGToken kind) noexcept {
  return kPGTable[static_cast<std::size_t>(kind)];
}

std::span<const TokenTableEntry> pgTokenTable() noexcept { return kPGTable; }

std::span<const TokenTableEntry> pgBackslashStringsTokenTable() noexcept {
  return kPGBackslashStringsTable;
}

const StatementLexer& postgresStatementLexer() {
  // Built on the first call and then shared; C++ makes that initialization happen once even when
  // threads race to it. The table and the quick step have to be for the same string setting.
  static const StatementLexer lexer(pgTokenTable(), pgQuickStep<true>, &kPgRuns);
  return lexer;
}

const StatementLexer& postgresBackslashStringsLexer() {
  // kPgRuns serves this lexer too, because words and white space read the same whatever the string
  // setting.
  static const StatementLexer lexer(pgBackslashStringsTokenTable(), pgQuickStep<false>, &kPgRuns);
  return lexer;
}

const StatementLexer& postgresStatementLexer(bool standardStrings) {
  return standardStrings ? postgresStatementLexer() : postgresBackslashStringsLexer();
}

std::string_view pgUnquotedWord(const LexToken& token) noexcept {
  // The empty test also guards the call to front() below.
  if (token.category != TokenCategory::TokIdn || token.text.empty()) return {};
  // An "&" as the second byte is enough to know U&"x", since an unquoted word cannot contain one;
  // the size test covers words of one letter.
  if (token.text.front() == '"' || (token.text.size() > 1 && token.text[1] == '&')) return {};
  return token.text;
}

}  // namespace lumra::sql

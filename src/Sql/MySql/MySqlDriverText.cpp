#include "Sql/MySql/MySqlDriverText.hpp"

#include "Sql/Lex/Keyword.hpp"
#include "Sql/MySql/MySqlTokens.hpp"
#include "Support/HexDigit.hpp"

namespace lumra::sql {

namespace {

// The first MariaDB that prepares every statement (CREATE TRIGGER and CREATE EVENT among them).
constexpr std::uint32_t kPreparesEverything = 100602;

// The kinds of object whose CREATE DEFINER ... the driver sends as written, where it would split
// their bodies of several statements.
constexpr std::string_view kDefinerKinds[] = {"TRIGGER", "EVENT", "AGGREGATE", "PACKAGE"};

// The second words after CREATE with which the driver never splits a text.
constexpr std::string_view kUnsplitCreates[] = {"PROCEDURE", "FUNCTION", "DEFINER"};

constexpr std::string_view kImmediatePrefix = "/*!EXECUTE*/ IMMEDIATE X'";

// Whether the driver counts more than one statement in a text whose first two words (first,
// second) it has read, the rest coming from tokens: a statement counts once it has two words,
// its ";" among them, and a ";" starts the next.
bool driverSplits(const LexToken& first, const LexToken& second, Tokens& tokens) {
  if (isKeyword(first.text, "CREATE") && isAnyKeyword(second.text, kUnsplitCreates)) return false;
  int statements = 1;
  int words = second.text == ";" ? 0 : 2;
  while (const std::optional<LexToken> token = tokens.next()) {
    if (++words == 2) ++statements;
    if (token->text == ";") words = 0;
  }
  return statements > 1;
}

// sql as the driver sends a text: without the blanks before it and the blanks and semicolons
// after it.
std::string_view trimmedAsSent(std::string_view sql) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const std::size_t begin = sql.find_first_not_of(kBlanks);
  if (begin == std::string_view::npos) return {};
  const std::size_t last = sql.find_last_not_of(" \t\r\n\v\f;");
  return sql.substr(begin, last == std::string_view::npos || last < begin ? 0 : last + 1 - begin);
}

std::string immediateText(std::string_view sql) {
  const std::string_view statement = trimmedAsSent(sql);
  std::string out(kImmediatePrefix);
  out.reserve(out.size() + 2 * statement.size() + 1);
  for (const char c : statement) {
    const auto byte = static_cast<unsigned char>(c);
    out += support::upperHexDigit(byte >> 4);
    out += support::upperHexDigit(byte & 0x0F);
  }
  out += '\'';
  return out;
}

// sql with text put before the token at (a view of sql).
std::string insertedBefore(std::string_view sql, std::string_view at, std::string_view text) {
  const std::size_t pos = static_cast<std::size_t>(at.data() - sql.data());
  std::string out(sql.substr(0, pos));
  out += text;
  out += sql.substr(pos);
  return out;
}

std::string namesInComment(std::string_view sql, std::string_view names) {
  const std::size_t pos = static_cast<std::size_t>(names.data() - sql.data());
  std::string out(sql.substr(0, pos));
  out += "/*!";
  out += names;
  out += "*/";
  out += sql.substr(pos + names.size());
  return out;
}

}  // namespace

std::optional<std::string> mysqlDriverText(std::string_view sql, const MySqlServer& server) {
  Tokens driver(sql, Reader::Driver);
  const std::optional<LexToken> first = driver.next();
  if (!first) return std::nullopt;
  const bool set = isKeyword(first->text, "SET");
  if (!set && !isKeyword(first->text, "CREATE") && !isKeyword(first->text, "ALTER")) {
    return std::nullopt;
  }
  const std::optional<LexToken> second = driver.next();
  if (!second) return std::nullopt;
  if (set) {
    if (!isKeyword(second->text, "NAMES")) return std::nullopt;
    return namesInComment(sql, second->text);
  }
  // The server must read the same first word: not one inside an executable comment.
  const std::optional<LexToken> serverFirst = Tokens(sql, Reader::Server, server).next();
  if (!serverFirst || serverFirst->text.data() != first->text.data()) return std::nullopt;
  if (!driverSplits(*first, *second, driver)) return std::nullopt;
  if (server.mariaDb && server.version >= kPreparesEverything) {
    if (mysqlParameterMarkerAt(sql)) return std::nullopt;
    return immediateText(sql);
  }
  if (!isKeyword(first->text, "CREATE") || !isAnyKeyword(second->text, kDefinerKinds)) {
    return std::nullopt;
  }
  return insertedBefore(sql, second->text, "DEFINER=CURRENT_USER ");
}

}  // namespace lumra::sql

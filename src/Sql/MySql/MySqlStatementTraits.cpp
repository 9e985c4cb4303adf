#include "Sql/MySql/MySqlStatementTraits.hpp"

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "Sql/Lex/Keyword.hpp"
#include "Sql/Lex/Lexer.hpp"
#include "Sql/MySql/MySqlTokens.hpp"

namespace lumra::sql {

namespace {

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The statements the server answers with a result set whatever their text holds.
constexpr std::string_view kRowKeywords[] = {
    "SELECT", "WITH",     "VALUES",   "TABLE",  "SHOW", "DESC",    "DESCRIBE", "EXPLAIN", "ANALYZE",
    "CHECK",  "CHECKSUM", "OPTIMIZE", "REPAIR", "CALL", "EXECUTE", "HELP",     "CACHE"};
// The first keywords of the statements the driver prepares on the server, where it reads every
// row. INSERT, REPLACE and DELETE it prepares when they hold RETURNING.
constexpr std::string_view kPreparedKeywords[] = {"SELECT",   "WITH",    "SHOW", "DESC",
                                                  "DESCRIBE", "EXPLAIN", "CALL", "CHECKSUM",
                                                  "ANALYZE",  "EXECUTE", "CHECK"};
constexpr std::string_view kReturningKeywords[] = {"INSERT", "REPLACE", "DELETE"};

// Whether the server answers the statement whose tokens follow with a result set.
bool returnsRows(Tokens& tokens) {
  const std::optional<LexToken> first = tokens.next();
  if (!first) return false;
  const std::string_view word = first->text;
  if (word == "(" || isAnyKeyword(word, kRowKeywords)) return true;
  if (isAnyKeyword(word, kReturningKeywords)) return tokens.anyLater("RETURNING");
  if (isKeyword(word, "HANDLER")) return tokens.anyLater("READ");
  if (isKeyword(word, "LOAD") || isKeyword(word, "XA")) {
    const std::optional<LexToken> second = tokens.next();
    return second && isKeyword(second->text, isKeyword(word, "LOAD") ? "INDEX" : "RECOVER");
  }
  if (!isKeyword(word, "SET")) return false;
  // SET STATEMENT var = value, ... FOR statement: the statement's answer.
  const std::optional<LexToken> second = tokens.next();
  if (!second || !isKeyword(second->text, "STATEMENT")) return false;
  int depth = 0;
  while (const std::optional<LexToken> token = tokens.next()) {
    if (token->text == "(") ++depth;
    if (token->text == ")") --depth;
    if (depth == 0 && isKeyword(token->text, "FOR")) return returnsRows(tokens);
  }
  return false;
}

}  // namespace

bool mysqlDriverSplits(std::string_view sql) {
  // Most texts have no ";" but the one that ends them: those are not lexed whole.
  const std::size_t semicolon = sql.find(';');
  if (semicolon == std::string_view::npos) return false;
  if (sql.find_first_not_of(" \t\r\n;", semicolon) == std::string_view::npos) return false;
  Tokens tokens(sql, Reader::Driver);
  bool afterSemicolon = false;
  while (const std::optional<LexToken> token = tokens.next()) {
    if (token->text == ";") {
      afterSemicolon = true;
    } else if (afterSemicolon) {
      return true;
    }
  }
  return false;
}

namespace {

// Whether the tokens after a BEGIN are NOT ATOMIC.
bool notAtomic(Tokens& tokens) {
  const std::optional<LexToken> second = tokens.next();
  if (!second || !isKeyword(second->text, "NOT")) return false;
  const std::optional<LexToken> third = tokens.next();
  return third && isKeyword(third->text, "ATOMIC");
}

constexpr std::string_view kSelectLimit = "SQL_SELECT_LIMIT";

// A SET of the session's sql_select_limit, under any of its names (@@sql_select_limit,
// @@session.sql_select_limit, SESSION `sql_select_limit`...).
bool setsSelectLimit(std::string_view sql, const MySqlServer& server) {
  Tokens tokens(sql, Reader::Server, server);
  const std::optional<LexToken> first = tokens.next();
  if (!first || !isKeyword(first->text, "SET")) return false;
  bool second = true;
  while (const std::optional<LexToken> token = tokens.next()) {
    if (second && isKeyword(token->text, "STATEMENT")) return false;  // for its statement only
    second = false;
    std::string name(token->text);
    std::erase(name, '`');
    if (name.size() >= kSelectLimit.size() &&
        isKeyword(std::string_view(name).substr(name.size() - kSelectLimit.size()), kSelectLimit)) {
      return true;
    }
  }
  return false;
}

// Whether a "?" outside quotes and comments holds the place of a parameter.
bool holdsParameterMarker(std::string_view sql) {
  // Most texts hold no "?" at all: those are not lexed.
  if (sql.find('?') == std::string_view::npos) return false;
  Tokens tokens(sql, Reader::Driver);
  while (const std::optional<LexToken> token = tokens.next()) {
    if (token->text == "?") return true;
  }
  return false;
}

}  // namespace

MySqlStatementBody mysqlStatementBody(std::string_view sql) {
  MySqlStatementBody body;
  std::size_t end = 0;
  forEachToken(statementLexerFor(entity::DBType::DBMySQL), sql, [&](const LexToken& token) {
    const bool passedOver =
        token.category == TokenCategory::TokWht || token.category == TokenCategory::TokSem ||
        (token.category == TokenCategory::TokCmt && !executableBody(token.text));
    if (passedOver) return;
    if (body.firstWord.empty()) body.firstWord = token.text;
    end = static_cast<std::size_t>(token.text.data() + token.text.size() - sql.data());
  });
  body.text = sql.substr(0, end);
  return body;
}

std::optional<std::size_t> mysqlParameterMarkerAt(std::string_view sql) {
  if (sql.find('?') == std::string_view::npos) return std::nullopt;
  Tokens tokens(sql, Reader::Server);
  while (const std::optional<LexToken> token = tokens.next()) {
    if (token->text == "?") return static_cast<std::size_t>(token->text.data() - sql.data());
  }
  return std::nullopt;
}

std::optional<MySqlServer> mysqlServerOf(std::string_view versionText) {
  std::uint32_t version = 0;
  std::size_t at = 0;
  for (const std::uint32_t scale : {10000u, 100u, 1u}) {
    std::uint32_t part = 0;
    const std::size_t from = at;
    while (at < versionText.size() && isDigit(versionText[at]) && at - from < 4) {
      part = part * 10 + static_cast<std::uint32_t>(versionText[at++] - '0');
    }
    if (at == from || (scale != 1 && (at == versionText.size() || versionText[at] != '.'))) {
      return std::nullopt;
    }
    if (scale != 1) ++at;
    version += part * scale;
  }
  return MySqlServer{version, versionText.find("MariaDB") != std::string_view::npos};
}

StatementTraits mysqlStatementTraits(std::string_view sql, const MySqlServer& server) {
  StatementTraits traits;
  traits.holdsParameterMarker = holdsParameterMarker(sql);
  Tokens driverTokens(sql, Reader::Driver);
  // The driver reads its road from the first keyword inside any parentheses: "((select 1))" is
  // prepared, "(values (1))" is not.
  std::optional<LexToken> driverFirst = driverTokens.next();
  while (driverFirst && driverFirst->text == "(") driverFirst = driverTokens.next();
  const bool splits = mysqlDriverSplits(sql);
  const bool begins = driverFirst && isKeyword(driverFirst->text, "BEGIN");
  traits.furtherResultsUntilStatus = splits && !begins;
  traits.setsRowCap = setsSelectLimit(sql, server);
  if (splits && begins && !notAtomic(driverTokens)) {
    // A block of sql_mode=ORACLE's (BEGIN ... END, no NOT ATOMIC): the driver sends it as plain
    // text, or prepares it as several statements and crashes past its closing status.
    traits.dropsRows = true;
    traits.sentAsText = true;
    return traits;
  }
  if (splits) return traits;  // prepared, and read whole
  traits.preparedAgainstTheServer = driverFirst && isKeyword(driverFirst->text, "EXECUTE");
  Tokens serverTokens(sql, Reader::Server, server);
  if (driverFirst && isAnyKeyword(driverFirst->text, kReturningKeywords)) {
    // Prepared when the driver sees its RETURNING, sent as text otherwise; read alike by both (no
    // executable comment before it), it has rows just when it is prepared.
    const bool returning = driverTokens.anyLater("RETURNING");
    traits.sentAsText = !returning;
    const std::optional<LexToken> serverFirst = Tokens(sql, Reader::Server, server).next();
    if (serverFirst && serverFirst->text.data() == driverFirst->text.data()) return traits;
    if (returning) return traits;
  } else if (driverFirst && isAnyKeyword(driverFirst->text, kPreparedKeywords)) {
    return traits;
  } else {
    traits.sentAsText = true;
  }
  traits.dropsRows = returnsRows(serverTokens);
  return traits;
}

}  // namespace lumra::sql

#include "Sql/MySql/MySqlCharsetRule.hpp"

#include "Sql/Lex/Keyword.hpp"
#include "Sql/MySql/MySqlTokens.hpp"

namespace lumra::sql {

namespace {

constexpr std::string_view kKept = "utf8mb4";

// A character set's name as the server reads it: unquoted, or in any of the three quotes.
std::string_view nameOf(std::string_view token) {
  if (token.size() >= 2 &&
      (token.front() == '\'' || token.front() == '"' || token.front() == '`') &&
      token.back() == token.front()) {
    return token.substr(1, token.size() - 2);
  }
  return token;
}

// The character set an assignment sets, where it sets one: the token after NAMES, CHARSET or
// CHARACTER SET. Reads the assignment up to its end (a comma or the end of the statement).
struct Assignment {
  std::optional<std::string_view> charset;  // the name, or "DEFAULT"
  std::string_view keyword;                 // NAMES or CHARACTER SET, as the message names it
  bool last = true;                         // no assignment follows
};

Assignment readAssignment(Tokens& tokens) {
  Assignment assignment;
  std::optional<LexToken> token = tokens.next();
  if (token && isKeyword(token->text, "NAMES")) {
    assignment.keyword = "SET NAMES";
    assignment.charset = nameOf(tokens.next().value_or(LexToken{}).text);
  } else if (token && isKeyword(token->text, "CHARSET")) {
    assignment.keyword = "SET CHARSET";
    assignment.charset = nameOf(tokens.next().value_or(LexToken{}).text);
  } else if (token && isKeyword(token->text, "CHARACTER")) {
    token = tokens.next();
    if (token && isKeyword(token->text, "SET")) {
      assignment.keyword = "SET CHARACTER SET";
      assignment.charset = nameOf(tokens.next().value_or(LexToken{}).text);
    }
  }
  // The rest of the assignment, up to a comma outside parentheses.
  int depth = 0;
  while ((token = tokens.next())) {
    if (token->text == "(") ++depth;
    if (token->text == ")") --depth;
    if (depth == 0 && token->text == ",") {
      assignment.last = false;
      break;
    }
  }
  return assignment;
}

bool keeps(std::string_view charset, const MySqlServer& server) {
  if (isKeyword(charset, "DEFAULT")) return server.defaultCharsetUtf8mb4;
  return charset.size() == kKept.size() && isKeyword(charset, "UTF8MB4");
}

}  // namespace

std::optional<std::string> mysqlCharsetRefusal(std::string_view sql, const MySqlServer& server) {
  // Most statements are no SET at all: those are not lexed past their first word.
  Tokens tokens(sql, Reader::Server, server);
  const std::optional<LexToken> first = tokens.next();
  if (!first || !isKeyword(first->text, "SET")) return std::nullopt;
  for (;;) {
    const Assignment assignment = readAssignment(tokens);
    // A name left out is the server's syntax error to report.
    if (assignment.charset && !assignment.charset->empty() && !keeps(*assignment.charset, server)) {
      return "Not run: " + std::string(assignment.keyword) + " " +
             std::string(*assignment.charset) +
             " would change the connection's character set, and Lumra reads every result in "
             "utf8mb4, the character set it connects with; a statement that keeps utf8mb4 (SET "
             "NAMES utf8mb4, with any of its collations) runs. Nothing of this statement ran.";
    }
    if (assignment.last) return std::nullopt;
  }
}

}  // namespace lumra::sql

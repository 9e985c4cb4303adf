#include "Sql/MySql/MySqlRowsRoad.hpp"

#include <string>

#include "Sql/Lex/Keyword.hpp"
#include "Sql/Lex/MySqlLexer.hpp"
#include "Sql/MySql/MySqlSchemaSql.hpp"
#include "Sql/MySql/MySqlStatementTraits.hpp"
#include "Sql/OdbcConnStr/OdbcConnStr.hpp"

namespace lumra::sql {

namespace {

// The driver's splitting of a text into statements, each prepared on the server.
constexpr std::uint32_t kMultiStatementsBit = 67108864;

// Put before a VALUES, it makes the statement one the driver prepares; the server runs it as the
// VALUES alone (a table of its own the VALUES does not name changes nothing of it).
constexpr std::string_view kValuesPrefix = "WITH `values road` AS (SELECT 1) ";

// The meaningful tokens of a statement with their places: whitespace passed over, a comment kept
// (the road around a text that holds one where the road would put its own is not taken).
class Tokens {
 public:
  explicit Tokens(std::string_view text) : text_(text) {}

  std::optional<LexToken> next() {
    while (pos_ < text_.size()) {
      const TokenEnd end = mysqlStatementLexer().next(text_, pos_);
      if (end.end == pos_) break;
      const LexToken token{end.category, text_.substr(pos_, end.end - pos_)};
      pos_ = end.end;
      if (token.category != TokenCategory::TokWht) return token;
    }
    return std::nullopt;
  }
  std::size_t at(const LexToken& token) const noexcept {
    return static_cast<std::size_t>(token.text.data() - text_.data());
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// A road on which the server runs the statement as the session's own top-level statement, where
// the driver reads all its rows: a VALUES after WITH (kValuesPrefix), and a SET STATEMENT ... FOR
// a statement with rows the driver prepares (or a VALUES), its SET STATEMENT ... FOR in an
// executable comment, which the driver passes over and the server runs; nullopt for any other.
std::optional<std::string> topLevelRoad(std::string_view statement) {
  Tokens tokens(statement);
  std::optional<LexToken> token = tokens.next();
  std::size_t forEnd = 0;  // after the FOR of SET STATEMENT ... FOR, when there is one
  if (token && isKeyword(token->text, "SET")) {
    token = tokens.next();
    if (!token || !isKeyword(token->text, "STATEMENT")) return std::nullopt;
    int depth = 0;
    while ((token = tokens.next())) {
      // The executable comment would end at a comment's end, or at a "*/" anywhere.
      if (token->category == TokenCategory::TokCmt || token->text.find("*/") != std::string::npos) {
        return std::nullopt;
      }
      if (token->text == "(") ++depth;
      if (token->text == ")") --depth;
      if (depth == 0 && isKeyword(token->text, "FOR")) break;
    }
    if (!token) return std::nullopt;
    forEnd = tokens.at(*token) + token->text.size();
    token = tokens.next();
  }
  // Comments before the statement's first word: the driver and the server read them alike, an
  // executable one apart.
  while (token && token->category == TokenCategory::TokCmt && forEnd == 0 &&
         !token->text.starts_with("/*!") && !token->text.starts_with("/*M!")) {
    token = tokens.next();
  }
  if (!token || token->category == TokenCategory::TokCmt) return std::nullopt;
  const std::size_t first = tokens.at(*token);
  while (token && token->text == "(") token = tokens.next();
  if (!token) return std::nullopt;
  const bool values = isKeyword(token->text, "VALUES");
  if (!values && forEnd == 0) return std::nullopt;
  std::string text;
  if (forEnd > 0) {
    text = "/*!" + std::string(statement.substr(0, forEnd)) + "*/" +
           std::string(statement.substr(forEnd, first - forEnd));
  } else {
    text = std::string(statement.substr(0, first));
  }
  if (values) text += kValuesPrefix;
  text += statement.substr(first);
  // One the driver prepares and reads whole, which the server runs as it runs such a text (not
  // an EXECUTE, not what the driver sends as plain text).
  const StatementTraits traits = mysqlStatementTraits(text);
  if (traits.sentAsText || traits.dropsRows || traits.preparedAgainstTheServer ||
      traits.furtherResultsUntilStatus) {
    return std::nullopt;
  }
  return text;
}

}  // namespace

std::optional<RowsRoad> mysqlRowsRoad(std::string_view sql) {
  // Without what follows its last word: a "--" comment there would hide what the road puts after.
  const MySqlStatementBody body = mysqlStatementBody(sql);
  const std::string_view statement = body.text;
  if (statement.empty()) return std::nullopt;
  RowsRoad road;
  if (isKeyword(body.firstWord, "HELP")) {
    road.text = std::string(statement) + "\n;SELECT 1";
    road.sideAttributes = ";Option=" + std::to_string(kMySqlOptionBits | kMultiStatementsBit);
    road.ownResultSets = 1;
  } else if (isKeyword(body.firstWord, "BEGIN")) {
    // sql_mode=ORACLE's block, which an empty DECLARE section before it leaves as it is (its
    // lines too), and which the default sql_mode refuses as it refuses the block alone.
    road.text = "DECLARE " + std::string(statement);
  } else if (std::optional<std::string> top = topLevelRoad(statement)) {
    road.text = std::move(*top);
  } else {
    road.text = "BEGIN NOT ATOMIC\n" + std::string(statement) + "\n;\nEND";
    // The compound statement leaves ROW_COUNT() at 0, where a statement with rows leaves -1, as
    // the check (which changes nothing else) does.
    road.afterRows = std::string(kMySqlProbeSql);
  }
  return road;
}

}  // namespace lumra::sql

#include "Sql/MySql/MySqlDriverText.hpp"

#include "Sql/Lex/Keyword.hpp"
#include "Sql/MySql/MySqlStatementTraits.hpp"
#include "Sql/MySql/MySqlTokens.hpp"

namespace lumra::sql {

namespace {

// The kinds of object whose CREATE the driver blanks the comments of, when their bodies hold
// several statements.
constexpr std::string_view kBlankedKinds[] = {"TRIGGER", "EVENT", "AGGREGATE", "PACKAGE"};

// sql with text put before the token at (a view of sql).
std::string insertedBefore(std::string_view sql, std::string_view at, std::string_view text) {
  const std::size_t pos = static_cast<std::size_t>(at.data() - sql.data());
  std::string out(sql.substr(0, pos));
  out += text;
  out += sql.substr(pos);
  return out;
}

}  // namespace

std::optional<std::string> mysqlDriverText(std::string_view sql) {
  Tokens driver(sql, Reader::Driver);
  const std::optional<LexToken> first = driver.next();
  if (!first) return std::nullopt;
  const bool set = isKeyword(first->text, "SET");
  if (!set && !isKeyword(first->text, "CREATE")) return std::nullopt;
  const std::optional<LexToken> second = driver.next();
  if (!second) return std::nullopt;
  if (set) {
    if (!isKeyword(second->text, "NAMES")) return std::nullopt;
    const std::size_t pos = static_cast<std::size_t>(second->text.data() - sql.data());
    std::string out(sql.substr(0, pos));
    out += "/*!";
    out += second->text;
    out += "*/";
    out += sql.substr(pos + second->text.size());
    return out;
  }
  // The server must read the same CREATE: not one inside an executable comment.
  const std::optional<LexToken> serverFirst = Tokens(sql, Reader::Server).next();
  if (!serverFirst || serverFirst->text.data() != first->text.data()) return std::nullopt;
  if (!isAnyKeyword(second->text, kBlankedKinds) || !mysqlDriverSplits(sql)) return std::nullopt;
  return insertedBefore(sql, second->text, "DEFINER=CURRENT_USER ");
}

}  // namespace lumra::sql

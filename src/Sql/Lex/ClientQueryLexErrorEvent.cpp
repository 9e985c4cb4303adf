#include "Sql/Lex/ClientQueryLexErrorEvent.hpp"

#include "Sql/Lex/PasswordMask.hpp"

namespace lumra::sql {

static_assert(logging::LogEvent<ClientQueryLexErrorEvent>);

support::Json ClientQueryLexErrorEvent::data() const {
  return clientQueryLexErrorEventToJSON(message, dBType, input, statements, fragment);
}

support::Json clientQueryLexErrorEventToJSON(std::string_view message, entity::DBType dBType,
                                             std::string_view input,
                                             std::span<const std::string> statements,
                                             const std::optional<std::string>& fragment) {
  support::JsonArray texts;
  texts.reserve(statements.size());
  for (const std::string& statement : statements) texts.emplace_back(statement);
  return support::JsonObject{
      {"message", std::string(message)},
      {"dBType", entity::dbTypeToJSON(dBType)},
      {"input", std::string(input)},
      {"statements", std::move(texts)},
      {"fragment", fragment ? support::Json(*fragment) : support::Json(nullptr)}};
}

ClientQueryLexErrorEvent lexErrorEventFor(std::string message, entity::DBType dBType,
                                          std::string_view input, const LexResult& result) {
  ClientQueryLexErrorEvent event{std::move(message), dBType, maskPasswordLiterals(input), {}, {}};
  event.statements.reserve(result.statements.size());
  for (const Statement& statement : result.statements) {
    event.statements.push_back(maskPasswordLiterals(tokensToText(statement)));
  }
  if (result.fragment) event.fragment = showFragment(*result.fragment);
  return event;
}

}  // namespace lumra::sql

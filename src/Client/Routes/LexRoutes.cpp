#include "Client/Routes/LexRoutes.hpp"

#include "Client/Client.hpp"
#include "Sql/Lex/Lexer.hpp"

namespace lumra::client {

namespace {

// Code points of valid UTF-8: every byte that is not a continuation byte starts one.
std::int64_t codePointCount(std::string_view text) noexcept {
  std::int64_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

}  // namespace

NewSql parseNewSql(const support::JsonIn& in) {
  const support::JsonFields fields = support::JsonFields::plain(in, "NewSql");
  return NewSql{fields.field("sql", [](const support::JsonIn& value) { return value.text(); })};
}

ResultLex toResultLex(const sql::LexResult& result) {
  ResultLex out;
  std::int64_t offset = 0;
  for (const sql::Statement& statement : result.statements) {
    std::string text = sql::tokensToText(statement);
    const std::int64_t end = offset + codePointCount(text);
    out.statements.push_back({std::move(text), offset, end});
    offset = end;
  }
  if (result.fragment) {
    std::string text = sql::lexResultToText(*result.fragment);
    const std::int64_t end = offset + codePointCount(text);
    out.unrecognized = ResultStatement{std::move(text), offset, end};
  }
  return out;
}

support::Json resultStatementToJson(const ResultStatement& statement) {
  return support::JsonObject{{"sql", statement.sql},
                             {"offsetStart", static_cast<long long>(statement.offsetStart)},
                             {"offsetEnd", static_cast<long long>(statement.offsetEnd)}};
}

support::Json resultLexToJson(const ResultLex& result) {
  support::JsonArray statements;
  statements.reserve(result.statements.size());
  for (const ResultStatement& s : result.statements) statements.push_back(resultStatementToJson(s));
  return support::JsonObject{
      {"statements", std::move(statements)},
      {"unrecognized",
       result.unrecognized ? resultStatementToJson(*result.unrecognized) : support::Json(nullptr)}};
}

http::Response lexSqlHandler(http::RequestContext& context) {
  http::HandlerStep<NewSql> body = http::jsonBody(context.request, parseNewSql);
  if (body.isEarly()) return body.takeEarly();
  const std::optional<entity::DBType> kind = currentDatabaseKind(context.client);
  if (!kind) return http::badRequestResponse("Must be connected to a database to lex queries.");
  return http::jsonOk(resultLexToJson(toResultLex(sql::lexSqlFor(*kind, body.get().sql))));
}

void addLexRoutes(http::RouteTable& table) {
  table.add("lexSql",
            http::route(http::Method::Post, http::segment("lexSql"), http::Handler(lexSqlHandler)));
}

}  // namespace lumra::client

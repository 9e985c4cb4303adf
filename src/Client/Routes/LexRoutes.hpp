#pragma once
// The lexSql route: POST /client/lexSql splits the posted SQL into the statements a run of it
// would have (Sql/Lex/ScriptStatements.hpp: as the connected database's own client splits it, the
// vacuous pieces left out), and answers each statement's text with its code-point offsets.
// Threads: the route keeps no state; it reads the connection slot once, without the lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Entity/Types/DbType.hpp"
#include "Http/ApiRouting.hpp"
#include "Sql/Lex/ScriptSplitter.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::client {

// The request body {"sql": text}; other members are ignored.
struct NewSql {
  std::string sql;
};

// One span of the posted text; offsets count code points, half-open.
struct ResultStatement {
  std::string sql;
  std::int64_t offsetStart = 0;
  std::int64_t offsetEnd = 0;

  friend bool operator==(const ResultStatement&, const ResultStatement&) = default;
};

// The statements and the part that did not lex, in the order they stand in the posted text.
// Their spans tile it but where vacuous pieces, a MySQL script's delimiter commands and custom
// delimiters lie, which belong to no statement.
struct ResultLex {
  std::vector<ResultStatement> statements;
  std::optional<ResultStatement> unrecognized;

  friend bool operator==(const ResultLex&, const ResultLex&) = default;
};

// Throws support::JsonDecodeError ("expected NewSql, encountered Array", "key \"sql\" not present",
// "failed to parse field sql: expected Text, encountered Number").
NewSql parseNewSql(const support::JsonIn& in);
// Requires: spans were split from text.
ResultLex toResultLex(const sql::StatementSpans& spans, std::string_view text);
support::Json resultStatementToJson(const ResultStatement& statement);
// {"statements": [...], "unrecognized": {...} or null}
support::Json resultLexToJson(const ResultLex& result);

// The 200 answer resultLexToJson(toResultLex(sql::scriptStatements(dialect, sql, start), sql))
// for the kind's dialect, streamed while the text is split: memory stays bounded by the text,
// however many tokens it holds.
http::Response lexAnswer(entity::DBType kind, std::string sql, const sql::SplitStart& start = {});
// The handler: 400 on a body that does not decode (checked first) or when no connection is open
// ("Must be connected to a database to lex queries."), else 200 with the ResultLex, split from
// what the open session says (its standard_conforming_strings) as a run created now would be.
http::Response lexSqlHandler(http::RequestContext& context);
// Adds POST lexSql (nothing may follow the segment) to the route table.
void addLexRoutes(http::RouteTable& table);

}  // namespace lumra::client

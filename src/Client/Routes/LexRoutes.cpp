#include "Client/Routes/LexRoutes.hpp"

#include <memory>
#include <string>
#include <utility>

#include "Client/Client.hpp"
#include "Run/CreateRun.hpp"
#include "Sql/Lex/ScriptStatements.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Utf8.hpp"

namespace lumra::client {

namespace {

// About this much of the answer goes out per chunk; a longer statement is split across chunks.
constexpr std::size_t kChunkBytes = 64u * 1024;

// Code points of valid UTF-8: every byte that is not a continuation byte starts one.
std::int64_t codePointCount(std::string_view text) noexcept {
  std::int64_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// The answer of resultLexToJson(toResultLex(scriptStatements(...), sql)), written as it is split:
// no token is kept, and at most about kChunkBytes of the answer are held at a time.
class LexAnswerSource final : public http::ChunkSource {
 public:
  LexAnswerSource(entity::DBType kind, std::string sql, const sql::SplitStart& start)
      : sql_(std::move(sql)), statements_(sql::scriptDialectFor(kind), sql_, start) {}

  std::optional<http::StreamElement> next() override {
    if (phase_ == Phase::Done) return std::nullopt;
    std::string out;
    if (phase_ == Phase::Begin) {
      out += R"({"statements":[)";
      phase_ = Phase::Statements;
    }
    while (out.size() < kChunkBytes && phase_ != Phase::Done) {
      if (pieceWritten_ < pieceEnd_) {
        writeSomeOfPiece(out);
      } else if (phase_ == Phase::Statements) {
        startNextPiece(out);
      } else {
        out += '}';
        phase_ = Phase::Done;
      }
    }
    return http::StreamElement(http::StreamChunk{std::move(out)});
  }

 private:
  enum class Phase { Begin, Statements, Unrecognized, Done };

  // Splits off the next statement and opens its object in out; or, at the end, closes the list
  // and opens the unrecognised part (or writes null for none).
  void startNextPiece(std::string& out) {
    std::size_t begin = 0;
    std::size_t end = 0;
    if (const std::optional<sql::StatementSpan> statement = statements_.next()) {
      if (wroteStatement_) out += ',';
      wroteStatement_ = true;
      begin = statement->begin;
      end = statement->end;
    } else {
      out += "],\"unrecognized\":";
      phase_ = Phase::Unrecognized;
      if (!statements_.fragment()) {
        out += "null";
        return;
      }
      begin = statements_.fragment()->begin;
      end = sql_.size();
    }
    out += R"({"sql":")";
    // Offsets count code points from the start of the posted text, across what lies between
    // statements (a vacuous piece, a delimiter command, a custom delimiter).
    offset_ += codePointCount(std::string_view(sql_).substr(counted_, begin - counted_));
    pieceStartOffset_ = offset_;
    offset_ += codePointCount(std::string_view(sql_).substr(begin, end - begin));
    counted_ = end;
    pieceWritten_ = begin;
    pieceEnd_ = end;
  }

  // Writes the piece's text, escaped, up to about kChunkBytes, then its offsets once all is out.
  void writeSomeOfPiece(std::string& out) {
    const std::size_t sliceEnd =
        support::utf8BoundaryFrom(sql_, std::min(pieceEnd_, pieceWritten_ + kChunkBytes));
    support::appendJsonStringContent(
        out, std::string_view(sql_).substr(pieceWritten_, sliceEnd - pieceWritten_));
    pieceWritten_ = sliceEnd;
    if (pieceWritten_ < pieceEnd_) return;
    out += R"(","offsetStart":)";
    out += std::to_string(pieceStartOffset_);
    out += R"(,"offsetEnd":)";
    out += std::to_string(offset_);
    out += '}';
  }

  const std::string sql_;
  sql::ScriptStatements statements_;  // views sql_
  Phase phase_ = Phase::Begin;
  bool wroteStatement_ = false;
  std::size_t pieceWritten_ = 0;  // the open piece's text is out up to here
  std::size_t pieceEnd_ = 0;
  std::int64_t pieceStartOffset_ = 0;
  std::size_t counted_ = 0;  // code points are counted up to here
  std::int64_t offset_ = 0;  // code points up to counted_
};

}  // namespace

http::Response lexAnswer(entity::DBType kind, std::string sql, const sql::SplitStart& start) {
  return http::streamResponse(
      http::kStatusOk, {},
      http::StreamingResponse{http::jsonHeaders(),
                              std::make_unique<LexAnswerSource>(kind, std::move(sql), start)});
}

NewSql parseNewSql(const support::JsonIn& in) {
  const support::JsonFields fields = support::JsonFields::plain(in, "NewSql");
  return NewSql{fields.field("sql", [](const support::JsonIn& value) { return value.text(); })};
}

ResultLex toResultLex(const sql::StatementSpans& spans, std::string_view text) {
  ResultLex out;
  std::size_t counted = 0;
  std::int64_t offset = 0;
  const auto span = [&](std::size_t begin, std::size_t end) {
    offset += codePointCount(text.substr(counted, begin - counted));
    const std::int64_t start = offset;
    offset += codePointCount(text.substr(begin, end - begin));
    counted = end;
    return ResultStatement{std::string(text.substr(begin, end - begin)), start, offset};
  };
  for (const sql::StatementSpan& statement : spans.statements) {
    out.statements.push_back(span(statement.begin, statement.end));
  }
  if (spans.fragment) out.unrecognized = span(spans.fragment->begin, text.size());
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
  const std::shared_ptr<const ClientConnection> current = context.client.connectionSlot().peek();
  if (!current) return http::badRequestResponse("Must be connected to a database to lex queries.");
  // Split as a run created now would be, from the session's standard_conforming_strings.
  return lexAnswer(current->ccConnectionInfo.ciType, std::move(body.get().sql),
                   run::splitStartOf(current->ccConnection.cRaw));
}

void addLexRoutes(http::RouteTable& table) {
  table.add("lexSql", http::route(http::Method::Post, http::segment("lexSql"),
                                  http::Handler(lexSqlHandler), http::kScriptBodyLimit));
}

}  // namespace lumra::client

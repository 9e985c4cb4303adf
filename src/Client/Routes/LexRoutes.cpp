#include "Client/Routes/LexRoutes.hpp"

#include <memory>
#include <string>
#include <utility>

#include "Client/Client.hpp"
#include "Sql/Lex/Lexer.hpp"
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

// The answer of resultLexToJson(toResultLex(lexSqlWith(lexer, sql))), written as it is lexed: no
// token is kept, and at most about kChunkBytes of the answer are held at a time.
class LexAnswerSource final : public http::ChunkSource {
 public:
  LexAnswerSource(const sql::StatementLexer& lexer, std::string sql)
      : lexer_(lexer), sql_(std::move(sql)) {}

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

  // Lexes the next statement, as lexSqlWith splits them, and opens its object in out; or, at the
  // end, closes the list and opens the unrecognised part (or writes null for none).
  void startNextPiece(std::string& out) {
    const std::size_t start = pos_;
    bool sawToken = false;
    bool endedBySemicolon = false;
    while (pos_ < sql_.size() && !endedBySemicolon) {
      const sql::TokenStepResult step = lexer_.step(sql_, pos_);
      if (!step.match.ok()) break;
      sawToken = true;
      pos_ = step.match.end();
      endedBySemicolon = step.token.category == sql::TokenCategory::TokSem;
    }
    const bool isStatement = endedBySemicolon || (pos_ >= sql_.size() && sawToken);
    if (!isStatement) {
      out += "],\"unrecognized\":";
      phase_ = Phase::Unrecognized;
      if (start >= sql_.size()) {
        out += "null";
        return;
      }
      pos_ = sql_.size();
    }
    if (isStatement && wroteStatement_) out += ',';
    wroteStatement_ = wroteStatement_ || isStatement;
    out += R"({"sql":")";
    pieceWritten_ = start;
    pieceEnd_ = pos_;
    pieceStartOffset_ = offset_;
    offset_ += codePointCount(std::string_view(sql_).substr(start, pos_ - start));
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

  const sql::StatementLexer& lexer_;
  const std::string sql_;
  Phase phase_ = Phase::Begin;
  std::size_t pos_ = 0;  // lexed up to here
  bool wroteStatement_ = false;
  std::size_t pieceWritten_ = 0;  // the open piece's text is out up to here
  std::size_t pieceEnd_ = 0;
  std::int64_t pieceStartOffset_ = 0;
  std::int64_t offset_ = 0;  // code points up to pos_
};

}  // namespace

http::Response lexAnswer(entity::DBType kind, std::string sql) {
  return http::streamResponse(
      http::kStatusOk, {},
      http::StreamingResponse{
          http::jsonHeaders(),
          std::make_unique<LexAnswerSource>(sql::statementLexerFor(kind), std::move(sql))});
}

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
  return lexAnswer(*kind, std::move(body.get().sql));
}

void addLexRoutes(http::RouteTable& table) {
  table.add("lexSql", http::route(http::Method::Post, http::segment("lexSql"),
                                  http::Handler(lexSqlHandler), http::kScriptBodyLimit));
}

}  // namespace lumra::client

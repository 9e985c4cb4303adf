#include "Client/Routes/ResultsBody.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Client/Routes/DatasetTypes.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::client {

namespace {

// What closes the "rows" array and the answer's object.
constexpr std::string_view kEnvelopeEnd = "]}";

// The answer's text up to and including the "[" that opens its rows: the writer's own text of
// the answer without rows, cut before its end, so both forms share one envelope.
std::string envelopeStart(const entity::Bid& id, const std::vector<entity::Column>& columns) {
  std::string text =
      support::writeJson(resultsResponseToJSON(id, columns, std::vector<cache::CacheRow>{}));
  text.resize(text.size() - kEnvelopeEnd.size());
  return text;
}

class ResultsBody final : public http::ChunkSource {
 public:
  ResultsBody(std::string start, std::vector<cache::CacheRow> firstRows,
              std::unique_ptr<cache::CacheRowStream> rest, ResultsBodyEvents events)
      : start_(std::move(start)),
        firstRows_(std::move(firstRows)),
        rest_(std::move(rest)),
        events_(std::move(events)) {}

  std::optional<http::StreamElement> next() override {
    if (!started_) {
      started_ = true;
      std::string text = std::move(start_);
      appendRows(text, firstRows_);
      firstRows_ = {};
      return http::StreamChunk{std::move(text)};
    }
    if (ended_) return std::nullopt;
    support::Outcome<std::optional<cache::CacheRowStream::Batch>> batch = rest_->next();
    if (batch.isFailure()) {
      rest_.reset();
      events_.onUnreadable();
      throw CacheException(batch.failure().message);
    }
    if (!batch.result()) {
      // The statement and the file are released before the last bytes go out.
      rest_.reset();
      ended_ = true;
      events_.onServed();
      return http::StreamChunk{std::string(kEnvelopeEnd)};
    }
    std::string text;
    appendRows(text, *batch.result());
    return http::StreamChunk{std::move(text)};
  }

 private:
  void appendRows(std::string& text, const std::vector<cache::CacheRow>& rows) {
    for (const cache::CacheRow& row : rows) {
      if (anyRow_) text.push_back(',');
      anyRow_ = true;
      // Written cell by cell, texts straight from the row: a tree of the row would copy a large
      // text once more before it is escaped into the chunk.
      text.push_back('[');
      for (std::size_t index = 0; index < row.size(); ++index) {
        if (index > 0) text.push_back(',');
        if (const auto* cellText = std::get_if<entity::TextF>(&row[index])) {
          support::appendJsonString(text, cellText->text);
        } else {
          support::appendJson(text, entity::cellValueToJSON(row[index]));
        }
      }
      text.push_back(']');
    }
  }

  std::string start_;
  std::vector<cache::CacheRow> firstRows_;
  std::unique_ptr<cache::CacheRowStream> rest_;
  ResultsBodyEvents events_;
  bool started_ = false;
  bool ended_ = false;
  bool anyRow_ = false;
};

}  // namespace

http::StreamingResponse resultsStreamingResponse(const entity::Bid& id,
                                                 const std::vector<entity::Column>& columns,
                                                 std::vector<cache::CacheRow> firstRows,
                                                 std::unique_ptr<cache::CacheRowStream> rest,
                                                 ResultsBodyEvents events) {
  return http::StreamingResponse{
      http::jsonHeaders(),
      std::make_unique<ResultsBody>(envelopeStart(id, columns), std::move(firstRows),
                                    std::move(rest), std::move(events))};
}

}  // namespace lumra::client

#include "Client/Routes/ResultsBody.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Client/Routes/DatasetTypes.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Utf8.hpp"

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

// About how much of the answer one chunk holds once a long text is under way: a text longer than
// this goes out over several chunks, so the answer never holds a long text's JSON whole beside
// the rows it is written from.
constexpr std::size_t kChunkBytes = 1024 * 1024;
// How much of a text is escaped at a time: its escapes (six bytes at most for one) pass a chunk's
// room by at most some six times this.
constexpr std::size_t kEscapeStep = 16 * 1024;

class ResultsBody final : public http::ChunkSource {
 public:
  ResultsBody(std::string start, std::vector<cache::CacheRow> firstRows,
              std::unique_ptr<cache::CacheRowStream> rest, ResultsBodyEvents events)
      : start_(std::move(start)),
        rows_(std::move(firstRows)),
        rest_(std::move(rest)),
        events_(std::move(events)) {}

  std::optional<http::StreamElement> next() override {
    if (!started_) {
      started_ = true;
      std::string text = std::move(start_);
      writeRows(text);
      return http::StreamChunk{std::move(text)};
    }
    if (ended_) return std::nullopt;
    std::string text;
    if (row_ == rows_.size()) {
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
      rows_ = std::move(*batch.result());
      row_ = 0;
    }
    writeRows(text);
    return http::StreamChunk{std::move(text)};
  }

 private:
  // Writes rows from where the last chunk stopped, until they are all written or text holds
  // kChunkBytes; a long text stops where the chunk is full and goes on in the next. Cell by cell,
  // texts straight from the row: a tree of the row would copy a large text once more before it is
  // escaped into the chunk.
  void writeRows(std::string& text) {
    while (row_ < rows_.size() && text.size() < kChunkBytes) {
      const cache::CacheRow& row = rows_[row_];
      if (!rowOpened_) {
        if (anyRow_) text.push_back(',');
        anyRow_ = true;
        rowOpened_ = true;
        text.push_back('[');
      }
      while (cell_ < row.size() && text.size() < kChunkBytes) {
        if (!writeCell(text, row[cell_])) return;
        ++cell_;
      }
      if (cell_ < row.size()) return;
      text.push_back(']');
      // A row written goes at once: nothing of a long text is kept past its chunk.
      rows_[row_] = {};
      ++row_;
      cell_ = 0;
      rowOpened_ = false;
    }
  }

  // Writes the cell, or of a text as much as the chunk has room for; false when the text goes on
  // in the next chunk.
  bool writeCell(std::string& text, const entity::Field& cell) {
    const auto* cellText = std::get_if<entity::TextF>(&cell);
    if (cellText == nullptr) {
      if (cell_ > 0) text.push_back(',');
      support::appendJson(text, entity::cellValueToJSON(cell));
      return true;
    }
    const std::string_view whole = cellText->text;
    if (textOffset_ == 0) {
      if (cell_ > 0) text.push_back(',');
      text.push_back('"');
    }
    // Escaped a step at a time, as escapes make it longer; at least one step a chunk, so that every
    // chunk moves the text on.
    do {
      const std::size_t end =
          support::utf8BoundaryFrom(whole, std::min(whole.size(), textOffset_ + kEscapeStep));
      support::appendJsonStringContent(text, whole.substr(textOffset_, end - textOffset_));
      textOffset_ = end;
    } while (textOffset_ < whole.size() && text.size() < kChunkBytes);
    if (textOffset_ < whole.size()) return false;
    textOffset_ = 0;
    text.push_back('"');
    return true;
  }

  std::string start_;
  std::vector<cache::CacheRow> rows_;  // the rows being written: the first ones, then a batch's
  std::size_t row_ = 0;                // the row of rows_ being written
  std::size_t cell_ = 0;               // its cell
  std::size_t textOffset_ = 0;         // of a text cell cut at a chunk's end, where it goes on
  bool rowOpened_ = false;             // its "[" is written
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

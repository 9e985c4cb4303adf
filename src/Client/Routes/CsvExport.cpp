#include "Client/Routes/CsvExport.hpp"

#include <optional>
#include <span>
#include <string>
#include <utility>

#include "Client/Routes/DatasetTypes.hpp"
#include "Client/Routes/DelimitedText.hpp"

namespace lumra::client {

namespace {

// About how much one chunk holds: a line that passes it (a long text) goes out over several
// chunks, read where it lies in the cache, so the answer never holds a long text's line whole.
constexpr std::size_t kChunkBytes = 1024 * 1024;

// One chunk per batch of the cache's stream, or per kChunkBytes of it: a handful of lines per
// write keeps the socket busy without holding more than one batch.
class CsvBody final : public http::ChunkSource {
 public:
  // Reads the first element, the header line and the first batch, before the answer's status is
  // chosen: a result that cannot be opened or read at all (its file gone, no descriptor left, a
  // disk without room for what opening it needs) fails the request where its handler can answer
  // for it, instead of cutting a 200 answer after its header line.
  CsvBody(std::vector<entity::Column> columns, std::unique_ptr<cache::CacheRowReader> rows)
      : columns_(std::move(columns)), rows_(std::move(rows)) {
    std::string lines;
    appendHeaderLine(lines, Delimiter::Comma, columns_);
    first_ = readBatch(std::move(lines));
  }

  std::optional<http::StreamElement> next() override {
    if (first_) return std::exchange(first_, std::nullopt);
    if (ended_) return std::nullopt;
    return readBatch({});
  }

 private:
  // The lines after those given: the rest of a line cut at the last chunk's end, then those of
  // the next batch, up to kChunkBytes; a flush once the rows have ended.
  http::StreamElement readBatch(std::string lines) {
    if (!unfinished_.empty()) {
      // Its cells stay where the reader left them.
      if (!appendDelimitedLinePart(lines, Delimiter::Comma, unfinished_, at_, kChunkBytes)) {
        return http::StreamChunk{std::move(lines)};
      }
      unfinished_ = {};
      if (lines.size() >= kChunkBytes) return http::StreamChunk{std::move(lines)};
    }
    const support::Outcome<bool> more =
        rows_->visitBatch([this, &lines](std::span<const cache::CellView> cells) {
          at_ = {};
          if (!appendDelimitedLinePart(lines, Delimiter::Comma, cells, at_, kChunkBytes)) {
            unfinished_ = cells;
            return false;
          }
          return lines.size() < kChunkBytes;
        });
    if (more.isFailure()) throw CacheException(more.failure().message);
    if (!more.result()) {
      ended_ = true;
      if (lines.empty()) return http::StreamFlush{};
    }
    return http::StreamChunk{std::move(lines)};
  }

  std::vector<entity::Column> columns_;
  std::unique_ptr<cache::CacheRowReader> rows_;
  std::optional<http::StreamElement> first_;
  bool ended_ = false;
  // A line cut at a chunk's end, its cells as the reader holds them until its next batch, and
  // where it goes on.
  std::span<const cache::CellView> unfinished_;
  LinePosition at_;
};

}  // namespace

http::StreamingResponse csvStreamingResponse(std::vector<entity::Column> columns,
                                             std::unique_ptr<cache::CacheRowReader> rows) {
  return http::StreamingResponse{{{"Content-Type", "text/csv"}},
                                 std::make_unique<CsvBody>(std::move(columns), std::move(rows))};
}

std::string contentDispositionValue(std::string_view name) {
  std::string value = "attachment; filename=\"";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) continue;
    if (c == '"' || c == '\\') value.push_back('\\');
    value.push_back(c);
  }
  value += ".csv\"";
  return value;
}

}  // namespace lumra::client

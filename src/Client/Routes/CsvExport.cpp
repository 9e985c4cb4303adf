#include "Client/Routes/CsvExport.hpp"

#include <optional>
#include <span>
#include <string>
#include <utility>

#include "Client/Routes/DatasetTypes.hpp"
#include "Client/Routes/DelimitedText.hpp"

namespace lumra::client {

namespace {

// One chunk per batch of the cache's stream: a handful of lines per write keeps the socket busy
// without holding more than one batch.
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
  // The lines of the next batch after those given, or a flush once the rows have ended.
  http::StreamElement readBatch(std::string lines) {
    const support::Outcome<bool> more =
        rows_->visitBatch([&lines](std::span<const cache::CellView> cells) {
          appendDelimitedLine(lines, Delimiter::Comma, cells);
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

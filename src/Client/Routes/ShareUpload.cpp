/*
 * Turns a stream of cached rows into the body of one PUT request, pulled row by row.
 * withColumnsChecked is meant to run first, on the requesting thread, and its result becomes the
 * rows of uploadSharedRows, which wraps them in EncodedRows and lets the HTTP client draw from it.
 * A failure while rows are read travels as an exception out of the body source, through the send,
 * to the one handler that logs it.
 */
#include "Client/Routes/ShareUpload.hpp"

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "Cache/BinaryRow.hpp"
#include "Client/Routes/DatasetTypes.hpp"

namespace lumra::client {

namespace {

// The token is put into a header line as it stands, where a CR or LF would end the line early.
// Without the cast, a byte such as 0xE9 would be negative where char is signed, and be taken for a
// control character.
bool holdsControlCharacter(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

// The encoded rows one at a time, as the request body pulls them.
class EncodedRows {
 public:
  explicit EncodedRows(std::unique_ptr<cache::CacheRowStream> rows)
      : encoded_(cache::encodeRowStream(std::move(rows))) {}

  std::optional<std::string> next() {
    // A loop, not an if: an empty batch leaves index_ equal to the size again, so the next one is
    // pulled. After a batch of 3, the fourth call lands here.
    while (index_ == batch_.size()) {
      support::Outcome<std::optional<std::vector<std::string>>> step = encoded_->next();
      // Returning nullopt here would end the body normally and pass a cut-off upload for a whole
      // one.
      if (step.isFailure()) throw CacheException(step.failure().message);
      if (!step.result()) return std::nullopt;
      batch_ = std::move(*step.result());
      index_ = 0;
    }
    return std::move(batch_[index_++]);
  }

 private:
  std::unique_ptr<support::Stream<std::string>> encoded_;
  std::vector<std::string> batch_;
  std::size_t index_ = 0;
};

void logUploadFailure(const logging::LogFn& log, const entity::Bid& id, std::string error) {
  log(logging::RawLogEvent{
      support::JsonObject{{"message", std::string(kUploadFailedText)},
                          {"payload", support::JsonObject{{"datasetId", entity::bidToJSON(id)},
                                                          {"error", std::move(error)}}}},
      support::utcNow(),
      std::string(logging::logEventTypeName(logging::LogEventType::ErrorEventType)),
      logging::Level::ERROR});
}

}  // namespace

std::unique_ptr<cache::CacheRowStream> withColumnsChecked(
    std::unique_ptr<cache::CacheRowStream> rows) {
  using Batch = std::optional<cache::CacheRowStream::Batch>;
  // Shared by the pull and close closures below, so the source lives as long as either does.
  std::shared_ptr<cache::CacheRowStream> source(std::move(rows));
  std::optional<support::Outcome<Batch>> first;
  std::exception_ptr thrown;
  try {
    first = source->next();
  } catch (const cache::SchemaMismatchError&) {
    throw;
  } catch (...) {
    thrown = std::current_exception();
  }
  return support::makeStream<cache::CacheRow>(
      [source, first = std::move(first), thrown]() mutable -> support::Outcome<Batch> {
        // The exchange clears the exception, so it is raised by the first pull only; later pulls
        // go on to the source.
        if (thrown) std::rethrow_exception(std::exchange(thrown, nullptr));
        // The outer optional tells whether the first read is still to be handed out. An end of
        // stream or a failure value is held in it as well, and is yielded once like a batch.
        if (first) return *std::exchange(first, std::nullopt);
        return source->next();
      },
      [source] { return source->close(); });
}

std::string sharedDataUrl(const std::string& serverUrl, const entity::Bid& id) {
  return serverUrl + "/api/shared-data/" + entity::bidToPathPiece(id) + "/data";
}

void uploadSharedRows(SharedRowsUpload upload, const std::string& serverUrl,
                      const http::HttpClient& http, const logging::LogFn& log,
                      std::chrono::milliseconds stallTimeout, std::stop_token stop) {
  try {
    if (holdsControlCharacter(upload.sessionToken)) {
      throw http::HttpError("the session token holds control characters");
    }
    // EncodedRows holds a unique_ptr and cannot be copied; through the shared pointer, copies of
    // the body closure advance one common position.
    auto rows = std::make_shared<EncodedRows>(std::move(upload.rows));
    http::HttpRequest request;
    request.method = "PUT";
    request.url = sharedDataUrl(serverUrl, upload.id);
    request.headers = {{"Accept", "application/json"},
                       {"Cookie", "session=" + upload.sessionToken}};
    request.bodySource = [rows] { return rows->next(); };
    // An upload may take long; only a stalled one is given up.
    request.totalTimeout = std::chrono::milliseconds(0);
    request.stallTimeout = stallTimeout;
    http.send(request, stop);
  } catch (const std::exception& e) {
    try {
      // Only upload.rows has been moved from, so the id is still intact.
      logUploadFailure(log, upload.id, e.what());
    } catch (...) {
      // The log is the only place the failure can go; a log that refuses it loses it.
    }
  }
}

}  // namespace lumra::client

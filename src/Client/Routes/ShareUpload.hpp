#pragma once
// The upload of a cached result to the remote service as shared data: one PUT of the rows in
// their binary row form, streamed with chunked transfer encoding while the rows are read, with
// the user's session cookie. Its outcome is only logged: a failure is one ERROR "error" event
// "failed dataset data upload" with the dataset id and the failure's text (never the cookie);
// success writes nothing. Nothing is retried.
// Threads: runs on a thread of its own; it owns its row stream and shares only the HTTP client
// and the log function, which both take concurrent calls.
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

#include "Cache/ResultSource.hpp"
#include "Entity/Types/Bid.hpp"
#include "Http/HttpClient.hpp"
#include "Logging/LogEvent.hpp"

namespace lumra::client {

inline constexpr std::string_view kUploadFailedText = "failed dataset data upload";

struct SharedRowsUpload {
  entity::Bid id;
  std::string sessionToken;
  std::unique_ptr<cache::CacheRowStream> rows;  // never null
};

// The rows of a share with their first batch read at once, on the calling thread: columns that
// do not fit the stored result throw cache::SchemaMismatchError here, so that the request is
// answered 400 before the upload starts, as the routes that read rows themselves answer, rather
// than logged after its 204. The stream yields that batch, then the rest; whatever else the first
// read gave (a failure value, another exception) comes at its first pull, where the upload
// reports it. Requires: rows is not null.
std::unique_ptr<cache::CacheRowStream> withColumnsChecked(
    std::unique_ptr<cache::CacheRowStream> rows);

// serverUrl + "/api/shared-data/" + id + "/data", the id as a URL path piece.
std::string sharedDataUrl(const std::string& serverUrl, const entity::Bid& id);

// Sends the rows and reads the answer (a status outside 200 to 299 is a failure). A URL that is
// not http(s), a token holding control characters, a transport failure, a stall longer than
// stallTimeout, a row that cannot be read (the upload is aborted, never completed) and a stop
// request all end in the failure event. Never throws.
void uploadSharedRows(SharedRowsUpload upload, const std::string& serverUrl,
                      const http::HttpClient& http, const logging::LogFn& log,
                      std::chrono::milliseconds stallTimeout, std::stop_token stop = {});

}  // namespace lumra::client

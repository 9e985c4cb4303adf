#pragma once
// The answer of a page of cached rows: the ResultsResponse JSON ({"id", "schema", "rows"}),
// streamed while the rows are read, one chunk per batch of the cache's stream, so no page is ever
// held whole. The bytes are those resultsResponseToJSON writes for the same rows.
//
// The caller pulls the first batch itself, before the status is chosen: a page that cannot be
// read from its start is answered with a status of its own. A failure the stream reports after
// that can no longer change the status: the body calls onUnreadable, then throws CacheException,
// which aborts the answer (no final chunk, so the cut-off page never looks complete).
// Threads: the body is pulled by the one thread that writes the answer; the callbacks run there.
#include <functional>
#include <memory>
#include <vector>

#include "Cache/ResultSource.hpp"
#include "Entity/Types/Bid.hpp"
#include "Entity/Types/Column.hpp"
#include "Http/ApiResponse.hpp"

namespace lumra::client {

struct ResultsBodyEvents {
  // Once, after the last row has been read and before the body's end is sent.
  std::function<void()> onServed;
  // Once, when the stream reports a failure after the body has begun.
  std::function<void()> onUnreadable;
};

// Content-Type application/json and the streamed body: firstRows, then what rest yields.
// Requires: columns is not empty; rest is not null (an exhausted stream is fine); both callbacks
// are set.
http::StreamingResponse resultsStreamingResponse(const entity::Bid& id,
                                                 const std::vector<entity::Column>& columns,
                                                 std::vector<cache::CacheRow> firstRows,
                                                 std::unique_ptr<cache::CacheRowStream> rest,
                                                 ResultsBodyEvents events);

}  // namespace lumra::client

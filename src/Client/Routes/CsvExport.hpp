#pragma once
// The body of a CSV export: the header line of the column names, then the rows of a cached
// result as they are read, streamed and never held whole. A row the cache cannot read throws
// CacheException from the body, which aborts the answer (no final chunk); the body's first element
// (the header line and the first batch) is read when the body is made, so a result that cannot be
// read at all fails in its request's handler, before any of the answer is sent.
// Threads: the body is pulled by the one thread that writes the answer.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Cache/ResultSource.hpp"
#include "Entity/Types/Column.hpp"
#include "Http/ApiResponse.hpp"

namespace lumra::client {

// Content-Type text/csv (no charset) and the streamed body, its lines written from the rows'
// cells in place. Throws what the first batch's read throws, and CacheException for a first batch
// that does not read. Requires: columns is not empty and rows is not null.
http::StreamingResponse csvStreamingResponse(std::vector<entity::Column> columns,
                                             std::unique_ptr<cache::CacheRowReader> rows);

// attachment; filename="<name>.csv" with control characters (below 32, and 127) dropped from the
// name and '"' and '\' escaped, so no name can end the value or start another header.
std::string contentDispositionValue(std::string_view name);

}  // namespace lumra::client

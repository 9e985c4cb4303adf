#pragma once
// The "dataset" resource: the results of query runs as the front end reads them.
//   GET dataset                the ids of the results that can be read, of runs in memory or in
//                              the cache
//   GET dataset/{id}           the dataset record a run in memory holds
//   GET dataset/{id}/data      one page of the cached rows, sorted and windowed by the query,
//                              streamed while it is read
//   GET dataset/{id}/data/head the first rows (those a run still holds, else the first 1000)
//   GET dataset/{id}/export    the cached rows as a CSV download, streamed
//   GET dataset/{id}/copy      the first 100,000 cached rows as tab-separated text on the clipboard
//   GET dataset/{id}/stats     the stored column statistics, reduced for drawing
//   POST dataset/{id}/share    starts the upload of the cached rows to the remote service
// An id that is not a Bid, another method or a further segment leaves the routes unmatched.
// Threads: handlers run on the server's request threads; each reads the runs in one step of the
// run registry and writes nothing but log events, the clipboard and (share) an upload thread in
// the client's upload set.
#include <optional>

#include "Entity/Model/EntityRecords.hpp"
#include "Entity/Types/Bid.hpp"
#include "Http/ApiRouting.hpp"

namespace lumra::client {

class Client;

// Rows of a page a head request reads from the cache when no run holds its first rows.
inline constexpr std::int64_t kHeadRows = 1000;
// Rows a copy puts on the clipboard at most.
inline constexpr std::int64_t kCopyRowLimit = 100'000;
inline constexpr std::string_view kCouldNotDecodeText = "Could not decode result";
inline constexpr std::string_view kResultsNotReadText = "Results could not be read";

// The dataset record of that id among the runs in memory (one consistent snapshot of them); a
// successful one whose result the cache has removed reads as an error with
// run::kResultRemovedText, which every route of the result answers 404 with.
std::optional<entity::Dataset> findRunDataset(Client& client, const entity::Bid& id);

void addDatasetRoutes(http::RouteTable& table);

}  // namespace lumra::client

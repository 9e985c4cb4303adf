#pragma once
// The "chartdata" resource. POST chartdata checks the chart request, makes sure the result's
// rows and statistics can be read, claims the dataset's chart job and starts it on a thread of
// the client's chart jobs, and answers the running state at once. GET chartdata/{id} answers the
// running state while the dataset's job runs, otherwise the chart data stored in the result's
// pivot.json (404 without one).
//
// The job stores its answer (complete or failed) as pivot.json and only then leaves the running
// table, so a GET that no longer sees it running reads the new answer. A job that throws, or
// whose answer cannot be written, is logged as an ERROR "error" event and still leaves the table
// (a thrown computation is stored as the failed state). An answer that cannot be written (a full
// disk) is kept in memory instead and answered in place of pivot.json, until a later job's answer
// replaces it or the result is removed.
// Threads: handlers run on the server's request threads; jobs on the client's chart-job threads.
#include <string_view>

#include "Http/ApiRouting.hpp"

namespace lumra::client {

inline constexpr std::string_view kInvalidChartConfigText = "Invalid chart config found";
inline constexpr std::string_view kConcurrentChartsText =
    "Concurrent charts over a dataset are not allowed";
inline constexpr std::string_view kChartJobFailureText = "Unexpected exception in chart job";

// Adds POST chartdata and GET chartdata/{id}; an id that is not a Bid leaves the route unmatched.
// Answers of POST, in the order checked: 400 "error decoding JSON body: ..." (no JSON), 400
// "Unable to parse request body: Error in " + the failure's path + ": " + the reader's message,
// 400 "Invalid chart config found" (no
// first dimension), 400 "Unable to parse request body: the index ... of chart.config.<member>
// names no column: ..." (an index outside a non-empty schema), 404 "not found" (for a result that
// is there, with an ERROR event "rows could not be read" or "stats could not be read"; for one
// that is not, none), 400 "The schema does not fit the result:
// ..." (columns of another number or kinds than the statistics hold, as the row routes refuse
// them), 409 "Concurrent charts over a dataset are not allowed", 200 with the running state.
void addChartDataRoutes(http::RouteTable& table);

}  // namespace lumra::client

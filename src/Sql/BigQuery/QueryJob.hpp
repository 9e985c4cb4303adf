#pragma once
// A statement run as a BigQuery query job: jobs.query, polls with jobs.getQueryResults until the
// job is complete, then the first page from memory and the later ones through a ResultFetch.
//
// Threads: the returned start's result runs the job loop on the caller's thread. Its cancel may
// run on any thread at any time: during the loop it aborts the poll in flight, ends the polling
// and sends jobs.cancel once the job is known (once per query; a jobs.query in flight is let
// finish, since only its answer names the job); after the loop it cancels the fetch, and after a
// loop that failed it does nothing.
// Failures: an error answer to jobs.query is logged as BQRequestError and a BigQueryError as
// itself, each giving a failure value with the user's message; anything else (transport, token,
// an unreadable answer) propagates. A cancel that came before jobs.query sends nothing; one that
// came during the loop gives a result without columns or rows as well. The end says which
// (Unsent::Canceled, or outcomeUnknown: the service may complete a job it was asked to cancel),
// and that a job that completed ran to its end.
#include <string>

#include "Sql/BigQuery/LoggedRequest.hpp"
#include "Sql/Core/RowStream.hpp"

namespace lumra::sql::bigquery {

QueryStart bigQueryQuery(const BigQueryContext& context, const std::string& sql);

}  // namespace lumra::sql::bigquery

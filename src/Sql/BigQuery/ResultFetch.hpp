#pragma once
// The pages of a completed query job after its first one: a worker thread fetches them into a
// PageChannel, and a row stream hands out the first page and then the channel's pages.
//
// The worker always closes the channel when it ends, whatever ends it: the last page, a
// BigQueryError (written as the last item), a stop, or any other exception (kept as its outcome).
// A stop (the stream closed early, cancel, or the fetch destroyed) aborts the request in flight
// and wakes a blocked write, so no thread stays blocked or downloads pages nobody reads.
// Threads: read() and awaitOutcome() on the consumer's thread; stop() and cancel() from any
// thread. The destructor stops and joins the worker; it must not run on the worker.
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Sql/BigQuery/BqTypes.hpp"
#include "Sql/BigQuery/JobCalls.hpp"
#include "Sql/BigQuery/LoggedRequest.hpp"
#include "Sql/BigQuery/PageChannel.hpp"
#include "Sql/Core/RowStream.hpp"

namespace lumra::sql::bigquery {

class ResultFetch {
 public:
  // Starts the worker; without nextPageToken it makes no request and closes the channel.
  ResultFetch(BigQueryContext context, JobRef job, std::vector<BqColumn> columns,
              std::optional<std::string> nextPageToken);
  ResultFetch(const ResultFetch&) = delete;
  ResultFetch& operator=(const ResultFetch&) = delete;
  ~ResultFetch();

  // The next page or error; nullopt once the channel is closed and empty.
  std::optional<PageItem> read() { return channel_->read(); }
  // Waits for the worker to end; the exception it ended with, or null.
  std::exception_ptr awaitOutcome() const;
  // Asks the worker to stop and closes the channel; returns at once.
  void stop();
  // stop(), waits for the worker to end, then sends jobs.cancel (logged). A failure of that
  // request propagates. Each call sends its own jobs.cancel.
  void cancel();

 private:
  BigQueryContext context_;
  JobRef job_;
  std::shared_ptr<PageChannel> channel_;
  std::shared_future<void> outcome_;
  std::jthread worker_;
};

// The stream of a completed job: firstRows, then the fetch's pages. A BigQueryError item ends it
// with the error's message; a worker exception is logged as BQUncaughtException and rethrown.
// Closing or destroying the stream early stops the fetch.
std::unique_ptr<RowStream> bigQueryRowStream(logging::LogFn log, std::vector<Row> firstRows,
                                             std::shared_ptr<ResultFetch> fetch);

}  // namespace lumra::sql::bigquery

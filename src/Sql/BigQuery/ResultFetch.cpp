#include "Sql/BigQuery/ResultFetch.hpp"

#include <set>
#include <stop_token>

#include "Sql/BigQuery/BqError.hpp"
#include "Sql/BigQuery/BqEvents.hpp"
#include "Sql/BigQuery/CellDecode.hpp"

namespace lumra::sql::bigquery {

namespace {

// The worker's pipeline: page requests in order, each page written before the next is asked for.
void fetchPages(const BigQueryContext& context, const JobRef& job,
                const std::vector<BqColumn>& columns, std::optional<std::string> token,
                PageChannel& channel, std::stop_token stop) {
  std::set<std::string> seen;
  while (token && !stop.stop_requested()) {
    // An empty or repeated token would page forever, re-sending rows already delivered.
    if (token->empty() || !seen.insert(*token).second) {
      throwMalformedResponse("empty or repeated page token in BigQuery response");
    }
    const support::Json answer = withServiceErrorAsQueryError([&] {
      return sendLoggedRequest(
          context, getQueryResultsCall(context.projectId, job, token, kLaterPageRows), stop);
    });
    if (!jobCompleteIn(answer)) {
      throwMalformedResponse(
          "Unexpected: BigQuery Job went back computing state after streaming had started");
    }
    (void)schemaOf(answer);
    std::vector<Row> rows = decodeRows(columns, memberOf(answer, "rows"));
    logging::emitLogEvent(context.log,
                          BQReceivedRows{job.jobId, static_cast<std::int64_t>(rows.size())});
    token = pageTokenOf(answer);
    if (!channel.write(std::move(rows))) return;
  }
}

void runWorker(const BigQueryContext& context, const JobRef& job,
               const std::vector<BqColumn>& columns, std::optional<std::string> token,
               PageChannel& channel, std::stop_token stop) {
  // A stop wakes a write blocked on the full channel.
  std::stop_callback closeOnStop(stop, [&channel] { channel.close(); });
  try {
    fetchPages(context, job, columns, std::move(token), channel, stop);
  } catch (const BigQueryError& e) {
    channel.write(e.error());
  } catch (const HttpAborted&) {
    if (!stop.stop_requested()) throw;
  }
}

}  // namespace

ResultFetch::ResultFetch(BigQueryContext context, JobRef job, std::vector<BqColumn> columns,
                         std::optional<std::string> nextPageToken)
    : context_(std::move(context)),
      job_(std::move(job)),
      channel_(std::make_shared<PageChannel>()) {
  std::promise<void> done;
  outcome_ = done.get_future().share();
  // The worker holds copies and the channel, never this object, so it may end after it.
  worker_ = std::jthread([context = context_, job = job_, columns = std::move(columns),
                          token = std::move(nextPageToken), channel = channel_,
                          done = std::move(done)](std::stop_token stop) mutable {
    try {
      runWorker(context, job, columns, std::move(token), *channel, stop);
      channel->close();
      done.set_value();
    } catch (...) {
      channel->close();
      done.set_exception(std::current_exception());
    }
  });
}

ResultFetch::~ResultFetch() { stop(); }

std::exception_ptr ResultFetch::awaitOutcome() const {
  std::shared_future<void> outcome = outcome_;
  try {
    outcome.get();
    return nullptr;
  } catch (...) {
    return std::current_exception();
  }
}

void ResultFetch::stop() {
  worker_.request_stop();
  channel_->close();
}

void ResultFetch::cancel() {
  stop();
  std::shared_future<void> outcome = outcome_;
  outcome.wait();
  (void)sendLoggedRequest(context_, jobsCancelCall(context_.projectId, job_));
}

std::unique_ptr<RowStream> bigQueryRowStream(logging::LogFn log, std::vector<Row> firstRows,
                                             std::shared_ptr<ResultFetch> fetch) {
  struct State {
    std::optional<std::vector<Row>> firstRows;
    bool ended = false;
  };
  auto state = std::make_shared<State>();
  state->firstRows = std::move(firstRows);
  return makeStream<Row>(
      [state, fetch, log]() -> Outcome<std::optional<RowBatch>> {
        if (state->firstRows) {
          RowBatch batch = std::move(*state->firstRows);
          state->firstRows.reset();
          return std::optional<RowBatch>(std::move(batch));
        }
        if (state->ended) return std::optional<RowBatch>{};
        std::optional<PageItem> item = fetch->read();
        if (item) {
          if (auto* error = std::get_if<BQError>(&*item)) {
            state->ended = true;
            return Failure{bqErrorMessage(*error)};
          }
          return std::optional<RowBatch>(std::move(std::get<std::vector<Row>>(*item)));
        }
        state->ended = true;
        if (std::exception_ptr failure = fetch->awaitOutcome()) {
          std::string text = "unknown exception";
          try {
            std::rethrow_exception(failure);
          } catch (const std::exception& e) {
            text = e.what();
          } catch (...) {
          }
          logging::emitLogEvent(log, BQUncaughtException{text});
          std::rethrow_exception(failure);
        }
        return std::optional<RowBatch>{};
      },
      [fetch]() -> Outcome<Unit> {
        fetch->stop();
        return Unit{};
      });
}

}  // namespace lumra::sql::bigquery

#include "Sql/BigQuery/QueryJob.hpp"

#include <memory>
#include <mutex>
#include <stop_token>

#include "Sql/BigQuery/BqEvents.hpp"
#include "Sql/BigQuery/CellDecode.hpp"
#include "Sql/BigQuery/JobCalls.hpp"
#include "Sql/BigQuery/ResultFetch.hpp"

namespace lumra::sql::bigquery {

namespace {

// A query that returns nothing, for a cancelled one: no columns, no rows.
QueryResult noResult() {
  return QueryResult{{}, makeStream<Row>([]() -> Outcome<std::optional<RowBatch>> {
                       return std::optional<RowBatch>{};
                     })};
}

// A query's end before its job completes: a query job opens no transaction that outlives it.
StatementEnd endOfAJob() {
  StatementEnd end;
  end.transaction = TransactionState::Idle;
  return end;
}

// One query's shared state between the thread that runs its job loop and the one that cancels.
class QueryRun {
 public:
  QueryRun(BigQueryContext context, std::string sql)
      : context_(std::move(context)), sql_(std::move(sql)) {}

  Outcome<QueryResult> result() {
    try {
      Outcome<QueryResult> outcome = runGuarded();
      if (outcome.isFailure()) markFinished();
      return outcome;
    } catch (...) {
      markFinished();
      throw;
    }
  }

  // What the service did with the query: a job that completed ran to its end (its rows are read
  // afterwards); one that a cancel stopped before it was sent never ran; one cancelled while it
  // ran may still complete, since the service takes a cancel as a request.
  StatementEnd end() {
    std::lock_guard<std::mutex> lock(mutex_);
    return end_;
  }

  void cancel() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (fetch_) {
      std::shared_ptr<ResultFetch> fetch = fetch_;
      lock.unlock();
      fetch->cancel();
      return;
    }
    // A query that failed has nothing left to cancel, on our side or the service's.
    if (finished_) return;
    stop_.request_stop();
    std::optional<JobRef> job = takeUnsentCancel();
    lock.unlock();
    if (job) sendCancel(*job);
  }

 private:
  Outcome<QueryResult> runGuarded() {
    try {
      return runJob();
    } catch (const ServiceError& e) {
      BQUserError error = BQRequestError{serviceErrorMessage(e)};
      logging::emitLogEvent(context_.log, BQUserErrorEv{error});
      return Failure{innerMessage(error)};
    } catch (const BigQueryError& e) {
      logBigQueryError(context_.log, e.error());
      return Failure{bqErrorMessage(e.error())};
    } catch (const HttpAborted&) {
      if (!stop_.stop_requested()) throw;
      return cancelledWhileRunning();
    }
  }

  // The query a cancel stopped while its job may still run.
  QueryResult cancelledWhileRunning() {
    std::lock_guard<std::mutex> lock(mutex_);
    end_.outcomeUnknown = true;
    return noResult();
  }

  void markFinished() {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }

  Outcome<QueryResult> runJob() {
    const std::stop_token stop = stop_.get_token();
    if (stop.stop_requested()) {
      std::lock_guard<std::mutex> lock(mutex_);
      end_.unsent = Unsent::Canceled;
      return noResult();
    }
    // Not aborted by a cancel: only its answer names the job, which the cancel must reach.
    support::Json answer = sendLoggedRequest(context_, jobsQueryCall(context_.projectId, sql_));
    const JobRef job = jobReferenceOf(answer);
    noteJob(job);
    if (!jobCompleteIn(answer)) {
      logging::emitLogEvent(context_.log, BQPollingForSlowQueryEv{job.jobId, sql_});
      std::optional<std::string> token = pageTokenOf(answer);
      do {
        if (stop.stop_requested()) return cancelledWhileRunning();
        answer = withServiceErrorAsQueryError([&] {
          return sendLoggedRequest(
              context_, getQueryResultsCall(context_.projectId, job, token, kFirstPageRows), stop);
        });
        token = pageTokenOf(answer);
      } while (!jobCompleteIn(answer));
    }
    const std::vector<BqColumn> columns = bqSchemaColumns(schemaOf(answer));
    std::vector<Row> rows = decodeRows(columns, memberOf(answer, "rows"));
    logging::emitLogEvent(context_.log,
                          BQReceivedRows{job.jobId, static_cast<std::int64_t>(rows.size())});

    std::lock_guard<std::mutex> lock(mutex_);
    // The job completed: what it did stands, whatever becomes of its rows.
    end_.ranToEnd = true;
    // A cancel that came during the loop has already sent jobs.cancel, too late.
    fetch_ = std::make_shared<ResultFetch>(context_, job, columns, pageTokenOf(answer));
    return QueryResult{bqQueryHeader(columns),
                       bigQueryRowStream(context_.log, std::move(rows), fetch_)};
  }

  // Records the job for cancel; a cancel that came before the job was known is sent now.
  void noteJob(const JobRef& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = job;
    if (!stop_.stop_requested()) return;
    std::optional<JobRef> unsent = takeUnsentCancel();
    lock.unlock();
    if (unsent) sendCancel(*unsent);
  }

  // Requires: mutex_ held.
  std::optional<JobRef> takeUnsentCancel() {
    if (!job_ || cancelSent_) return std::nullopt;
    cancelSent_ = true;
    return job_;
  }

  void sendCancel(const JobRef& job) {
    (void)sendLoggedRequest(context_, jobsCancelCall(context_.projectId, job));
  }

  const BigQueryContext context_;
  const std::string sql_;
  std::stop_source stop_;

  std::mutex mutex_;
  // Guarded by mutex_:
  std::optional<JobRef> job_;
  bool cancelSent_ = false;
  bool finished_ = false;  // the job loop ended without a result
  std::shared_ptr<ResultFetch> fetch_;
  StatementEnd end_ = endOfAJob();
};

}  // namespace

QueryStart bigQueryQuery(const BigQueryContext& context, const std::string& sql) {
  auto run = std::make_shared<QueryRun>(context, sql);
  return QueryStart{[run] { run->cancel(); },
                    [run](ResourceScope&) -> Outcome<QueryResult> { return run->result(); },
                    [run] { return run->end(); }};
}

}  // namespace lumra::sql::bigquery

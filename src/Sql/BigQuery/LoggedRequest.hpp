#pragma once
// The context every operation of one BigQuery connection shares, the logged sending of its
// requests, and the user message of the service's error answers.
// Threads: the context is immutable and used from every thread of the connection at once.
#include <memory>
#include <stop_token>
#include <string>

#include "Logging/LogEvent.hpp"
#include "Sql/BigQuery/ApiClient.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::sql::bigquery {

struct BigQueryContext {
  logging::LogFn log;
  std::string projectId;
  std::shared_ptr<const ApiClient> api;
};

// The hook the REST client reports its lines through: one BQRestClientEv per line, the bytes
// decoded as UTF-8 with U+FFFD for each malformed sequence.
RestClientLogger apiClientLogger(logging::LogFn log);

// Draws a fresh request id, logs BQRequestEv, sends the call, logs BQResponseReceivedEv and
// returns the answer. A failed send propagates unchanged and leaves the request event alone.
support::Json sendLoggedRequest(const BigQueryContext& context, const ApiCall& call,
                                std::stop_token stop = {});

// The trimmed error.errors[0].message of the answer's body, or "Unspecified Error" when the body
// is absent, not JSON or lacks that string.
std::string serviceErrorMessage(const ServiceError& error);
std::string errorBodyMessage(const support::Json& body);

// Runs send and turns a ServiceError into BigQueryError of BQQueryError with its message; every
// other failure passes unchanged.
template <class Send>
auto withServiceErrorAsQueryError(Send&& send) -> decltype(send()) {
  try {
    return send();
  } catch (const ServiceError& e) {
    throw BigQueryError(BQEUser{BQQueryError{serviceErrorMessage(e)}});
  }
}

}  // namespace lumra::sql::bigquery

#pragma once
// The one place the BigQuery driver names the process's HTTP client, so that moving the client
// to another component changes these lines only.
// Threads: as Http/HttpClient.hpp says: one client is shared by all threads.
#include "Http/HttpClient.hpp"

namespace lumra::sql::bigquery {

using HttpClient = http::HttpClient;
using HttpClientSettings = http::HttpClientSettings;
using HttpRequest = http::HttpRequest;
using HttpResponse = http::HttpResponse;
using HttpError = http::HttpError;
using HttpAborted = http::HttpAborted;
using HttpHeader = http::Header;

}  // namespace lumra::sql::bigquery

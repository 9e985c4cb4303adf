#pragma once
// The BigQuery driver's entry: a connection from a service-account key.
//
// connectBigQueryWith reads the project id from the key (logging the authentication attempt),
// reads the credentials, builds the connection's REST client and obtains its first access token
// (logging the success), and returns the seven operations. A BigQueryError on the way is logged
// and raised again as BQRawExn, whose text is the user's message; any other failure (the token
// endpoint, the network) propagates unchanged and unlogged.
// Threads: runs on the caller's thread; the connection's operations may be used from any thread.
#include "Logging/LogEvent.hpp"
#include "Sql/BigQuery/ApiClient.hpp"
#include "Sql/Core/ConnectionInfo.hpp"
#include "Sql/Core/RawConnection.hpp"

namespace lumra::sql::bigquery {

RawConnection connectBigQueryWith(const logging::LogFn& log, const ConnectionInfo& info,
                                  const BigQuerySettings& settings);

}  // namespace lumra::sql::bigquery

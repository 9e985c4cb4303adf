#include "Sql/BigQuery/BigQueryDriver.hpp"

#include <memory>

#include "Sql/BigQuery/BqEvents.hpp"
#include "Sql/BigQuery/LoggedRequest.hpp"
#include "Sql/BigQuery/QueryJob.hpp"
#include "Sql/BigQuery/SchemaListing.hpp"
#include "Sql/BigQuery/ServiceAccountKey.hpp"

namespace lumra::sql::bigquery {

namespace {

RawConnection connectionOperations(const BigQueryContext& context) {
  RawConnection connection;
  connection.rcStatus = [] { return ConnectionStatus::ConnectionOk; };
  connection.rcClose = [] {};
  connection.rcQuery = [context](const std::string& sql) { return bigQueryQuery(context, sql); };
  connection.rcTables = bigQueryTables(context);
  connection.rcColumns = bigQueryColumns(context);
  connection.rcMetadata = [](ResourceScope&) -> Outcome<Metadata> { return Metadata{}; };
  connection.rcPreview = bigQueryPreview(context);
  return connection;
}

}  // namespace

RawConnection connectBigQueryWith(const logging::LogFn& log, const ConnectionInfo& info,
                                  const BigQuerySettings& settings) {
  try {
    const std::string projectId = parseServiceAccountKey(info.ciBigQueryKey);
    logging::emitLogEvent(log, BQAuthAttemptEv{projectId});
    ServiceAccountCredentials credentials =
        serviceAccountCredentials(trimmedKeyText(*info.ciBigQueryKey));
    auto api =
        std::make_shared<const ApiClient>(std::move(credentials), settings, apiClientLogger(log));
    api->authenticate();
    logging::emitLogEvent(log, BQAuthSuccessEv{projectId});
    return connectionOperations(BigQueryContext{log, projectId, std::move(api)});
  } catch (const BigQueryError& e) {
    logBigQueryError(log, e.error());
    throw BQRawExn(e.error());
  }
}

}  // namespace lumra::sql::bigquery

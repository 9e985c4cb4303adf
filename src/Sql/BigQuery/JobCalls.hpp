#pragma once
// The REST calls of query jobs and of the schema listings, and what the driver reads of the
// answers to query calls.
// Threads: pure functions.
#include <optional>
#include <string>

#include "Sql/BigQuery/ApiClient.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::sql::bigquery {

inline constexpr std::string_view kFirstPageRows = "1000";
inline constexpr std::string_view kLaterPageRows = "100000";

// A job as the service named it: its id and, when the answer gave one, its location, which every
// later call of the job repeats (jobs outside the multi-regions need it).
struct JobRef {
  std::string jobId;
  std::optional<std::string> location;
};

// jobs.query of sql with "kind", "useQueryCache" true and "maxResults" "1000".
ApiCall jobsQueryCall(const std::string& projectId, const std::string& sql);
// jobs.getQueryResults of the job with maxResults and, when given, pageToken.
ApiCall getQueryResultsCall(const std::string& projectId, const JobRef& job,
                            const std::optional<std::string>& pageToken,
                            std::string_view maxResults);
ApiCall jobsCancelCall(const std::string& projectId, const JobRef& job);
ApiCall datasetsListCall(const std::string& projectId);
ApiCall tablesListCall(const std::string& projectId, const std::string& datasetId);
ApiCall tablesGetCall(const std::string& projectId, const std::string& datasetId,
                      const std::string& tableId);

// The answer's jobReference. Throws BigQueryError "job id not included in BigQuery response".
JobRef jobReferenceOf(const support::Json& answer);
// "jobComplete" is true.
bool jobCompleteIn(const support::Json& answer);
// The answer's "schema". Throws BigQueryError "schema data not included in BigQuery response".
const support::Json& schemaOf(const support::Json& answer);
// The answer's "pageToken" when it is a string.
std::optional<std::string> pageTokenOf(const support::Json& answer);
// The member of an object answer, or nullptr.
const support::Json* memberOf(const support::Json& answer, std::string_view name);

}  // namespace lumra::sql::bigquery

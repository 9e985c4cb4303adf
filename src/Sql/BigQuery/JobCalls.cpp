/*
 * Builds the REST calls that run, page and cancel a query and look up datasets and tables, and
 * reads the answer members that steer them. Nothing is sent here; an ApiCall only describes a
 * request. jobsQueryCall starts the work, jobReferenceOf takes the job from the answer, and
 * getQueryResultsCall and jobsCancelCall address that job, with pageTokenOf supplying the token
 * for a further page. A missing job id or schema throws, while a missing token or completion flag
 * is an ordinary result.
 */
#include "Sql/BigQuery/JobCalls.hpp"

#include "Sql/BigQuery/BqError.hpp"

namespace lumra::sql::bigquery {

namespace {

// A job without a location adds no parameter at all, not an empty one.
std::vector<std::pair<std::string, std::string>> locationQuery(const JobRef& job) {
  if (!job.location) return {};
  return {{"location", *job.location}};
}

}  // namespace

ApiCall jobsQueryCall(const std::string& projectId, const std::string& sql) {
  ApiCall call;
  call.name = "bigquery.jobs.query";
  call.method = "POST";
  call.pathSegments = {"projects", projectId, "queries"};
  // maxResults bounds the rows of this first answer only; later rows are fetched through
  // getQueryResultsCall.
  call.body = support::JsonObject{{"kind", "bigquery#queryRequest"},
                                  {"useQueryCache", true},
                                  {"query", support::Json(sql)},
                                  {"maxResults", support::Json(kFirstPageRows)}};
  return call;
}

ApiCall getQueryResultsCall(const std::string& projectId, const JobRef& job,
                            const std::optional<std::string>& pageToken,
                            std::string_view maxResults) {
  ApiCall call;
  call.name = "bigquery.jobs.getQueryResults";
  call.pathSegments = {"projects", projectId, "queries", job.jobId};
  call.query = locationQuery(job);
  call.query.emplace_back("maxResults", std::string(maxResults));
  // Without a token the service answers from the first page.
  if (pageToken) call.query.emplace_back("pageToken", *pageToken);
  return call;
}

ApiCall jobsCancelCall(const std::string& projectId, const JobRef& job) {
  ApiCall call;
  call.name = "bigquery.jobs.cancel";
  call.method = "POST";
  call.pathSegments = {"projects", projectId, "jobs", job.jobId, "cancel"};
  call.query = locationQuery(job);
  return call;
}

ApiCall datasetsListCall(const std::string& projectId) {
  ApiCall call;
  call.name = "bigquery.datasets.list";
  call.pathSegments = {"projects", projectId, "datasets"};
  return call;
}

ApiCall tablesListCall(const std::string& projectId, const std::string& datasetId) {
  ApiCall call;
  call.name = "bigquery.tables.list";
  call.pathSegments = {"projects", projectId, "datasets", datasetId, "tables"};
  return call;
}

ApiCall tablesGetCall(const std::string& projectId, const std::string& datasetId,
                      const std::string& tableId) {
  ApiCall call;
  call.name = "bigquery.tables.get";
  call.pathSegments = {"projects", projectId, "datasets", datasetId, "tables", tableId};
  return call;
}

// The pointer leads into answer and is valid only as long as it. An answer that is not an object
// looks the same as one without the member.
const support::Json* memberOf(const support::Json& answer, std::string_view name) {
  const support::JsonObject* object = answer.asObject();
  return object != nullptr ? object->find(name) : nullptr;
}

JobRef jobReferenceOf(const support::Json& answer) {
  const support::Json* reference = memberOf(answer, "jobReference");
  const support::Json* id = reference != nullptr ? memberOf(*reference, "jobId") : nullptr;
  if (id == nullptr || !id->isString()) {
    throwMalformedResponse("job id not included in BigQuery response");
  }
  JobRef job{*id->asString(), std::nullopt};
  // reference cannot be null here, because id would then have been null and the call above does
  // not return. A location that is not a string is treated as absent.
  if (const support::Json* location = memberOf(*reference, "location");
      location != nullptr && location->isString()) {
    job.location = *location->asString();
  }
  return job;
}

// A missing or non-boolean flag counts as not complete, so rows are not taken as final without a
// plain true.
bool jobCompleteIn(const support::Json& answer) {
  const support::Json* complete = memberOf(answer, "jobComplete");
  return complete != nullptr && complete->isBool() && *complete->asBool();
}

// The reference points into answer, which must outlive it. Only presence is checked: a schema of
// another shape passes and gives no columns in bqSchemaColumns.
const support::Json& schemaOf(const support::Json& answer) {
  const support::Json* schema = memberOf(answer, "schema");
  if (schema == nullptr) throwMalformedResponse("schema data not included in BigQuery response");
  return *schema;
}

// An empty result marks the last page. The token is copied, so it may outlive the answer it came
// from.
std::optional<std::string> pageTokenOf(const support::Json& answer) {
  const support::Json* token = memberOf(answer, "pageToken");
  if (token == nullptr || !token->isString()) return std::nullopt;
  return *token->asString();
}

}  // namespace lumra::sql::bigquery

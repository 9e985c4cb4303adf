#include "Client/Routes/TableRoutes.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "Client/Client.hpp"
#include "Client/ClientConnection.hpp"
#include "Client/Routes/ConnectionRoutes.hpp"
#include "Client/Routes/DatasetParams.hpp"
#include "Http/ApiEither.hpp"
#include "Sql/Core/CancelLimit.hpp"
#include "Sql/Core/ColumnType.hpp"
#include "Sql/Core/ConnectException.hpp"
#include "Sql/Core/Metadata.hpp"
#include "Sql/Core/SqlValueCell.hpp"
#include "Support/Display/Display.hpp"
#include "Support/EnvironmentSetting.hpp"

namespace lumra::client {

namespace {

using support::Json;
using support::JsonArray;
using support::JsonObject;

constexpr std::string_view kNotConnectedText = "Not connected to a database!";

Json columnPairToJson(const std::string& name, sql::ColumnType type) {
  return JsonArray{Json(name), sql::columnTypeToJson(type)};
}

http::Response envelope(const NoSchemaDataReason& reason) {
  return http::jsonOk(http::apiEitherJson(true, noSchemaDataToJson(reason)));
}

// Serves tables (needsFinished false) or schema (true) from the load's current status.
http::Response schemaAnswer(Client& client, bool needsFinished,
                            Json (*write)(const SchemaTableMap&)) {
  const std::shared_ptr<const SchemaLoadStatus> status = client.schemaLoad().currentStatus();
  if (!status) return envelope(NoSchemaData{});
  if (const auto* failure = std::get_if<SchemaLoadFailure>(status.get())) {
    return envelope(SchemaLoadingError{failure->message});
  }
  const auto& progress = std::get<SchemaLoadProgress>(*status);
  const bool ready = progress.stage == LoadingStage::Finished ||
                     (!needsFinished && progress.stage == LoadingStage::Columns);
  if (!ready) return envelope(StillLoading{});
  return http::jsonOk(http::apiEitherJson(false, write(progress.tables)));
}

http::Response schemaState(http::RequestContext& context) {
  const std::shared_ptr<const SchemaLoadStatus> status =
      context.client.schemaLoad().currentStatus();
  if (!status) return http::notFoundResponse();
  return http::jsonOk(schemaStateToJson(*status));
}

// A connection of the request's own, opened with the open connection's settings; closed when the
// request's scope ends. Left: why there is none.
using SchemaConnection = std::variant<std::string, sql::Connection>;

SchemaConnection acquireSchemaConnection(Client& client, sql::ResourceScope& scope) {
  const std::shared_ptr<const ClientConnection> current = client.connectionSlot().peek();
  if (!current) return std::string(kNotConnectedText);
  sql::ReconnectResult reconnected = current->ccConnection.cReconnect();
  if (auto* failure = std::get_if<sql::ConnectException>(&reconnected)) {
    return sql::showConnectException(failure->failure());
  }
  sql::Connection own = std::get<sql::Connection>(std::move(reconnected));
  scope.registerRelease([close = own.cClose] {
    if (close) close();
  });
  return own;
}

// Work on the request's own connection that did not end: its limit passed, or its client left.
struct Abandoned {
  bool clientGone = false;
  std::chrono::milliseconds limit{};
};

// The answer text of abandoned work.
std::string abandonedText(const Abandoned& abandoned) {
  return "the database did not answer within " + support::displaySeconds(abandoned.limit) +
         "; the query was stopped and its connection closed";
}

// Stops work that did not end: first the database's own cancel of its query, on a thread of its
// own (a cancel request to a server that does not answer must not hold the request; the driver
// bounds it by the giveUp share of the cancel limit), then, when work still waits after that same
// share, the cut: the server gets the time a run's cancelled statement gets to give the query up,
// so that a server that answers frees the query's backend now and not when it next writes. A
// driver without the cancel is cut off at once; one with neither is waited for (by the caller).
// Requires: lock holds pending's mutex; it is released on return.
template <class Pending>
void stopAbandoned(const sql::RawConnection& raw, Pending& pending,
                   std::unique_lock<std::mutex>& lock) {
  std::jthread canceller;
  if (raw.rcCancelTableQuery) {
    lock.unlock();
    try {
      canceller = std::jthread([cancel = raw.rcCancelTableQuery] { cancel(); });
    } catch (const std::system_error&) {
      raw.rcCancelTableQuery();
    }
    lock.lock();
    const auto giveUp = sql::cancelShares(sql::cancelTimeLimit()).giveUp;
    if (raw.rcCutOff) {
      pending.ended.wait_for(lock, giveUp, [&pending] { return pending.done; });
    }
  }
  const bool cut = !pending.done && raw.rcCutOff;
  lock.unlock();
  if (cut) raw.rcCutOff();
  // The cancel ends by the cut (or by its own deadline) at the latest; joined by its owner here.
}

// Runs work(raw) on a thread of its own while the request waits for it, at most limit and only
// while the client is there; work that does not end so is stopped (see stopAbandoned), which
// ends the wait it is in, and is then joined. The outcome (or the exception work threw) is handed
// back to the request.
template <class T, class Work>
std::variant<support::Outcome<T>, Abandoned> runBounded(const sql::RawConnection& raw,
                                                        const http::Request& request,
                                                        std::chrono::milliseconds limit,
                                                        Work& work) {
  struct Pending {
    std::mutex mutex;
    std::condition_variable ended;
    // Guarded by mutex:
    bool done = false;
    std::optional<support::Outcome<T>> outcome;
    std::exception_ptr failure;
  };
  Pending pending;
  std::jthread worker([&pending, &raw, &work] {
    std::optional<support::Outcome<T>> outcome;
    std::exception_ptr failure;
    try {
      // The driver's resources are released in a scope of their own before the connection.
      outcome.emplace(
          support::runScoped([&](sql::ResourceScope& inner) { return work(raw, inner); }));
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(pending.mutex);
    pending.done = true;
    pending.outcome = std::move(outcome);
    pending.failure = failure;
    pending.ended.notify_all();
  });
  // The client's leaving is seen by looking, so the wait looks now and then.
  constexpr std::chrono::milliseconds kClientCheck{100};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<Abandoned> abandoned;
  {
    std::unique_lock<std::mutex> lock(pending.mutex);
    while (!pending.done && !abandoned) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        abandoned = Abandoned{false, limit};
      } else if (request.clientGone && request.clientGone()) {
        abandoned = Abandoned{true, limit};
      } else {
        pending.ended.wait_for(
            lock, std::min<std::chrono::steady_clock::duration>(kClientCheck, deadline - now));
      }
    }
    if (abandoned) stopAbandoned(raw, pending, lock);
  }
  worker.join();
  // Work neither cancelled nor cut off was waited for, and its outcome stands.
  if (abandoned && (raw.rcCancelTableQuery || raw.rcCutOff)) return *abandoned;
  if (pending.failure) std::rethrow_exception(pending.failure);
  return std::move(*pending.outcome);
}

// What work on the request's own connection came to: the acquisition's failure text, work's
// outcome, or work abandoned (see runBounded).
template <class T>
using OwnConnectionAnswer = std::variant<std::string, support::Outcome<T>, Abandoned>;

// Runs work(raw) on the request's own connection inside a scope of its own, bounded by limit and
// by the client's presence, closing the connection before returning.
template <class T, class Work>
OwnConnectionAnswer<T> onOwnConnection(Client& client, const http::Request& request,
                                       std::chrono::milliseconds limit, Work&& work) {
  sql::ResourceScope scope;
  std::optional<OwnConnectionAnswer<T>> answer;
  try {
    SchemaConnection connection = acquireSchemaConnection(client, scope);
    if (auto* text = std::get_if<std::string>(&connection)) {
      answer.emplace(std::in_place_index<0>, std::move(*text));
    } else {
      std::variant<support::Outcome<T>, Abandoned> ran =
          runBounded<T>(std::get<sql::Connection>(connection).cRaw, request, limit, work);
      if (auto* outcome = std::get_if<0>(&ran)) {
        answer.emplace(std::in_place_index<1>, std::move(*outcome));
      } else {
        answer.emplace(std::in_place_index<2>, std::get<1>(ran));
      }
    }
  } catch (...) {
    scope.cleanup();
    throw;
  }
  scope.cleanup();
  return std::move(*answer);
}

// The sample's and the metadata's time limits.
std::chrono::milliseconds sampleTimeLimit() {
  return support::environmentMilliseconds(kSampleTimeLimitVariable).value_or(kSampleTimeLimit);
}
std::chrono::milliseconds metadataTimeLimit() {
  return support::environmentMilliseconds(kMetadataTimeLimitVariable).value_or(kMetadataTimeLimit);
}

// The answer of abandoned work: 503 when its client has gone (nobody reads it), else the route's
// failure with the text saying what happened.
http::Response abandonedAnswer(const Abandoned& abandoned, std::string_view failurePrefix) {
  if (abandoned.clientGone) return http::errorResponse(503, kClientGoneText);
  return http::badRequestResponse(std::string(failurePrefix) + abandonedText(abandoned));
}

constexpr std::string_view kMetadataFailurePrefix = "Failed to collect metadata: ";

http::Response metadataAnswer(http::RequestContext& context) {
  auto answer =
      onOwnConnection<sql::Metadata>(context.client, context.request, metadataTimeLimit(),
                                     [](const sql::RawConnection& raw, sql::ResourceScope& scope) {
                                       return raw.rcMetadata(scope);
                                     });
  if (auto* text = std::get_if<std::string>(&answer)) {
    return http::badRequestResponse("Failed to connect: " + *text);
  }
  if (auto* abandoned = std::get_if<Abandoned>(&answer)) {
    return abandonedAnswer(*abandoned, kMetadataFailurePrefix);
  }
  auto& outcome = std::get<1>(answer);
  if (outcome.isFailure()) {
    return http::badRequestResponse(std::string(kMetadataFailurePrefix) +
                                    outcome.failure().message);
  }
  return http::jsonOk(sql::metadataToJson(outcome.result()));
}

std::optional<std::string> requireQueryParam(const http::Request& request, std::string_view name,
                                             std::optional<http::Response>& missing) {
  std::optional<std::string> value = http::queryParam(name, request);
  if (!value) {
    missing = http::badRequestResponse("param \"" + std::string(name) + "\" is required");
  }
  return value;
}

constexpr std::string_view kSampleFailurePrefix = "Problem running tables query: ";

http::Response sampleAnswer(http::RequestContext& context) {
  std::optional<http::Response> missing;
  const std::optional<std::string> ns = requireQueryParam(context.request, "namespace", missing);
  if (!ns) return std::move(*missing);
  const std::optional<std::string> name = requireQueryParam(context.request, "table", missing);
  if (!name) return std::move(*missing);
  // A NUL would end the name short in the driver's text, so another table's name could be read.
  for (const auto& [param, value] : {std::pair{"namespace", &*ns}, std::pair{"table", &*name}}) {
    if (value->find('\0') != std::string::npos) {
      return http::badRequestResponse(
          illegalParamText(param, "a name without NUL characters is expected"));
    }
  }
  const sql::SchemaPath path{*ns, *name};
  auto answer = onOwnConnection<sql::QueryRows>(
      context.client, context.request, sampleTimeLimit(),
      [&path](const sql::RawConnection& raw, sql::ResourceScope& scope) {
        return raw.rcPreview(path)(scope);
      });
  if (auto* text = std::get_if<std::string>(&answer)) {
    return http::badRequestResponse(std::string(kSampleFailurePrefix) + *text);
  }
  if (auto* abandoned = std::get_if<Abandoned>(&answer)) {
    return abandonedAnswer(*abandoned, kSampleFailurePrefix);
  }
  auto& outcome = std::get<1>(answer);
  if (outcome.isFailure()) {
    return http::badRequestResponse(std::string(kSampleFailurePrefix) + outcome.failure().message);
  }
  return http::jsonOk(tableSampleToJson(outcome.result()));
}

void addGet(http::RouteTable& table, std::vector<http::PathPattern> path, http::Handler handler) {
  table.add("table",
            http::route(http::Method::Get, http::patterns(std::move(path)), std::move(handler)));
}

}  // namespace

Json noSchemaDataToJson(const NoSchemaDataReason& reason) {
  return std::visit(
      [](const auto& r) -> Json {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, NoSchemaData>) {
          return JsonObject{{"tag", "NoSchemaData"}, {"contents", JsonArray{}}};
        } else if constexpr (std::is_same_v<R, StillLoading>) {
          return JsonObject{{"tag", "StillLoading"}, {"contents", JsonArray{}}};
        } else {
          static_assert(std::is_same_v<R, SchemaLoadingError>);
          return JsonObject{{"tag", "SchemaLoadingError"}, {"errMsg", r.errMsg}};
        }
      },
      reason);
}

Json schemaTreeToJson(const SchemaTableMap& tables) {
  std::unordered_map<std::string, std::vector<JsonObject::Member>> byNamespace;
  for (const auto& [path, columns] : tables) {
    JsonArray items;
    items.reserve(columns.size());
    for (const auto& [name, type] : columns) items.push_back(columnPairToJson(name, type));
    byNamespace[path.spNamespace].emplace_back(path.spPathedName, Json(std::move(items)));
  }
  std::vector<JsonObject::Member> members;
  members.reserve(byNamespace.size());
  for (auto& [ns, tableMembers] : byNamespace) {
    members.emplace_back(ns, Json(JsonObject::fromMembers(std::move(tableMembers))));
  }
  return Json(JsonObject::fromMembers(std::move(members)));
}

Json tableListToJson(const SchemaTableMap& tables) {
  JsonArray items;
  items.reserve(tables.size());
  for (const auto& entry : tables) {
    items.push_back(JsonArray{Json(entry.first.spNamespace), Json(entry.first.spPathedName)});
  }
  return Json(std::move(items));
}

Json schemaStateToJson(const SchemaLoadStatus& status) {
  if (const auto* failure = std::get_if<SchemaLoadFailure>(&status)) {
    return JsonObject{{"type", "error"}, {"errmsg", failure->message}};
  }
  const auto& progress = std::get<SchemaLoadProgress>(status);
  return JsonObject{{"type", std::string(loadingStageText(progress.stage))},
                    {"schema", schemaTreeToJson(progress.tables)}};
}

Json tableSampleToJson(const sql::QueryRows& preview) {
  JsonArray columns;
  columns.reserve(preview.header.size());
  for (const sql::HeaderColumn& column : preview.header) {
    columns.push_back(columnPairToJson(column.name, column.type));
  }
  JsonArray rows;
  rows.reserve(preview.rows.size());
  for (const sql::Row& row : preview.rows) {
    JsonArray cells;
    cells.reserve(row.size());
    for (const sql::SqlValue& value : row) {
      cells.push_back(entity::cellValueToJSON(sql::sqlValueToCell(value)));
    }
    rows.push_back(Json(std::move(cells)));
  }
  return JsonObject{{"columns", Json(std::move(columns))}, {"rows", Json(std::move(rows))}};
}

void addTableRoutes(http::RouteTable& table) {
  addGet(table, {http::segment("table")},
         [](http::RequestContext& context) { return schemaState(context); });
  addGet(table, {http::segment("table"), http::segment("tables")},
         [](http::RequestContext& context) {
           return schemaAnswer(context.client, false, tableListToJson);
         });
  addGet(table, {http::segment("table"), http::segment("schema")},
         [](http::RequestContext& context) {
           return schemaAnswer(context.client, true, schemaTreeToJson);
         });
  addGet(table, {http::segment("table"), http::segment("sample")}, sampleAnswer);
  addGet(table, {http::segment("table"), http::segment("metadata")}, metadataAnswer);
}

}  // namespace lumra::client

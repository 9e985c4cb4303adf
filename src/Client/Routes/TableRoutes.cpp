#include "Client/Routes/TableRoutes.hpp"

#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "Client/Client.hpp"
#include "Client/ClientConnection.hpp"
#include "Http/ApiEither.hpp"
#include "Sql/Core/ColumnType.hpp"
#include "Sql/Core/ConnectException.hpp"
#include "Sql/Core/Metadata.hpp"
#include "Sql/Core/SqlValueCell.hpp"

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

// Runs work(raw) on the request's own connection inside a scope of its own, closing the
// connection before returning. Left: the acquisition's failure text, Right: work's outcome.
template <class T, class Work>
std::variant<std::string, support::Outcome<T>> onOwnConnection(Client& client, Work&& work) {
  sql::ResourceScope scope;
  std::optional<std::variant<std::string, support::Outcome<T>>> answer;
  try {
    SchemaConnection connection = acquireSchemaConnection(client, scope);
    if (auto* text = std::get_if<std::string>(&connection)) {
      answer.emplace(std::in_place_index<0>, std::move(*text));
    } else {
      // The driver's resources are released in a scope of their own before the connection.
      answer.emplace(std::in_place_index<1>, support::runScoped([&](sql::ResourceScope& inner) {
                       return work(std::get<sql::Connection>(connection).cRaw, inner);
                     }));
    }
  } catch (...) {
    scope.cleanup();
    throw;
  }
  scope.cleanup();
  return std::move(*answer);
}

http::Response metadataAnswer(http::RequestContext& context) {
  auto answer = onOwnConnection<sql::Metadata>(
      context.client, [](const sql::RawConnection& raw, sql::ResourceScope& scope) {
        return raw.rcMetadata(scope);
      });
  if (auto* text = std::get_if<std::string>(&answer)) {
    return http::badRequestResponse("Failed to connect: " + *text);
  }
  auto& outcome = std::get<1>(answer);
  if (outcome.isFailure()) {
    return http::badRequestResponse("Failed to collect metadata: " + outcome.failure().message);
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
  const sql::SchemaPath path{*ns, *name};
  auto answer = onOwnConnection<sql::QueryRows>(
      context.client, [&path](const sql::RawConnection& raw, sql::ResourceScope& scope) {
        return raw.rcPreview(path)(scope);
      });
  if (auto* text = std::get_if<std::string>(&answer)) {
    return http::badRequestResponse(std::string(kSampleFailurePrefix) + *text);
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

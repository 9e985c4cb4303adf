#include "Client/Routes/ConnectionRoutes.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "Client/Client.hpp"
#include "Client/ClientConnection.hpp"
#include "Sql/Core/CancelLimit.hpp"
#include "Support/Display/Display.hpp"

namespace lumra::client {

namespace {

using SlotValue = ClientConnectionSlot::Value;

support::Json noContents() { return support::JsonArray{}; }

// Remembers the key a refused host-key check presented, the only one the known-host route will
// then accept for that server.
void noteRefusedHostKey(KnownHostsStore* knownHosts, const sql::ConnectException& failure) {
  const auto* ssh = std::get_if<sql::SSHConnectError>(&failure.failure());
  if (knownHosts == nullptr || ssh == nullptr) return;
  if (const auto* v = std::get_if<ssh::ssherror::FailedToValidateServerPublicKey>(&ssh->error)) {
    knownHosts->notePresented(ssh::validationServer(v->error), ssh::presentedSignature(v->error));
  }
}

// The last-connected time is bookkeeping: an application folder that cannot be written must not
// keep the user from connecting (nor cost the connection already closed for this open).
void recordLastConnected(Client& client, const entity::Bid& id) {
  ConnectionCache* stored = client.storedConnections();
  if (stored == nullptr) return;
  try {
    stored->markConnected(id);
  } catch (const std::exception& e) {
    logging::emitLogEvent(client.logger(),
                          logging::ErrorEvent{std::string(kLastConnectedNotRecordedText),
                                              support::JsonObject{{"id", entity::bidToJSON(id)},
                                                                  {"error", e.what()}}});
  }
}

// A failed check of a connection whose path (an SSH tunnel) says why it went tells that instead of
// what the driver made of the path's end.
ConnectionResponse sayingWhyThePathWent(ConnectionResponse response,
                                        const sql::Connection& connection) {
  if (!std::holds_alternative<ConnFailed>(response.status) || !connection.cPathLost) {
    return response;
  }
  if (std::optional<std::string> reason = connection.cPathLost()) {
    response.status = ConnFailed{std::move(*reason)};
  }
  return response;
}

void closeQuietly(const sql::Connection& connection) noexcept {
  try {
    if (connection.cClose) connection.cClose();
  } catch (...) {
    // Only reached on a path that already answers with a failure of its own.
  }
}

// A client that closed its connection while the request waited for the lock has given up on it
// (an open or a status check then is not carried out).
bool clientGone(const http::Request& request) { return request.clientGone && request.clientGone(); }

http::Response clientGoneResponse() { return http::errorResponse(503, kClientGoneText); }

ConnectionResponse cancelledResponse(const NewConnection& request) {
  return ConnectionResponse{request.id, request.info,
                            ConnFailed{std::string(sql::kConnectCancelledText)}};
}

ConnectionResponse openConnectionStep(Client& client, const ConnectFunction& connect,
                                      const NewConnection& request, const SlotValue& current,
                                      SlotValue& replacement, support::ResourceScope& scope,
                                      const std::stop_token& cancel) {
  SchemaLoadCell& schemaLoad = client.schemaLoad();
  if (current) {
    // Stopped before its connection closes: a load that runs into its own closed connection (or
    // tunnel) then ends quietly instead of reporting the close as a failure of the schema.
    stopSchemaLoad(schemaLoad);
    current->ccConnection.cClose();
    // Closed: from here on the slot must never hold it again, whatever fails next.
    client.connectionSlot().discardOnFailure();
  }
  // Until the open succeeds, runs written for this connection that find the slot empty say it
  // did not open.
  client.unopenedTargetLocked() = ConnectionTarget{request.id, request.info};
  // Marked as used before connecting, also when the attempt then fails.
  recordLastConnected(client, request.id);
  try {
    sql::ConnectResult result =
        connect ? connect(client.logger(), knownHostsDatabase(client), request.info, cancel)
                : sql::connectDatabase(client.logger(), knownHostsDatabase(client), request.info,
                                       cancel, &client.cutStatementKills());
    if (auto* failure = std::get_if<sql::ConnectException>(&result)) {
      clearSchemaLoad(schemaLoad);
      noteRefusedHostKey(client.knownHosts(), *failure);
      return ConnectionResponse{request.id, request.info, connectFailureStatus(*failure)};
    }
    sql::Connection connection = std::get<sql::Connection>(std::move(result));
    // Until it is in the slot nobody else can close it: every way out below that does not store
    // it closes it.
    try {
      ConnectionResponse response = checkConnectionStatusWithin(
          scope, sql::cancelTimeLimit(), connection, request.info, request.id);
      if (!std::holds_alternative<ConnOpen>(response.status)) {
        // Not kept, so not left open and not given a schema load.
        clearSchemaLoad(schemaLoad);
        closeQuietly(connection);
        return response;
      }
      if (cancel.stop_requested()) {
        // Superseded or closed while it was being checked: nobody keeps it.
        clearSchemaLoad(schemaLoad);
        closeQuietly(connection);
        return cancelledResponse(request);
      }
      // Still under the lock: the worker always belongs to the connection in the slot.
      startSchemaLoad(schemaLoad, connection, client.logger());
      replacement = std::make_shared<const ClientConnection>(
          ClientConnection{connection, request.info, request.id});
      client.unopenedTargetLocked().reset();
      return response;
    } catch (...) {
      closeQuietly(connection);
      throw;
    }
  } catch (...) {
    clearSchemaLoad(schemaLoad);
    throw;
  }
}

http::Response openConnection(http::RequestContext& context, const ConnectFunction& connect) {
  http::HandlerStep<NewConnection> body = http::jsonBody(context.request, newConnectionFromJson);
  if (body.isEarly()) return body.takeEarly();
  const NewConnection& request = body.get();
  // This request supersedes every earlier one: an attempt still in progress ends now, and one
  // still waiting for the lock connects nothing.
  const std::stop_token cancel = context.client.connectRequests().begin();
  // The connection it replaces is closed first: what waits for or holds it is cancelled rather
  // than waited for.
  const ConnectionUsers::Takeover takeover = context.client.connectionUsers().takeOver();
  std::optional<ConnectionResponse> response =
      modifyClientConnection(context.client, [&](const SlotValue& current) {
        if (clientGone(context.request)) {
          return std::pair{current, std::optional<ConnectionResponse>{}};
        }
        if (cancel.stop_requested()) {
          return std::pair{current, std::optional<ConnectionResponse>{cancelledResponse(request)}};
        }
        SlotValue replacement;
        std::optional<ConnectionResponse> answer = openConnectionStep(
            context.client, connect, request, current, replacement, context.scope, cancel);
        return std::pair{std::move(replacement), std::move(answer)};
      });
  if (!response) return clientGoneResponse();
  return http::jsonOk(connectionResponseToJson(*response));
}

// The status of the open connection while a run holds it, as the run sees it: the lock is not
// waited for, and no probe is queued behind the run's statement.
http::Response statusOfRunConnection(Client& client, ConnectionUsers::Holder holder) {
  const SlotValue current = client.connectionSlot().peek();
  if (!current) return http::notFoundResponse();
  ConnStatus status = ConnOpen{};
  if (holder == ConnectionUsers::Holder::Failed) {
    status = ConnFailed{std::string(kStatusCheckFailedText)};
  }
  return http::jsonOk(connectionResponseToJson(ConnectionResponse{
      current->ccStoredConnectionId, current->ccConnectionInfo, std::move(status)}));
}

http::Response connectionStatusHandler(http::RequestContext& context) {
  ConnectionUsers& users = context.client.connectionUsers();
  for (;;) {
    const std::optional<std::shared_ptr<const ClientConnection>> acquired =
        acquireClientConnectionUnless(context.client, context.scope, [&] {
          return users.holder() != ConnectionUsers::Holder::None;
        });
    if (!acquired) {
      // A run holds the lock; with none since, the lock is waited for again.
      const ConnectionUsers::Holder holder = users.holder();
      if (holder == ConnectionUsers::Holder::None) continue;
      return statusOfRunConnection(context.client, holder);
    }
    const std::shared_ptr<const ClientConnection>& current = *acquired;
    if (clientGone(context.request)) return clientGoneResponse();
    if (!current) return http::notFoundResponse();
    return http::jsonOk(connectionResponseToJson(
        checkConnectionStatusWithin(context.scope, sql::cancelTimeLimit(), current->ccConnection,
                                    current->ccConnectionInfo, current->ccStoredConnectionId)));
  }
}

http::Response closeConnectionHandler(http::RequestContext& context) {
  // A connect in progress would otherwise hold the lock until it ends, and then leave open what
  // this close is meant to close.
  context.client.connectRequests().cancelNewest();
  // So would a run: what waits for or holds the connection is cancelled rather than waited for.
  const ConnectionUsers::Takeover takeover = context.client.connectionUsers().takeOver();
  SchemaLoadCell& schemaLoad = context.client.schemaLoad();
  stopSchemaLoad(schemaLoad);
  // Carried out even when its client has gone while it waited for the lock: unlike an open, a
  // close is what the user asked for and needs no answer.
  modifyClientConnection(context.client, [&](const SlotValue& current) {
    // An open that held the lock while this request waited for it has installed the worker of
    // the connection closed here; that worker goes too.
    stopSchemaLoad(schemaLoad);
    if (current) current->ccConnection.cClose();
    context.client.unopenedTargetLocked().reset();
    return std::pair{SlotValue{}, true};
  });
  return http::noContentResponse({});
}

}  // namespace

support::Json connStatusToJson(const ConnStatus& status) {
  return std::visit(
      [](const auto& s) -> support::Json {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, ConnFailed>) {
          return support::JsonObject{{"tag", "Failed"}, {"message", s.message}};
        } else if constexpr (std::is_same_v<S, ConnOpen>) {
          return support::JsonObject{{"tag", "Open"}, {"contents", noContents()}};
        } else if constexpr (std::is_same_v<S, ConnClosed>) {
          return support::JsonObject{{"tag", "Closed"}, {"contents", noContents()}};
        } else {
          static_assert(std::is_same_v<S, ConnSshServerValidationError>);
          return support::JsonObject{{"tag", "SSHServerValidationError"}, {"contents", s.contents}};
        }
      },
      status);
}

support::Json connectionResponseToJson(const ConnectionResponse& response) {
  return support::JsonObject{{"id", entity::bidToJSON(response.id)},
                             {"info", sql::connectionInfoToJson(response.info)},
                             {"status", connStatusToJson(response.status)}};
}

NewConnection newConnectionFromJson(const support::JsonIn& in) {
  const support::JsonFields fields =
      support::JsonFields::record(in, "NewConnection", kNewConnectionTypeName);
  entity::Bid id = entity::bidFromJSON(fields.required("id"));
  sql::ConnectionInfo info = sql::connectionInfoFromJson(fields.required("info"));
  return NewConnection{std::move(id), std::move(info)};
}

ConnectionResponse checkConnectionStatus(
    const std::function<sql::ConnectionStatus()>& status,
    const std::function<sql::QueryStart(const std::string&)>& query,
    const sql::ConnectionInfo& info, const entity::Bid& id, const std::function<bool()>& answered) {
  if (status() == sql::ConnectionStatus::ConnectionBad) {
    return ConnectionResponse{id, info, ConnFailed{std::string(kStatusCheckFailedText)}};
  }
  // The probe runs in a scope of its own, released before the answer is built.
  sql::Outcome<sql::QueryRows> probe = sql::collectQueryRows(query, "select 1");
  // A server that refused the probe for want of what it needed, not for a session gone, still
  // takes the statements that need nothing of the kind: the one that gives it back among them.
  if (probe.isFailure() && !(answered && answered())) {
    return ConnectionResponse{id, info, ConnFailed{probe.failure().message}};
  }
  return ConnectionResponse{id, info, ConnOpen{}};
}

ConnectionResponse checkConnectionStatusWithin(support::ResourceScope& scope,
                                               std::chrono::milliseconds limit,
                                               const sql::Connection& connection,
                                               const sql::ConnectionInfo& info,
                                               const entity::Bid& id) {
  struct Probe {
    std::mutex mutex;
    std::condition_variable ended;
    // Guarded by mutex:
    bool done = false;
    std::optional<ConnectionResponse> response;
    std::exception_ptr failure;  // passed on to the request as if the probe ran there
  };
  auto probe = std::make_shared<Probe>();
  auto thread = std::make_shared<std::jthread>(
      [probe, status = connection.cRaw.rcStatus, query = connection.cRaw.rcQuery,
       answered = connection.cRaw.rcLastFailureAnswered, info, id] {
        std::optional<ConnectionResponse> response;
        std::exception_ptr failure;
        try {
          response = checkConnectionStatus(status, query, info, id, answered);
        } catch (...) {
          failure = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(probe->mutex);
        probe->done = true;
        probe->response = std::move(response);
        probe->failure = failure;
        probe->ended.notify_all();
      });
  scope.registerRelease([thread] {
    if (thread->joinable()) thread->join();
  });
  std::unique_lock<std::mutex> lock(probe->mutex);
  if (!probe->ended.wait_for(lock, limit, [&] { return probe->done; })) {
    lock.unlock();
    // No answer: the connection is lost as far as anyone can tell. Cut off, it frees the check's
    // thread at once, and closed, it is not waited on by anyone again.
    if (connection.cRaw.rcCutOff) {
      connection.cRaw.rcCutOff();
      thread->join();
      closeQuietly(connection);
    }
    return sayingWhyThePathWent(
        ConnectionResponse{id, info, ConnFailed{std::string(kStatusCheckFailedText)}}, connection);
  }
  if (probe->failure) std::rethrow_exception(probe->failure);
  return sayingWhyThePathWent(*probe->response, connection);
}

ConnStatus connectFailureStatus(const sql::ConnectException& failure) {
  return std::visit(
      [](const auto& f) -> ConnStatus {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, sql::ConnectTimeout>) {
          return ConnFailed{"Timed out after " + support::displaySeconds(f.limit.count()) +
                            " while connecting to your database."};
        } else if constexpr (std::is_same_v<F, sql::ConnectError>) {
          return ConnFailed{f.message};
        } else {
          static_assert(std::is_same_v<F, sql::SSHConnectError>);
          namespace e = ssh::ssherror;
          if (const auto* key = std::get_if<e::FailedToLoadPrivateKey>(&f.error)) {
            return ConnFailed{key->detail};
          }
          if (std::holds_alternative<e::InvalidPrivateKey>(f.error)) {
            return ConnFailed{"Invalid SSH private key file. Double check your SSH credentials."};
          }
          if (std::holds_alternative<e::IncorrectPassword>(f.error)) {
            return ConnFailed{"Incorrect SSH key password. Double check your SSH credentials."};
          }
          if (const auto* v = std::get_if<e::FailedToValidateServerPublicKey>(&f.error)) {
            return ConnSshServerValidationError{ssh::serverValidationErrorToJson(v->error)};
          }
          std::string message = "SSH connection error: " + sql::showsPrecSshError(0, f.error);
          if (!f.cause.empty()) message += ": " + f.cause;
          return ConnFailed{std::move(message)};
        }
      },
      failure.failure());
}

void addConnectionRoutes(http::RouteTable& table, ConnectFunction connect) {
  table.add("connection", http::route(http::Method::Post, http::segment("connection"),
                                      http::Handler([connect](http::RequestContext& context) {
                                        return openConnection(context, connect);
                                      })));
  table.add("connection", http::route(http::Method::Get, http::segment("connection"),
                                      http::Handler([](http::RequestContext& context) {
                                        return connectionStatusHandler(context);
                                      })));
  table.add("connection", http::route(http::Method::Delete, http::segment("connection"),
                                      http::Handler([](http::RequestContext& context) {
                                        return closeConnectionHandler(context);
                                      })));
}

}  // namespace lumra::client

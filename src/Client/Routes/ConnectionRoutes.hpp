#pragma once
// The "connection" resource: POST opens the one database connection (closing any earlier one),
// GET checks the stored connection, DELETE closes it. Also the records exchanged with the front
// end and the translation of connect failures into the status the user sees.
//
// Every slot change happens under the connection lock. The schema load follows the slot: a new
// worker for a connection that is stored, none otherwise, and it is replaced while the lock is
// still held, so overlapping requests cannot leave the worker of one connection beside another.
// Threads: handlers run on the server's request threads; the records are plain values.
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "Client/SchemaLoad.hpp"
#include "Entity/Types/Bid.hpp"
#include "Http/ApiRouting.hpp"
#include "Sql/Connect/Connect.hpp"
#include "Sql/Core/ConnectException.hpp"
#include "Sql/Core/ConnectionInfo.hpp"
#include "Sql/Core/RawConnection.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::client {

struct ConnFailed {
  std::string message;
  friend bool operator==(const ConnFailed&, const ConnFailed&) = default;
};
struct ConnOpen {
  friend bool operator==(const ConnOpen&, const ConnOpen&) = default;
};
// Part of the front end's vocabulary; nothing here produces it.
struct ConnClosed {
  friend bool operator==(const ConnClosed&, const ConnClosed&) = default;
};
// The SSH server's key is not accepted; contents is the validation error's JSON form.
struct ConnSshServerValidationError {
  support::Json contents;
  friend bool operator==(const ConnSshServerValidationError&,
                         const ConnSshServerValidationError&) = default;
};
using ConnStatus = std::variant<ConnFailed, ConnOpen, ConnClosed, ConnSshServerValidationError>;

inline constexpr std::string_view kStatusCheckFailedText =
    "Connection failed status check. Try reconnecting.";

// {"tag": "Failed", "message": m}, {"tag": "Open", "contents": []}, {"tag": "Closed",
// "contents": []}, {"tag": "SSHServerValidationError", "contents": e}.
support::Json connStatusToJson(const ConnStatus& status);

struct ConnectionResponse {
  entity::Bid id;
  sql::ConnectionInfo info;
  ConnStatus status;
  friend bool operator==(const ConnectionResponse&, const ConnectionResponse&) = default;
};
// {"id", "info", "status"}; info is echoed as the front end sent it.
support::Json connectionResponseToJson(const ConnectionResponse& response);

struct NewConnection {
  entity::Bid id;
  sql::ConnectionInfo info;
};
inline constexpr std::string_view kNewConnectionTypeName =
    "Lumra.Client.Resource.Connection.NewConnection";
// Reads "id" and "info"; other members are ignored. Failures of the record itself (not an
// object, a missing member) and of the two member readers are all reported at the object's own
// path. Throws support::JsonDecodeError.
NewConnection newConnectionFromJson(const support::JsonIn& in);

// The status of an open connection: ConnectionBad gives Failed kStatusCheckFailedText without a
// probe; otherwise "select 1" runs (its rows are dropped) and its failure text, if any, is the
// Failed message, else Open; a failure after which answered() says the session still answers
// (sql::RawConnection::rcLastFailureAnswered) is Open too. No time limit; exceptions of the driver
// actions pass through.
ConnectionResponse checkConnectionStatus(
    const std::function<sql::ConnectionStatus()>& status,
    const std::function<sql::QueryStart(const std::string&)>& query,
    const sql::ConnectionInfo& info, const entity::Bid& id,
    const std::function<bool()>& answered = {});

// checkConnectionStatus of connection with the check on a thread of its own. When the check has
// not ended within limit (a server or network path that stopped answering), the check counts as
// failed: the connection is cut off, which ends the check's wait at once, and closed, and the
// answer is Failed kStatusCheckFailedText. A connection that cannot be cut off is left to its
// check, whose thread is then joined when scope is cleaned up (so whatever the scope releases
// after it, the connection lock among them, stays held until then). A failed check of a
// connection whose path says why it went (sql::Connection::cPathLost) answers with that reason.
ConnectionResponse checkConnectionStatusWithin(support::ResourceScope& scope,
                                               std::chrono::milliseconds limit,
                                               const sql::Connection& connection,
                                               const sql::ConnectionInfo& info,
                                               const entity::Bid& id);

// The answer to a request whose client closed its connection before the request got the
// database connection: nothing was done, and nobody reads the answer.
inline constexpr std::string_view kClientGoneText =
    "The request was not carried out: its client closed the connection while it waited.";

// The user-facing status of a failed connect: "Timed out after 10s while connecting to your
// database.", the ConnectError's text unchanged, or the SSH failure's message (for the kinds
// without a fixed text: "SSH connection error: " with the kind's display, then ": " and the
// failure's cause when it has one).
ConnStatus connectFailureStatus(const sql::ConnectException& failure);

// How POST opens a connection; tests replace it with fakes. A stop requested on the token (a newer
// POST, a DELETE) asks it to end at once with sql::kConnectCancelledText.
using ConnectFunction = std::function<sql::ConnectResult(
    const logging::LogFn&, const ssh::KnownHostsDB&, const sql::ConnectionInfo&, std::stop_token)>;

// The message of the ERROR "error" event logged when the stored connection's last-connected
// time cannot be written; its payload is {"id", "error"} and the connection is opened anyway.
inline constexpr std::string_view kLastConnectedNotRecordedText =
    "Could not record the last connection time of the stored connection";

// Adds POST, GET and DELETE "connection". POST marks the request's stored connection as used
// (a failure to write that is logged, not answered), and every open or close replaces the
// client's schema load. connect defaults to the connection dispatch. The status checks of POST
// and GET are bounded by the cancel limit (Sql/Core/CancelLimit.hpp). A POST or GET whose client
// has gone by the time it holds the connection lock is not carried out (503 kClientGoneText); a
// DELETE is carried out all the same. A POST cancels every earlier POST still connecting or
// waiting, and a DELETE the newest one, before waiting for the lock: each cancelled POST ends
// within moments, answers Failed sql::kConnectCancelledText, and keeps nothing it made.
void addConnectionRoutes(http::RouteTable& table, ConnectFunction connect = {});

}  // namespace lumra::client

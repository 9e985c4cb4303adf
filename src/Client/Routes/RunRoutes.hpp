#pragma once
// The "run" resource: POST run starts a run of the posted SQL on the open connection, GET
// run/{id} answers its current record, DELETE run/{id} forgets it, POST run/{id}/cancel cancels
// it. A started run is registered in the client's runs at once and executed by a background flow
// of its own that holds the connection lock for the whole execution, so runs execute one at a
// time, in the order their POSTs were answered (ConnectionUsers); the connection the executor
// ends with then replaces the slot's, and old results are pruned: never those of a run the client
// holds or of one under way. A run that has to wait reads "waiting", with no stage time, until
// its statement goes to the database; one posted while the lock is free and no run waits takes
// the lock in its POST, and its first statement answers executing.
// Threads: handlers run on the server's request threads and never wait for the connection lock
// (POST run takes it only when it is free, and hands it to the run's flow); the flows run on the
// client's run-flow threads.
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "Client/ClientConnection.hpp"
#include "Client/ConnectionUsers.hpp"
#include "Entity/Types/Bid.hpp"
#include "Http/ApiRouting.hpp"
#include "Run/RunState.hpp"
#include "Sql/Core/ConnectionInfo.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::client {

class Client;

inline constexpr std::string_view kNewRunTypeName = "Lumra.Client.Resource.Run.NewRun";
inline constexpr std::string_view kMustBeConnectedToRunText =
    "Must be connected to a database to run query.";
inline constexpr std::string_view kRunFlowFailureText = "Unexpected exception in run flow";

// The body of POST run: {"q": text, "queryId": Bid, "userId": Bid}; other members are ignored.
struct NewRun {
  std::string nrQ;
  entity::Bid nrQueryId;
  entity::Bid nrUserId;
};
// Reads "q", then "queryId", then "userId"; every failure is reported at the body's own path.
// Throws support::JsonDecodeError.
NewRun newRunFromJson(const support::JsonIn& in);

// Each statement of a run that finds another connection in the slot than the one it was split
// for ends with this error, and none of them is sent.
inline constexpr std::string_view kConnectionChangedText =
    "The connection changed before this query ran: it was written for another connection, so "
    "nothing was sent.";

// Each statement of a run that finds the slot empty because the open of the connection it was
// written for failed (or was given up) ends with this error, and none of them is sent.
inline constexpr std::string_view kConnectionNotOpenedText =
    "The connection this query was written for did not open, so nothing was sent.";

// The run's background flow, for a run registered with the connection's users as entry (a close
// or a replacement of the connection cancels it): unless its POST took the connection lock, it
// waits for its turn (entry.waitForTurn: no close or replacement pending, every run posted
// before it gone ahead) and for the lock, then executes the run on the slot's connection (when the
// executor asks, reconnecting with the slot's settings and the accepted host keys: a tunnelled
// connection gets a new tunnel; nothing is reconnected while a close or replacement is pending),
// stores the connection the run ends with, releases the lock and prunes the cache sparing the
// datasets of every run in the client's runs and of every run under way (this one among them). A
// run is tied to the connection it was written for (target: its stored connection and settings,
// whichever opening of it): when the slot holds another by the time the lock is had, every
// statement ends with kConnectionChangedText, and when the slot is empty because the open of target
// failed, with kConnectionNotOpenedText; nothing is sent either way. An exception is logged as an
// ERROR "error" event, its text cleared of the connection's secrets.
void runFlow(Client& client, const std::shared_ptr<run::RunCell>& cell,
             const ConnectionTarget& target, ConnectionUsers::Entry& entry,
             const std::stop_token& stop);

// text with every secret of info (passwords, the BigQuery key) and every SQL password literal
// replaced by ***.
std::string withoutSecrets(std::string text, const sql::ConnectionInfo& info);

// Adds POST run, POST run/{id}/cancel, GET run/{id} and DELETE run/{id}; an id that is not a Bid
// leaves the route unmatched.
void addRunRoutes(http::RouteTable& table);

}  // namespace lumra::client

#pragma once
// The "run" resource: POST run starts a run of the posted SQL on the open connection, GET
// run/{id} answers its current record, DELETE run/{id} forgets it, POST run/{id}/cancel cancels
// it. POST run creates the run (split by the open connection's lexer) and hands it to its flow
// (RunFlow.hpp), which registers it in the client's runs and owns the rest of its life: its turn
// on the connection, in the order the POSTs were answered, its execution and the prune after it.
// A run that has to wait answers "waiting"; one that took the connection lock in its POST
// answers its first statement executing.
// Threads: handlers run on the server's request threads and never wait for the connection lock.
#include <string>
#include <string_view>

#include "Entity/Types/Bid.hpp"
#include "Http/ApiRouting.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::client {

inline constexpr std::string_view kNewRunTypeName = "Lumra.Client.Resource.Run.NewRun";
inline constexpr std::string_view kMustBeConnectedToRunText =
    "Must be connected to a database to run query.";

// The body of POST run: {"q": text, "queryId": Bid, "userId": Bid}; other members are ignored.
struct NewRun {
  std::string nrQ;
  entity::Bid nrQueryId;
  entity::Bid nrUserId;
};
// Reads "q", then "queryId", then "userId"; every failure is reported at the body's own path.
// Throws support::JsonDecodeError.
NewRun newRunFromJson(const support::JsonIn& in);

// Adds POST run, POST run/{id}/cancel, GET run/{id} and DELETE run/{id}; an id that is not a Bid
// leaves the route unmatched.
void addRunRoutes(http::RouteTable& table);

}  // namespace lumra::client

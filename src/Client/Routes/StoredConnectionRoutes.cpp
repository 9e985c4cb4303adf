/*
 * Maps list, save and remove requests onto the client's connection store and renders the list each
 * operation returns. A save first decodes its body, and whether an id could be read decides which
 * store operation runs.
 */
#include "Client/Routes/StoredConnectionRoutes.hpp"

#include <utility>

#include "Client/Client.hpp"
#include "Client/ConnectionStore.hpp"
#include "Support/Error.hpp"

namespace lumra::client {

namespace {

// Looked up per request, so a client without a store fails the request with an exception, not the
// adding of the routes.
ConnectionCache& store(Client& client) {
  ConnectionCache* stored = client.storedConnections();
  if (!stored) throw support::Error(support::ErrorKind::Internal, "no connection store");
  return *stored;
}

http::Response storedConnectionsResponse(const StoredConnections& list) {
  support::JsonArray items;
  items.reserve(list.size());
  for (const StoredConnection& stored : list) items.push_back(storedConnectionToJson(stored));
  return http::jsonOk(support::Json(std::move(items)));
}

http::Response saveStoredConnection(http::RequestContext& context) {
  http::HandlerStep<NewStoredConnection> body =
      http::jsonBody(context.request, newStoredConnectionFromJson);
  // The body is settled before the store is looked up, so an unreadable one gets its own answer
  // even when there is no store.
  if (body.isEarly()) return body.takeEarly();
  const NewStoredConnection& request = body.get();
  ConnectionCache& cache = store(context.client);
  // With hasId false, request.stored carries kPlaceholderBid, which must not reach save: entries
  // without an id would all share that one.
  return storedConnectionsResponse(request.hasId ? cache.save(request.stored)
                                                 : cache.saveNew(request.stored));
}

}  // namespace

NewStoredConnection newStoredConnectionFromJson(const support::JsonIn& in) {
  try {
    // An entry that lacks only its id fails here and succeeds below with hasId false. One with a
    // good id but another bad member fails both times, and the second failure is reported.
    return NewStoredConnection{storedConnectionFromJson(in), true};
  } catch (const support::JsonDecodeError&) {
    // Read again below with an id of our own; this failure is never the one reported.
  }
  const support::JsonObject* object = in.value().asObject();
  // fail throws, so object is not null past this line.
  if (!object) in.fail(support::typeMismatchText("deferId", in.kind()));
  // The incoming JSON is const, so the id is replaced in a copy.
  support::JsonObject withId = *object;
  withId.set("id", support::Json(std::string(kPlaceholderBid)));
  const support::Json value(std::move(withId));
  // Passing on the original path makes errors of this reading point to the same place in the body
  // as those of the first.
  return NewStoredConnection{storedConnectionFromJson(support::JsonIn(value, in.path())), false};
}

void addStoredConnectionRoutes(http::RouteTable& table) {
  table.add("storedconnection",
            http::route(http::Method::Get, http::segment("storedconnection"),
                        http::Handler([](http::RequestContext& context) {
                          return storedConnectionsResponse(store(context.client).list());
                        })));
  table.add("storedconnection", http::route(http::Method::Post, http::segment("storedconnection"),
                                            http::Handler(saveStoredConnection)));
  table.add("storedconnection",
            http::route(http::Method::Delete,
                        http::patterns({http::segment("storedconnection"),
                                        http::capture<entity::Bid>(entity::parseBid)}),
                        [](const http::Captures& captures) {
                          // Copied out of the captures so that the handler owns its id and does
                          // not depend on their lifetime.
                          entity::Bid id = captures.at<entity::Bid>(0);
                          return http::Handler([id](http::RequestContext& context) {
                            return storedConnectionsResponse(store(context.client).remove(id));
                          });
                        }));
}

}  // namespace lumra::client

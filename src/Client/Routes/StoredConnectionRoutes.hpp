#pragma once
// The "storedconnection" resource: GET lists the stored connections, POST saves one (under the
// id it carries, or a fresh one when it carries none usable), DELETE storedconnection/{id}
// removes one. Every success answers the store's whole list as a bare JSON array; only an
// unreadable POST body is answered 400. Failures of the store reach the server as exceptions.
// Threads: handlers run on the server's request threads; the store serialises them.
#include <string_view>
#include <variant>

#include "Client/StoredConnection.hpp"
#include "Http/ApiRouting.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::client {

// A save request's body: a complete entry, or one whose id is still to be drawn.
struct NewStoredConnection {
  StoredConnection stored;
  bool hasId = true;
};

// Stands in for a missing or unusable "id" while the rest of the body is read; never stored.
inline constexpr std::string_view kPlaceholderBid = "lumralumralumra4";

// The body as a complete entry when it reads as one; otherwise, when it is an object, read again
// with its "id" replaced by kPlaceholderBid (hasId false). The first reading's failure is
// dropped. Throws support::JsonDecodeError: "expected deferId, encountered Array" for a body that
// is no object, or the second reading's failure.
NewStoredConnection newStoredConnectionFromJson(const support::JsonIn& in);

// Adds GET and POST "storedconnection" and DELETE "storedconnection/{id}".
void addStoredConnectionRoutes(http::RouteTable& table);

}  // namespace lumra::client

#pragma once
// One connection of the HTTP server (HttpServer.hpp, whose contract it keeps): its requests read,
// checked and answered one after another until the connection is to close, each read and write
// bounded in time or progress, and the rest of a refused request drained before the close. The
// server's own; no other component includes it.
// Threads: a connection is served on a thread of its own; what the connections share is safe to
// use from all of them.
#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <stop_token>

#include "Http/BodyBudget.hpp"
#include "Http/ConnectionTable.hpp"
#include "Http/HttpServer.hpp"

namespace lumra::http {

// What every connection of one server shares; lives as long as the server's state.
struct ServerShared {
  HttpServerSettings settings;
  Application application;
  ExceptionHook hook;
  BodyLimitFn bodyLimitFor;
  std::uint16_t port = 0;
  ConnectionTable table;
  BodyBudget bodyBudget;

  explicit ServerShared(const HttpServerSettings& chosen)
      : settings(chosen),
        table(std::max<std::size_t>(chosen.maxConnections, 1)),
        bodyBudget(chosen.bodyBudget) {}
};

// Serves the connection of socket until it is to close, or until stop (which shuts the socket
// down, ending a blocked read or write), then shuts the socket down and leaves shared.table before
// its descriptor is closed, so that nothing shuts down a descriptor reused meanwhile. A failure of
// the application is answered as HttpServer.hpp says; any other exception leaves it, the
// connection closed and left all the same.
// Requires: shared outlives the call; id is the socket's entry in shared.table.
void serveConnection(boost::asio::ip::tcp::socket socket, ServerShared& shared,
                     ConnectionTable::Id id, const std::stop_token& stop);

}  // namespace lumra::http

#pragma once
// GET /client/status ("The client is running.") and GET /client/version (the build version as
// JSON). Neither reads the client state or the request.
// Threads: the handlers keep no state and run on any of the server's request threads at once.
#include "Http/ApiRouting.hpp"

namespace lumra::client {

inline constexpr std::string_view kStatusText = "The client is running.";

void addStatusRoutes(http::RouteTable& table);
void addVersionRoutes(http::RouteTable& table);

}  // namespace lumra::client

/*
 * Adds two GET routes to the caller's table: status answers a fixed text, and version answers a
 * JSON body prepared when the route is added.
 */
#include "Client/StatusRoutes.hpp"

#include "Client/Version.hpp"

namespace lumra::client {

void addStatusRoutes(RouteTable& table) {
  table.add("status", route(Method::Get, segment("status"), Handler([](RequestContext&) {
                              return textResponse(kStatusOk, {}, std::string(kStatusText));
                            })));
}

void addVersionRoutes(RouteTable& table) {
  // Rendered once: the build version never changes while the process runs.
  const std::string body = support::writeJson(versionToJson(buildVersion()));
  // The handler keeps its own copy of body, because it runs after this function's local is gone.
  table.add("version",
            route(Method::Get, segment("version"), Handler([body](RequestContext&) -> Response {
                    return BufferedResponse{kStatusOk, jsonHeaders(), body};
                  })));
}

}  // namespace lumra::client

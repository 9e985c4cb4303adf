/*
 * Registers two GET routes whose answers are fixed when the routes are added or compiled, so the
 * handlers ignore their request context.
 */
#include "Client/Routes/StatusRoutes.hpp"

#include "Client/Version.hpp"

namespace lumra::client {

void addStatusRoutes(http::RouteTable& table) {
  table.add("status", http::route(http::Method::Get, http::segment("status"),
                                  http::Handler([](http::RequestContext&) {
                                    return http::textResponse(http::kStatusOk, {},
                                                              std::string(kStatusText));
                                  })));
}

void addVersionRoutes(http::RouteTable& table) {
  // Rendered once: the build version never changes while the process runs.
  const std::string body = support::writeJson(versionToJson(buildVersion()));
  // The handler captures the rendered text by value, as the local is gone once this function
  // returns. Each answer gets its own copy, so concurrent requests only read the captured one.
  table.add("version",
            http::route(http::Method::Get, http::segment("version"),
                        http::Handler([body](http::RequestContext&) -> http::Response {
                          return http::BufferedResponse{http::kStatusOk, http::jsonHeaders(), body};
                        })));
}

}  // namespace lumra::client

#pragma once
// Which requests the server admits by what their header says of where they come from and what
// they name: a Host of this server, an Origin of its own or none, a Sec-Fetch-Site of its own
// pages or of the user's own act, and a target that is a path ("/...") or an http:// address of
// this server, so that web pages in a browser on the same machine cannot drive the API.
// Threads: pure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Http/ApiRequest.hpp"
#include "Http/ApiResponse.hpp"

namespace lumra::http {

// The path and query of a request target: the target itself in origin form ("/..."), the part
// after the authority in absolute form ("http://host:port/...", "/" when nothing follows the
// authority), with the authority (to be checked as a Host header is); nothing for the other
// forms ("*", "host:port", another scheme), which name no path this server serves.
struct TargetParts {
  std::string originForm;
  std::optional<std::string> authority;
};
std::optional<TargetParts> targetParts(std::string_view target);

// The refusal of a request of this server at port (that listens on 127.0.0.1) that comes from
// somewhere it may not: 403, or 400 when a header that would say so is there twice (which of the
// two a browser sent cannot be told); nothing for one admitted. targetAuthority is the authority
// of an absolute target (targetParts), checked as a Host header is.
std::optional<Response> admissionFailure(const Request& request,
                                         const std::optional<std::string>& targetAuthority,
                                         std::uint16_t port);

// Whether the Host value names this server (127.0.0.1, localhost or [::1] with the port).
bool isAllowedHost(std::string_view host, std::uint16_t port);
// Whether an Origin value is this server's own origin (http:// and an allowed host).
bool isAllowedOrigin(std::string_view origin, std::uint16_t port);

}  // namespace lumra::http

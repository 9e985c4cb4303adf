#include "Http/RequestAdmission.hpp"

#include <algorithm>
#include <utility>

#include "Http/AsciiCase.hpp"

namespace lumra::http {

namespace {

// The one answer to a request from another origin, whichever header gave it away.
constexpr std::string_view kForeignOrigin = "request refused: foreign Origin";

// Whether a Sec-Fetch-Site value admits the request: the API's own pages (same-origin) or the
// user's own act (none: typed into the address bar, a bookmark). A page of another port is
// another origin even though the browser calls it same-site.
bool isAllowedFetchSite(std::string_view site) {
  const std::string lowered = lowerAscii(site);
  return lowered == "same-origin" || lowered == "none";
}

}  // namespace

std::optional<TargetParts> targetParts(std::string_view target) {
  if (target.starts_with('/')) return TargetParts{std::string(target), std::nullopt};
  constexpr std::string_view kScheme = "http://";
  if (target.size() < kScheme.size() ||
      !equalsIgnoringCase(target.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  const std::string_view rest = target.substr(kScheme.size());
  const std::size_t pathAt = std::min(rest.find('/'), rest.find('?'));
  if (pathAt == std::string_view::npos) return TargetParts{"/", std::string(rest)};
  std::string originForm(rest.substr(pathAt));
  if (originForm.front() == '?') originForm.insert(0, "/");
  return TargetParts{std::move(originForm), std::string(rest.substr(0, pathAt))};
}

std::optional<Response> admissionFailure(const Request& request,
                                         const std::optional<std::string>& targetAuthority,
                                         std::uint16_t port) {
  for (std::string_view name : {"Host", "Origin", "Sec-Fetch-Site"}) {
    std::size_t count = 0;
    for (const Header& header : request.headers) count += headerNameEquals(header.name, name);
    if (count > 1) {
      return badRequestResponse("request refused: more than one " + std::string(name) + " header");
    }
  }
  const Header* host = findHeader(request.headers, "Host");
  if (host == nullptr || !isAllowedHost(host->value, port)) {
    return forbiddenResponse("request refused: unexpected Host header");
  }
  if (targetAuthority && !isAllowedHost(*targetAuthority, port)) {
    return forbiddenResponse("request refused: the request target names another server");
  }
  const Header* origin = findHeader(request.headers, "Origin");
  if (origin != nullptr && !isAllowedOrigin(origin->value, port)) {
    return forbiddenResponse(kForeignOrigin);
  }
  // Browsers send no Origin on no-cors GETs (an image, a script, fetch in no-cors mode), but
  // they do say where such a request comes from.
  const Header* site = findHeader(request.headers, "Sec-Fetch-Site");
  if (site != nullptr && !isAllowedFetchSite(site->value)) {
    return forbiddenResponse(kForeignOrigin);
  }
  return std::nullopt;
}

bool isAllowedHost(std::string_view host, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  const std::string lowered = lowerAscii(host);
  return lowered == "127.0.0.1" + suffix || lowered == "localhost" + suffix ||
         lowered == "[::1]" + suffix;
}

bool isAllowedOrigin(std::string_view origin, std::uint16_t port) {
  const std::string lowered = lowerAscii(origin);
  constexpr std::string_view kScheme = "http://";
  return lowered.starts_with(kScheme) &&
         isAllowedHost(std::string_view(lowered).substr(kScheme.size()), port);
}

}  // namespace lumra::http

/*
 * Finds the handler and body limit for a request by running its method and path segments through
 * nested closures. Patterns take segments from the front and collect captures, a route accepts
 * only when nothing is left over, and routePrefix hands what its prefix left to the routes its
 * makers build. RouteTable groups rows by entry and turns them into one such prefix route.
 * dispatchRoutes and routeBodyLimit share matchRoute, so for the same routes and request the limit
 * belongs to the route that answers.
 */
#include "Http/ApiRouting.hpp"

#include <array>
#include <utility>

#include "Support/Utf8.hpp"

namespace lumra::http {

namespace {

// A name without an entry in the table is skipped; a name listed twice would add its rows twice,
// as clientRoutes scans the entries once per name.
constexpr std::array<std::string_view, 10> kEntryOrder{
    "chartdata", "status", "connection",       "dataset", "known-host",
    "lexSql",    "run",    "storedconnection", "table",   "version"};

}  // namespace

PathPattern segment(std::string literal) {
  return [literal = std::move(literal)](
             std::span<const std::string> segments) -> std::optional<PatternMatch> {
    if (segments.empty() || segments.front() != literal) return std::nullopt;
    return PatternMatch{{}, 1};
  };
}

PathPattern captureSegment() {
  return capture<std::string>(
      [](std::string_view text) { return std::optional<std::string>(text); });
}

PathPattern remainingSegments() {
  return [](std::span<const std::string> segments) -> std::optional<PatternMatch> {
    PatternMatch match;
    // The segments are copied, so the capture does not depend on the span's storage. With nothing
    // left it holds an empty vector, which still counts as a match.
    match.captures.push(std::vector<std::string>(segments.begin(), segments.end()));
    match.consumed = segments.size();
    return match;
  };
}

PathPattern emptyPattern() {
  return [](std::span<const std::string>) -> std::optional<PatternMatch> { return PatternMatch{}; };
}

PathPattern thenPattern(PathPattern p, PathPattern q) {
  return [p = std::move(p),
          q = std::move(q)](std::span<const std::string> segments) -> std::optional<PatternMatch> {
    std::optional<PatternMatch> first = p(segments);
    if (!first) return std::nullopt;
    // q counts from where p stopped, so the two counts are added: on client/table/t1,
    // segment("client") then captureSegment() consume 1 + 1 = 2 and leave t1. A pattern must not
    // report more segments than it was given, or subspan is undefined.
    std::optional<PatternMatch> second = q(segments.subspan(first->consumed));
    if (!second) return std::nullopt;
    first->captures.append(second->captures);
    first->consumed += second->consumed;
    return first;
  };
}

PathPattern patterns(std::vector<PathPattern> parts) {
  // Starting from the empty pattern makes an empty list match while consuming nothing.
  PathPattern combined = emptyPattern();
  for (PathPattern& part : parts) combined = thenPattern(std::move(combined), std::move(part));
  return combined;
}

Route route(Method method, PathPattern pattern, HandlerMaker makeHandler, BodyLimit bodyLimit) {
  return [method, pattern = std::move(pattern), makeHandler = std::move(makeHandler), bodyLimit](
             Method requestMethod,
             std::span<const std::string> segments) -> std::optional<RouteMatch> {
    if (requestMethod != method) return std::nullopt;
    std::optional<PatternMatch> match = pattern(segments);
    if (!match || match->consumed != segments.size()) return std::nullopt;
    // The maker runs on every match, even when only the body limit is wanted, so work for the
    // request belongs in the handler it returns.
    return RouteMatch{makeHandler(match->captures), bodyLimit};
  };
}

Route route(Method method, PathPattern pattern, Handler handler, BodyLimit bodyLimit) {
  return route(method, std::move(pattern),
               HandlerMaker([handler = std::move(handler)](const Captures&) { return handler; }),
               bodyLimit);
}

Route routePrefix(PathPattern prefix, std::vector<RouteMaker> makers) {
  return [prefix = std::move(prefix), makers = std::move(makers)](
             Method method, std::span<const std::string> segments) -> std::optional<RouteMatch> {
    std::optional<PatternMatch> match = prefix(segments);
    if (!match) return std::nullopt;
    const std::span<const std::string> rest = segments.subspan(match->consumed);
    for (const RouteMaker& maker : makers) {
      // Makers get the prefix's captures, known only now, so the routes are built anew for each
      // request. A row that refuses the method or path lets the next one try; the first match
      // wins.
      if (std::optional<RouteMatch> found = maker(match->captures)(method, rest)) return found;
    }
    return std::nullopt;
  };
}

void RouteTable::add(std::string_view entry, Route row) {
  for (Entry& existing : entries_) {
    if (existing.name == entry) {
      existing.rows.push_back(std::move(row));
      return;
    }
  }
  entries_.push_back(Entry{std::string(entry), {}});
  entries_.back().rows.push_back(std::move(row));
}

Route RouteTable::clientRoutes() const {
  std::vector<RouteMaker> makers;
  auto addEntry = [&makers](const Entry& entry) {
    for (const Route& row : entry.rows) {
      // Copying the row frees the returned route from the table's lifetime; rows added later do
      // not appear in it.
      makers.push_back([row](const Captures&) { return row; });
    }
  };
  for (std::string_view name : kEntryOrder) {
    for (const Entry& entry : entries_) {
      if (entry.name == name) addEntry(entry);
    }
  }
  for (const Entry& entry : entries_) {
    bool known = false;
    for (std::string_view name : kEntryOrder) known = known || entry.name == name;
    if (!known) addEntry(entry);
  }
  return routePrefix(segment("client"), std::move(makers));
}

namespace {

std::optional<RouteMatch> matchRoute(std::span<const Route> routes, const Request& request) {
  const std::optional<Method> method = parseMethod(request.method);
  if (!method) return std::nullopt;
  for (const Route& candidate : routes) {
    if (std::optional<RouteMatch> found = candidate(*method, request.segments)) return found;
  }
  return std::nullopt;
}

}  // namespace

Response dispatchRoutes(std::span<const Route> routes, RequestContext& context) {
  std::optional<RouteMatch> found = matchRoute(routes, context.request);
  if (!found) return notFoundResponse();
  return found->handler(context);
}

BodyLimit routeBodyLimit(std::span<const Route> routes, const Request& request) {
  const std::optional<RouteMatch> found = matchRoute(routes, request);
  return found ? found->bodyLimit : kDefaultBodyLimit;
}

std::optional<std::string> queryParam(std::string_view name, const Request& request) {
  for (const QueryPair& pair : request.query) {
    if (support::lossyUtf8(pair.name) != name) continue;
    // The first pair with the name decides: for x without a value followed by x=1, the answer is
    // nullopt, not 1.
    if (!pair.value) return std::nullopt;
    return support::lossyUtf8(*pair.value);
  }
  return std::nullopt;
}

}  // namespace lumra::http

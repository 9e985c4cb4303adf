#pragma once
// The vocabulary every API route is declared with: path patterns, routes, route prefixes, the
// route table that resources add their routes to, the dispatcher, and the request-input steps
// queryParam and jsonBody.
//
// A resource adds its routes from its own file, for example
//   void addLexRoutes(RouteTable& table) {
//     table.add("lexSql", route(Method::Post, segment("lexSql"), [](const Captures&) {
//       return Handler([](RequestContext& ctx) { ... return jsonOk(...); });
//     }, kScriptBodyLimit));
//   }
// Every route states how large a body it reads (kDefaultBodyLimit unless it says otherwise); the
// server answers a larger one 413 before reading it (see routeBodyLimit).
// Threads: routes, patterns and a built table are immutable and shared by all requests.
#include <any>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Http/ApiRequest.hpp"
#include "Http/ApiResponse.hpp"
#include "Support/Error.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"
#include "Support/ResourceScope.hpp"

namespace lumra::client {
class Client;
}

namespace lumra::http {

// What a handler runs with: the application's state, the request and the request's resource
// scope. The server only passes the state through; the routes above it know its type.
struct RequestContext {
  client::Client& client;
  const Request& request;
  support::ResourceScope& scope;  // closed once the response has been sent
};

// A handler answers on either side of its HandlerStep with a Response, so it returns one.
// It may throw; the server answers a throw with the 500 JSON error body.
using Handler = std::function<Response(RequestContext&)>;

// The values a pattern captured, in capture order.
class Captures {
 public:
  // Requires: index < size() and the capture there holds a T (as its pattern produced it).
  template <class T>
  const T& at(std::size_t index) const {
    return std::any_cast<const T&>(values_.at(index));
  }
  std::size_t size() const noexcept { return values_.size(); }
  void push(std::any value) { values_.push_back(std::move(value)); }
  void append(const Captures& other) {
    values_.insert(values_.end(), other.values_.begin(), other.values_.end());
  }

 private:
  std::vector<std::any> values_;
};

struct PatternMatch {
  Captures captures;
  std::size_t consumed = 0;  // segments taken from the front
};
using PathPattern = std::function<std::optional<PatternMatch>(std::span<const std::string>)>;

// Matches one segment equal to the literal (exact, case-sensitive).
PathPattern segment(std::string literal);
// Matches one segment the parse function accepts and captures the parsed value (a T).
template <class T>
PathPattern capture(std::function<std::optional<T>(std::string_view)> parse) {
  return [parse = std::move(parse)](
             std::span<const std::string> segments) -> std::optional<PatternMatch> {
    if (segments.empty()) return std::nullopt;
    std::optional<T> value = parse(segments.front());
    if (!value) return std::nullopt;
    PatternMatch match;
    match.captures.push(std::move(*value));
    match.consumed = 1;
    return match;
  };
}
// Matches any one segment and captures its text (a std::string).
PathPattern captureSegment();
// Matches always and captures the remaining segments (a std::vector<std::string>).
PathPattern remainingSegments();
// Matches always, consuming nothing.
PathPattern emptyPattern();
// p, then q on what p left; captures p's then q's.
PathPattern thenPattern(PathPattern p, PathPattern q);
// thenPattern over a list, left to right.
PathPattern patterns(std::vector<PathPattern> parts);

// The largest request body a route reads, in bytes.
struct BodyLimit {
  std::size_t bytes = 0;
};
// Enough for any record a route takes (a connection is a few kilobytes).
inline constexpr BodyLimit kDefaultBodyLimit{256u * 1024};
// For routes that take SQL scripts: generous, but finite.
inline constexpr BodyLimit kScriptBodyLimit{128u * 1024 * 1024};
// For routes that take a result's columns in their body: the widest result's (1,664 columns of
// the longest names, every byte of them escaped as JSON may escape it) fits, as it fits a target.
inline constexpr BodyLimit kSchemaBodyLimit{4u * 1024 * 1024};

// What a route gives for a request it answers.
struct RouteMatch {
  Handler handler;
  BodyLimit bodyLimit = kDefaultBodyLimit;
};

using HandlerMaker = std::function<Handler(const Captures&)>;
using Route = std::function<std::optional<RouteMatch>(Method, std::span<const std::string>)>;
using RouteMaker = std::function<Route(const Captures&)>;

// Yields the handler when the method equals method and the pattern consumes every segment.
Route route(Method method, PathPattern pattern, HandlerMaker makeHandler,
            BodyLimit bodyLimit = kDefaultBodyLimit);
// Shorthand for a route whose handler needs no captures.
Route route(Method method, PathPattern pattern, Handler handler,
            BodyLimit bodyLimit = kDefaultBodyLimit);
// Matches the prefix, then tries the routes the makers give, in order, on what the prefix left.
Route routePrefix(PathPattern prefix, std::vector<RouteMaker> makers);

// The API's routes below /client/. Each resource entry is named by its first segment; entries
// are tried in the fixed order of the API (chartdata, status, connection, dataset, known-host,
// lexSql, run, storedconnection, table, version; any other name after those, in the order added),
// the rows of one entry in the order they were added.
class RouteTable {
 public:
  void add(std::string_view entry, Route row);
  // routePrefix(segment("client"), all rows in order).
  Route clientRoutes() const;

 private:
  struct Entry {
    std::string name;
    std::vector<Route> rows;
  };
  std::vector<Entry> entries_;
};

// The chosen handler's response, or notFoundResponse when the method is none of the nine standard
// ones or no route matches. Catches nothing.
Response dispatchRoutes(std::span<const Route> routes, RequestContext& context);
// The body limit of the route that answers the request (its method and path; the body is not
// looked at), or kDefaultBodyLimit when none does.
BodyLimit routeBodyLimit(std::span<const Route> routes, const Request& request);

// The value of the first pair named name (exact), or nullopt when absent or written without "=".
// Malformed UTF-8 in the value is replaced by U+FFFD.
std::optional<std::string> queryParam(std::string_view name, const Request& request);

// The memory a request body's JSON value may take beyond the size of the body: enough for any
// shape of body up to about 512 KiB (tens of thousands of values, the widest result's schema
// among them), while a large body's value stays in proportion to it (the large bodies routes take
// are scripts, whose value is one string no longer than the body).
inline constexpr std::size_t kJsonBodyTreeAllowance = 16u * 1024 * 1024;
inline constexpr int kStatusContentTooLarge = 413;
inline constexpr std::string_view kTooManyValuesText =
    "request body holds too many values: its JSON would take more than 16 MiB of memory beyond "
    "its own size (a body of up to 512 KiB always fits)";

// The body decoded from JSON with reader (a callable support::JsonIn -> T that throws
// support::JsonDecodeError on a shape it rejects), or the 400 answer
// "error decoding JSON body: Error in <path>: <reason>". A body whose value would take more
// memory than its size + kJsonBodyTreeAllowance (a large body of tiny values, some 300,000
// numbers or more) is answered 413 kTooManyValuesText instead: no route reads such a body.
template <class Reader>
auto jsonBody(const Request& request, Reader&& reader)
    -> HandlerStep<std::decay_t<decltype(reader(std::declval<const support::JsonIn&>()))>> {
  using T = std::decay_t<decltype(reader(std::declval<const support::JsonIn&>()))>;
  support::Json value;
  try {
    support::JsonLimits limits;
    limits.maxTreeBytes = request.body.size() + kJsonBodyTreeAllowance;
    value = support::parseJson(request.body, limits);
  } catch (const support::JsonSyntaxError& e) {
    return HandlerStep<T>::early(
        badRequestResponse("error decoding JSON body: Error in $: " + e.description()));
  } catch (const support::JsonTooLargeError&) {
    return HandlerStep<T>::early(errorResponse(kStatusContentTooLarge, kTooManyValuesText));
  }
  try {
    return HandlerStep<T>::value(reader(support::JsonIn(value)));
  } catch (const support::JsonDecodeError& e) {
    return HandlerStep<T>::early(
        badRequestResponse(std::string("error decoding JSON body: ") + e.what()));
  }
}

}  // namespace lumra::http

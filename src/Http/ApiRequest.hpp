#pragma once
// A request as the HTTP server hands it to the application: the method as sent, the path split
// at "/" before each segment was percent-decoded (so an encoded "/" stays inside its segment),
// the decoded query pairs and the body.
// Threads: a Request is a plain value, used by the thread that answers it, which may call its
// clientGone; the functions are pure.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Http/ApiResponse.hpp"

namespace lumra::http {

// The nine standard methods; any other method token is no Method.
enum class Method { Get, Post, Head, Put, Delete, Trace, Connect, Options, Patch };
// The method whose name equals the text exactly (case-sensitive), or nullopt.
std::optional<Method> parseMethod(std::string_view text) noexcept;

struct QueryPair {
  std::string name;
  std::optional<std::string> value;  // absent for a pair written without "="
};

struct Request {
  std::string method;  // the request line's method, as sent
  std::string target;  // the raw request target (path and query)
  std::vector<std::string> segments;
  std::vector<QueryPair> query;
  HeaderList headers;
  std::string body;
  // Whether the client has closed its end of the connection since, so no answer will reach it
  // (a client that gave up waiting). Callable while the request is being answered; empty for a
  // request that came over no connection.
  std::function<bool()> clientGone;
};

// Percent-decodes text; "%" not followed by two hexadecimal digits stays as it is. With
// plusIsSpace (query strings) "+" becomes a space.
std::string percentDecode(std::string_view text, bool plusIsSpace = false);
// The raw path split at "/" and then decoded: "/a/b" gives a, b; "/a/" gives a and ""; "/" and
// "" give no segment.
std::vector<std::string> splitPath(std::string_view rawPath);
// "a=1&b&c=" gives (a, 1), (b, none), (c, ""); empty pieces between "&" are skipped.
std::vector<QueryPair> parseQuery(std::string_view rawQuery);
// Splits a request target into path segments and query pairs.
Request requestFromTarget(std::string method, std::string target);
// How many path segments and query pairs requestFromTarget makes of the target at most, counted
// without splitting it.
std::size_t targetPieces(std::string_view target) noexcept;

// The request as text for logs: method, target and headers, one per line, with the values of
// Cookie, Authorization, Proxy-Authorization and similar credential headers masked.
std::string requestDisplayText(const Request& request);

}  // namespace lumra::http

/*
 * Drives the HTTP routing layer without a socket: a request is built from a method and a target,
 * and the route list picks the handler that answers it. The dispatch helper sends one request
 * through dispatchRoutes and returns status and body. Other tests call the steps around routing
 * directly, such as path splitting, header masking and JSON body decoding. A request that no route
 * takes ends as a 404, while a body that cannot be decoded is answered with 400.
 */
#include <gtest/gtest.h>

#include "Client/Client.hpp"
#include "Client/Routes/StatusRoutes.hpp"
#include "Entity/Types/Bid.hpp"
#include "Http/ApiRouting.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::client {
namespace {

// A handler answering 200 with the given text.
http::Handler answer(std::string text) {
  // The text is captured by value because the handler outlives this call.
  return [text](http::RequestContext&) { return http::textResponse(http::kStatusOk, {}, text); };
}

// The status and body a route list gives for the method and target.
std::pair<int, std::string> dispatch(const std::vector<http::Route>& routes, std::string method,
                                     std::string target) {
  const http::Request request = http::requestFromTarget(std::move(method), std::move(target));
  sql::ResourceScope scope;
  Client client(ClientParts{.logger = [](logging::RawLogEvent) {},
                            .serverUrl = "http://127.0.0.1:1",
                            .http = std::make_shared<const http::HttpClient>(),
                            .resultCache = nullptr});
  http::RequestContext context{client, request, scope};
  auto response = std::get<http::BufferedResponse>(http::dispatchRoutes(routes, context));
  return {response.status, response.body};
}

TEST(ApiRequestTest, SplitsThePathBeforeDecodingEachSegment) {
  // Splitting comes first, so %2F puts a slash inside a segment instead of starting a new one. A
  // trailing slash adds an empty segment, though "/" alone has none. Escapes without two hex
  // digits stay as written. The length 3 is given because a plain literal would end at the NUL.
  const struct {
    std::string_view path;
    std::vector<std::string> segments;
  } cases[] = {
      {"", {}},
      {"/", {}},
      {"/client", {"client"}},
      {"/client/", {"client", ""}},
      {"/a/b%2Fc", {"a", "b/c"}},
      {"/st%61tus", {"status"}},
      {"/x%zz/%", {"x%zz", "%"}},
      {"/a%00b", {std::string("a\0b", 3)}},
  };
  for (const auto& c : cases) EXPECT_EQ(http::splitPath(c.path), c.segments) << c.path;
}

TEST(ApiRequestTest, MasksCredentialHeadersInDisplayText) {
  http::Request request = http::requestFromTarget("GET", "/client/x?a=1");
  // The lower-case name below checks that header names are matched without regard to case.
  request.headers = {{"Cookie", "session=secret"},
                     {"authorization", "Bearer t0ken"},
                     {"Proxy-Authorization", "Basic abc"},
                     {"Accept", "text/plain"}};
  const std::string text = http::requestDisplayText(request);
  EXPECT_NE(text.find("GET /client/x?a=1"), std::string::npos);
  EXPECT_NE(text.find("Accept: text/plain"), std::string::npos);
  for (std::string_view secret : {"secret", "t0ken", "abc"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

TEST(ApiRoutingTest, RoutesMatchMethodAndWholePathExactly) {
  http::RouteTable table;
  addStatusRoutes(table);
  const std::vector<http::Route> routes{table.clientRoutes()};
  // The path is decoded before it is matched and the query is left out, so st%61tus and status?x=1
  // both answer. Method and path are case-sensitive, a trailing slash counts as one more, empty
  // segment, and HEAD is not served by the GET route.
  const struct {
    std::string_view method;
    std::string_view target;
    int status;
  } cases[] = {
      {"GET", "/client/status", 200},
      {"GET", "/client/st%61tus", 200},
      {"GET", "/client/status?x=1", 200},
      {"get", "/client/status", 404},
      {"HEAD", "/client/status", 404},
      {"POST", "/client/status", 404},
      {"BREW", "/client/status", 404},
      {"GET", "/client/status/", 404},
      {"GET", "/client/Status", 404},
      {"GET", "/client/status/more", 404},
      {"GET", "/client", 404},
      {"GET", "/client/", 404},
  };
  for (const auto& c : cases) {
    const auto [status, body] = dispatch(routes, std::string(c.method), std::string(c.target));
    EXPECT_EQ(status, c.status) << c.method << " " << c.target;
    if (c.status == 404) {
      EXPECT_EQ(body, R"({"status":404,"message":"not found"})");
    }
  }
}

TEST(ApiRoutingTest, FirstMatchingRouteAnswersAndCapturesComeInOrder) {
  // Routes are tried in order. The first needs exactly three segments, so /x/abc falls through to
  // the second, whose single capture is the list of remaining segments: two there, none for an
  // empty target. The fixed segment x takes no capture number, so abc is capture 0 and 42 is
  // capture 1.
  const std::vector<http::Route> routes{
      http::route(
          http::Method::Get,
          http::patterns({http::segment("x"), http::captureSegment(), http::captureSegment()}),
          http::HandlerMaker([](const http::Captures& captures) {
            return answer(captures.at<std::string>(0) + "," + captures.at<std::string>(1));
          })),
      http::route(http::Method::Get, http::remainingSegments(),
                  http::HandlerMaker([](const http::Captures& captures) {
                    return answer("rest:" +
                                  std::to_string(captures.at<std::vector<std::string>>(0).size()));
                  })),
  };
  EXPECT_EQ(dispatch(routes, "GET", "/x/abc/42").second, "abc,42");
  EXPECT_EQ(dispatch(routes, "GET", "/x/abc").second, "rest:2");
  EXPECT_EQ(dispatch(routes, "GET", "").second, "rest:0");
}

TEST(ApiRoutingTest, BodyLimitIsTheAnsweringRoutesOrTheDefault) {
  const std::vector<http::Route> routes{http::routePrefix(
      http::segment("p"), {[](const http::Captures&) {
                             return http::route(http::Method::Post, http::segment("big"),
                                                answer("big"), http::BodyLimit{1234});
                           },
                           [](const http::Captures&) {
                             return http::route(http::Method::Post, http::segment("plain"),
                                                answer("plain"));
                           }})};
  // A route's own limit counts only when its method matches as well as its path: GET /p/big gets
  // the default although POST /p/big allows 1234. The query plays no part.
  const struct {
    const char* method;
    const char* target;
    std::size_t limit;
  } cases[] = {
      {"POST", "/p/big", 1234},
      {"POST", "/p/big?x=1", 1234},
      {"GET", "/p/big", http::kDefaultBodyLimit.bytes},
      {"POST", "/p/plain", http::kDefaultBodyLimit.bytes},
      {"POST", "/elsewhere", http::kDefaultBodyLimit.bytes},
      {"BREW", "/p/big", http::kDefaultBodyLimit.bytes},
  };
  for (const auto& c : cases) {
    const http::Request request = http::requestFromTarget(c.method, c.target);
    EXPECT_EQ(http::routeBodyLimit(routes, request).bytes, c.limit) << c.method << " " << c.target;
  }
  EXPECT_EQ(dispatch(routes, "POST", "/p/big").second, "big");
}

TEST(ApiRoutingTest, PrefixOffersItsRestToItsRoutes) {
  // The routes inside see the path without the leading p. For /p nothing is left, which the empty
  // pattern takes; /p/r suits neither route and is a 404, so a matching prefix does not answer by
  // itself.
  const std::vector<http::Route> routes{http::routePrefix(
      http::segment("p"), {[](const http::Captures&) {
                             return http::route(http::Method::Get, http::segment("q"), answer("q"));
                           },
                           [](const http::Captures&) {
                             return http::route(http::Method::Get, http::emptyPattern(),
                                                answer("bare"));
                           }})};
  EXPECT_EQ(dispatch(routes, "GET", "/p").second, "bare");
  EXPECT_EQ(dispatch(routes, "GET", "/p/q").second, "q");
  EXPECT_EQ(dispatch(routes, "GET", "/p/r").first, 404);
}

TEST(ApiRoutingTest, BidCaptureRejectsOtherSegments) {
  // The parser helps decide whether the route matches: a segment it rejects makes the route not
  // apply, so the answer is 404 and not 400. The path /run has no segment to capture.
  const std::vector<http::Route> routes{http::route(
      http::Method::Delete,
      http::patterns({http::segment("run"), http::capture<entity::Bid>([](std::string_view text) {
                        return entity::parseBid(text);
                      })}),
      http::HandlerMaker([](const http::Captures&) { return answer("deleted"); }))};
  EXPECT_EQ(dispatch(routes, "DELETE", "/run/abcdefghijkmnpq2").second, "deleted");
  EXPECT_EQ(dispatch(routes, "DELETE", "/run/not-a-bid").first, 404);
  EXPECT_EQ(dispatch(routes, "DELETE", "/run").first, 404);
}

TEST(ApiRoutingTest, EntriesAreTriedInTheApiOrderWhateverTheOrderAdded) {
  // Both entries take every GET path, so whichever is tried first answers. Here status wins
  // although it was added last.
  http::RouteTable table;
  table.add("version",
            http::route(http::Method::Get, http::remainingSegments(), answer("version")));
  table.add("status", http::route(http::Method::Get, http::remainingSegments(), answer("status")));
  const std::vector<http::Route> routes{table.clientRoutes()};
  EXPECT_EQ(dispatch(routes, "GET", "/client/anything").second, "status");
}

TEST(ApiRoutingTest, QueryParamTakesTheFirstPairOfItsName) {
  // The first pair named limit decides, even when it has no value: limit&limit=5 gives nothing.
  // That differs from limit=, which gives an empty string. Names are case-sensitive, + becomes a
  // space, %41 becomes A, and a byte that is not valid UTF-8 turns into U+FFFD.
  const struct {
    std::string_view query;
    std::optional<std::string> value;
  } cases[] = {
      {"limit=5&limit=6", "5"},        {"limit", std::nullopt},
      {"limit&limit=5", std::nullopt}, {"limit=", ""},
      {"Limit=5", std::nullopt},       {"a=1&limit=%41+b", "A b"},
      {"limit=%FF", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const http::Request request = http::requestFromTarget("GET", "/x?" + std::string(c.query));
    EXPECT_EQ(http::queryParam("limit", request), c.value) << c.query;
  }
}

struct Named {
  std::string name;
};

// Reads name as text through the record, which lets a wrong type be reported at its path, $.name.
Named readNamed(const support::JsonIn& in) {
  const auto fields = support::JsonFields::record(in, "Named", "Named");
  return Named{fields.field("name", [](const support::JsonIn& v) { return v.text(); })};
}

TEST(ApiRoutingTest, JsonBodyDecodesOrAnswers400) {
  http::Request request = http::requestFromTarget("POST", "/x");
  request.body = " \t\r\n{\"name\":\"a\"}\n ";
  auto ok = http::jsonBody(request, readNamed);
  ASSERT_FALSE(ok.isEarly());
  EXPECT_EQ(ok.get().name, "a");

  // In turn: no JSON at all, text after the value, an array where a record is wanted, and a number
  // where text is wanted.
  for (std::string_view body : {"", "{\"name\":\"a\"}x", "[1]", "{\"name\":1}"}) {
    request.body = body;
    auto step = http::jsonBody(request, readNamed);
    ASSERT_TRUE(step.isEarly()) << body;
    const auto response = std::get<http::BufferedResponse>(step.takeEarly());
    EXPECT_EQ(response.status, 400) << body;
    const std::string message =
        *support::parseJson(response.body).asObject()->find("message")->asString();
    EXPECT_TRUE(message.starts_with("error decoding JSON body: Error in $")) << message;
  }
  request.body = "{\"name\":1}";
  const auto response =
      std::get<http::BufferedResponse>(http::jsonBody(request, readNamed).takeEarly());
  EXPECT_NE(response.body.find("Error in $.name: "), std::string::npos) << response.body;
}

}  // namespace
}  // namespace lumra::client

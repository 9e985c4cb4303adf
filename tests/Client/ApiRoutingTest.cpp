#include <gtest/gtest.h>

#include "Client/ApiRouting.hpp"
#include "Client/Client.hpp"
#include "Client/StatusRoutes.hpp"
#include "Entity/Bid.hpp"
#include "Support/JsonDecode.hpp"

namespace lumra::client {
namespace {

// A handler answering 200 with the given text.
Handler answer(std::string text) {
  return [text](RequestContext&) { return textResponse(kStatusOk, {}, text); };
}

// The status and body a route list gives for the method and target.
std::pair<int, std::string> dispatch(const std::vector<Route>& routes, std::string method,
                                     std::string target) {
  const Request request = requestFromTarget(std::move(method), std::move(target));
  sql::ResourceScope scope;
  Client client(ClientParts{.logger = [](logging::RawLogEvent) {},
                            .serverUrl = "http://127.0.0.1:1",
                            .http = std::make_shared<const HttpClient>(),
                            .resultCache = nullptr});
  RequestContext context{client, request, scope};
  auto response = std::get<BufferedResponse>(dispatchRoutes(routes, context));
  return {response.status, response.body};
}

TEST(ApiRequestTest, SplitsThePathBeforeDecodingEachSegment) {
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
  for (const auto& c : cases) EXPECT_EQ(splitPath(c.path), c.segments) << c.path;
}

TEST(ApiRequestTest, MasksCredentialHeadersInDisplayText) {
  Request request = requestFromTarget("GET", "/client/x?a=1");
  request.headers = {{"Cookie", "session=secret"},
                     {"authorization", "Bearer t0ken"},
                     {"Proxy-Authorization", "Basic abc"},
                     {"Accept", "text/plain"}};
  const std::string text = requestDisplayText(request);
  EXPECT_NE(text.find("GET /client/x?a=1"), std::string::npos);
  EXPECT_NE(text.find("Accept: text/plain"), std::string::npos);
  for (std::string_view secret : {"secret", "t0ken", "abc"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

TEST(ApiRoutingTest, RoutesMatchMethodAndWholePathExactly) {
  RouteTable table;
  addStatusRoutes(table);
  const std::vector<Route> routes{table.clientRoutes()};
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
  const std::vector<Route> routes{
      route(Method::Get, patterns({segment("x"), captureSegment(), captureSegment()}),
            HandlerMaker([](const Captures& captures) {
              return answer(captures.at<std::string>(0) + "," + captures.at<std::string>(1));
            })),
      route(Method::Get, remainingSegments(), HandlerMaker([](const Captures& captures) {
              return answer("rest:" +
                            std::to_string(captures.at<std::vector<std::string>>(0).size()));
            })),
  };
  EXPECT_EQ(dispatch(routes, "GET", "/x/abc/42").second, "abc,42");
  EXPECT_EQ(dispatch(routes, "GET", "/x/abc").second, "rest:2");
  EXPECT_EQ(dispatch(routes, "GET", "").second, "rest:0");
}

TEST(ApiRoutingTest, PrefixOffersItsRestToItsRoutes) {
  const std::vector<Route> routes{routePrefix(
      segment("p"),
      {[](const Captures&) { return route(Method::Get, segment("q"), answer("q")); },
       [](const Captures&) { return route(Method::Get, emptyPattern(), answer("bare")); }})};
  EXPECT_EQ(dispatch(routes, "GET", "/p").second, "bare");
  EXPECT_EQ(dispatch(routes, "GET", "/p/q").second, "q");
  EXPECT_EQ(dispatch(routes, "GET", "/p/r").first, 404);
}

TEST(ApiRoutingTest, BidCaptureRejectsOtherSegments) {
  const std::vector<Route> routes{route(
      Method::Delete, patterns({segment("run"), capture<entity::Bid>([](std::string_view text) {
                                  return entity::parseBid(text);
                                })}),
      HandlerMaker([](const Captures&) { return answer("deleted"); }))};
  EXPECT_EQ(dispatch(routes, "DELETE", "/run/abcdefghijkmnpq2").second, "deleted");
  EXPECT_EQ(dispatch(routes, "DELETE", "/run/not-a-bid").first, 404);
  EXPECT_EQ(dispatch(routes, "DELETE", "/run").first, 404);
}

TEST(ApiRoutingTest, EntriesAreTriedInTheApiOrderWhateverTheOrderAdded) {
  RouteTable table;
  table.add("version", route(Method::Get, remainingSegments(), answer("version")));
  table.add("status", route(Method::Get, remainingSegments(), answer("status")));
  const std::vector<Route> routes{table.clientRoutes()};
  EXPECT_EQ(dispatch(routes, "GET", "/client/anything").second, "status");
}

TEST(ApiRoutingTest, QueryParamTakesTheFirstPairOfItsName) {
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
    const Request request = requestFromTarget("GET", "/x?" + std::string(c.query));
    EXPECT_EQ(queryParam("limit", request), c.value) << c.query;
  }
}

struct Named {
  std::string name;
};

Named readNamed(const support::JsonIn& in) {
  const auto fields = support::JsonFields::record(in, "Named", "Named");
  return Named{fields.field("name", [](const support::JsonIn& v) { return v.text(); })};
}

TEST(ApiRoutingTest, JsonBodyDecodesOrAnswers400) {
  Request request = requestFromTarget("POST", "/x");
  request.body = " \t\r\n{\"name\":\"a\"}\n ";
  auto ok = jsonBody(request, readNamed);
  ASSERT_FALSE(ok.isEarly());
  EXPECT_EQ(ok.get().name, "a");

  for (std::string_view body : {"", "{\"name\":\"a\"}x", "[1]", "{\"name\":1}"}) {
    request.body = body;
    auto step = jsonBody(request, readNamed);
    ASSERT_TRUE(step.isEarly()) << body;
    const auto response = std::get<BufferedResponse>(step.takeEarly());
    EXPECT_EQ(response.status, 400) << body;
    const std::string message =
        *support::parseJson(response.body).asObject()->find("message")->asString();
    EXPECT_TRUE(message.starts_with("error decoding JSON body: Error in $")) << message;
  }
  request.body = "{\"name\":1}";
  const auto response = std::get<BufferedResponse>(jsonBody(request, readNamed).takeEarly());
  EXPECT_NE(response.body.find("Error in $.name: "), std::string::npos) << response.body;
}

}  // namespace
}  // namespace lumra::client

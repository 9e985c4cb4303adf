// A request target from outside: the first byte chooses the method, the rest is the raw target
// (path and query). The path splits into one segment per "/", query values come out as valid
// UTF-8, a route table built like the API's hands every capture the segment it matched, a Bid
// written as a path piece splits back into itself, and no static file outside the root is named.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "Entity/Types/Bid.hpp"
#include "FuzzCheck.hpp"
#include "Http/ApiRequest.hpp"
#include "Http/ApiRouting.hpp"
#include "Http/StaticFiles.hpp"
#include "Support/Utf8.hpp"

namespace {

namespace fs = std::filesystem;
namespace http = lumra::http;
using lumra::entity::Bid;
using lumra::fuzz::require;

constexpr std::array<std::string_view, 10> kMethods{
    "GET", "POST", "HEAD", "PUT", "DELETE", "TRACE", "CONNECT", "OPTIONS", "PATCH", "get"};

http::Handler unusedHandler() {
  return [](http::RequestContext&) { return http::notFoundResponse(); };
}

using Segments = std::vector<std::string>;

// segments: those the routes are tried on, for the makers to compare their captures with.
http::HandlerMaker expectBidAt(const Segments& segments, std::size_t index) {
  return [&segments, index](const http::Captures& captures) {
    const Bid& bid = captures.at<Bid>(0);
    require(bid.isWellFormed(), "a captured Bid that is not well formed");
    require(bid.text() == segments.at(index), "a Bid captured from another segment");
    return unusedHandler();
  };
}

// The shapes the API's routes use: literals, Bid captures, a captured segment and a tail.
// Borrows segments, which must outlive the route.
http::Route apiLikeRoutes(const Segments& segments) {
  http::RouteTable table;
  table.add("run", http::route(http::Method::Post, http::segment("run"), unusedHandler()));
  table.add("run", http::route(http::Method::Get,
                               http::patterns({http::segment("run"),
                                               http::capture<Bid>(lumra::entity::parseBid)}),
                               expectBidAt(segments, 2)));
  table.add("run", http::route(http::Method::Get,
                               http::patterns({http::segment("run"),
                                               http::capture<Bid>(lumra::entity::parseBid),
                                               http::segment("page"), http::captureSegment()}),
                               [&segments](const http::Captures& captures) {
                                 (void)expectBidAt(segments, 2)(captures);
                                 require(captures.at<std::string>(1) == segments.at(4),
                                         "a captured segment that is not the one matched");
                                 return unusedHandler();
                               }));
  table.add("table",
            http::route(http::Method::Get,
                        http::patterns({http::segment("table"), http::remainingSegments()}),
                        [&segments](const http::Captures& captures) {
                          const auto& rest = captures.at<std::vector<std::string>>(0);
                          require(rest.size() + 2 == segments.size(),
                                  "a tail capture that lost segments");
                          return unusedHandler();
                        }));
  table.add("storedconnection",
            http::route(http::Method::Delete,
                        http::patterns({http::segment("storedconnection"),
                                        http::capture<Bid>(lumra::entity::parseBid)}),
                        expectBidAt(segments, 2)));
  return table.clientRoutes();
}

// A static root with a file, a subfolder and links that lead out of it, beside a file outside.
struct StaticRoot {
  fs::path base;
  fs::path root;

  StaticRoot() {
    std::string pattern = (fs::temp_directory_path() / "lumra-fuzz-static.XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr, "cannot make the static root");
    base = pattern;
    root = base / "root";
    fs::create_directories(root / "assets");
    std::ofstream(root / "index.html") << "index";
    std::ofstream(root / "assets" / "app.js") << "app";
    std::ofstream(base / "secret.txt") << "secret";
    fs::create_symlink(base / "secret.txt", root / "leak.txt");
    fs::create_directory_symlink(base, root / "up");
    root = fs::canonical(root);
  }
  ~StaticRoot() {
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }
};

std::size_t expectedSegmentCount(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return 0;
  std::size_t count = 1;
  for (char c : path) count += c == '/';
  return count;
}

void checkStaticFile(const StaticRoot& statics, const http::Request& request) {
  const fs::path file = http::staticFilePath(statics.root, request.segments);
  if (file.empty()) return;
  const fs::path real = fs::weakly_canonical(file);
  const auto [rootEnd, ignored] =
      std::mismatch(statics.root.begin(), statics.root.end(), real.begin(), real.end());
  require(rootEnd == statics.root.end(), "a static file outside the root");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const StaticRoot statics;
  if (size == 0) return 0;
  const std::string_view method = kMethods[data[0] % kMethods.size()];
  const std::string_view target = lumra::fuzz::inputText(data + 1, size - 1);

  const http::Request request = http::requestFromTarget(std::string(method), std::string(target));
  require(request.segments.size() == expectedSegmentCount(target.substr(0, target.find('?'))),
          "a path that did not split into one segment per slash");

  for (const http::QueryPair& pair : request.query) {
    const auto value = http::queryParam(pair.name, request);
    require(!value || !lumra::support::firstInvalidUtf8(*value), "a query value not UTF-8");
  }
  (void)http::queryParam("limit", request);

  if (const auto parsed = http::parseMethod(method)) {
    (void)apiLikeRoutes(request.segments)(*parsed, request.segments);
  }

  for (const std::string& segment : request.segments) {
    if (segment.empty()) continue;  // an empty piece is no segment at all
    const std::string piece = lumra::entity::bidToPathPiece(Bid(segment));
    const std::vector<std::string> again = http::splitPath("/" + piece);
    require(again.size() == 1 && again.front() == segment, "a Bid path piece that splits apart");
  }

  checkStaticFile(statics, request);
  (void)http::requestDisplayText(request);
  return 0;
}

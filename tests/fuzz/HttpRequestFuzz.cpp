// A request from outside: the first byte chooses the method, the bytes up to the first newline are
// the raw target (path and query), the rest is the body. The path splits into one segment per
// "/", query values come out as valid UTF-8, the API's routes choose their handlers without
// failing, every body reader answers a body it rejects with 400, a Bid written as a path piece
// splits back into itself, and no static file outside the root is named.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Client/Routes/ConnectionRoutes.hpp"
#include "Client/Routes/KnownHostRoutes.hpp"
#include "Client/Routes/RunRoutes.hpp"
#include "Client/Routes/StoredConnectionRoutes.hpp"
#include "Client/Server/ServerMode.hpp"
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

template <class Reader>
void checkBody(const http::Request& request, Reader&& reader) {
  auto step = http::jsonBody(request, reader);
  if (!step.isEarly()) return;
  const http::Response response = step.takeEarly();
  const auto* buffered = std::get_if<http::BufferedResponse>(&response);
  require(buffered != nullptr && buffered->status == 400, "a rejected body not answered with 400");
}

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
  static const http::Route routes = lumra::client::buildApiRoutes().clientRoutes();
  if (size == 0) return 0;
  const std::string_view method = kMethods[data[0] % kMethods.size()];
  const std::string_view rest = lumra::fuzz::inputText(data + 1, size - 1);
  const std::size_t newline = rest.find('\n');
  const std::string_view target = rest.substr(0, newline);

  http::Request request = http::requestFromTarget(std::string(method), std::string(target));
  if (newline != std::string_view::npos) request.body = rest.substr(newline + 1);
  require(request.segments.size() == expectedSegmentCount(target.substr(0, target.find('?'))),
          "a path that did not split into one segment per slash");

  for (const http::QueryPair& pair : request.query) {
    const auto value = http::queryParam(pair.name, request);
    require(!value || !lumra::support::firstInvalidUtf8(*value), "a query value not UTF-8");
  }
  (void)http::queryParam("limit", request);

  if (const auto parsed = http::parseMethod(method)) {
    (void)routes(*parsed, request.segments);
  }

  for (const std::string& segment : request.segments) {
    if (segment.empty()) continue;  // an empty piece is no segment at all
    const std::string piece = lumra::entity::bidToPathPiece(Bid(segment));
    const std::vector<std::string> again = http::splitPath("/" + piece);
    require(again.size() == 1 && again.front() == segment, "a Bid path piece that splits apart");
  }

  if (!request.body.empty()) {
    checkBody(request, lumra::client::newConnectionFromJson);
    checkBody(request, lumra::client::newKnownHostFromJson);
    checkBody(request, lumra::client::newRunFromJson);
    checkBody(request, lumra::client::newStoredConnectionFromJson);
  }
  checkStaticFile(statics, request);
  (void)http::requestDisplayText(request);
  return 0;
}

#include "Http/StaticFiles.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <optional>
#include <system_error>
#include <utility>

#include "Http/AsciiCase.hpp"

namespace lumra::http {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 30> kMediaTypes{{
    {".html", "text/html"},
    {".htm", "text/html"},
    {".css", "text/css"},
    {".js", "application/javascript"},
    {".mjs", "application/javascript"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".txt", "text/plain"},
    {".csv", "text/csv"},
    {".xml", "application/xml"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".ico", "image/x-icon"},
    {".webp", "image/webp"},
    {".bmp", "image/bmp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".eot", "application/vnd.ms-fontobject"},
    {".wasm", "application/wasm"},
    {".pdf", "application/pdf"},
    {".zip", "application/zip"},
    {".mp4", "video/mp4"},
    {".webm", "video/webm"},
    {".mp3", "audio/mpeg"},
    {".wav", "audio/wav"},
}};

bool isPlainName(std::string_view segment) noexcept {
  return segment != ".." &&
         segment.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

// Whether path is a regular file whose real path (every link followed) lies inside realRoot, so a
// link placed in the root cannot publish a file from elsewhere.
bool isServableFile(const std::filesystem::path& realRoot, const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  const std::filesystem::path real = std::filesystem::canonical(path, error);
  if (error) return false;
  const auto [rootEnd, realAt] =
      std::mismatch(realRoot.begin(), realRoot.end(), real.begin(), real.end());
  return rootEnd == realRoot.end() && realAt != real.end();
}

}  // namespace

std::filesystem::path staticFilePath(const std::filesystem::path& root,
                                     std::span<const std::string> segments) {
  // Joined as one text and made a path once: a path keeps a part of its own for every segment,
  // and a longer one than the system opens names no file anyway.
  std::string relative;
  bool nameable = true;
  for (const std::string& segment : segments) {
    if (!isPlainName(segment)) continue;
    if (!relative.empty()) relative += '/';
    relative += segment;
    if (relative.size() >= PATH_MAX) {
      nameable = false;
      break;
    }
  }
  std::error_code error;
  const std::filesystem::path realRoot = std::filesystem::canonical(root, error);
  if (error) return {};
  if (nameable) {
    std::filesystem::path path = root / relative;
    if (isServableFile(realRoot, path)) return path;
  }
  std::filesystem::path index = root / "index.html";
  if (isServableFile(realRoot, index)) return index;
  return {};
}

std::string_view mediaTypeFor(const std::filesystem::path& file) {
  const std::string extension = lowerAscii(file.extension().string());
  for (const auto& [known, type] : kMediaTypes) {
    if (known == extension) return type;
  }
  return "application/octet-stream";
}

Response staticFileResponse(const std::filesystem::path& root, const Request& request) {
  // The files are only read: another method (a POST, a DELETE) answered with a page would read as
  // done.
  const std::optional<Method> method = parseMethod(request.method);
  if (method != Method::Get && method != Method::Head) {
    return errorResponseWithHeaders(kStatusMethodNotAllowed, {{"Allow", "GET, HEAD"}},
                                    kStaticMethodText);
  }
  std::filesystem::path file = staticFilePath(root, request.segments);
  // The front end must never run inside another site's frame (click-jacking).
  HeaderList headers{{"Content-Type", std::string(mediaTypeFor(file))},
                     {"Cache-Control", "no-cache"},
                     {"X-Frame-Options", "DENY"},
                     {"Content-Security-Policy", "frame-ancestors 'none'"}};
  return FileResponse{kStatusOk, std::move(headers), std::move(file)};
}

bool isApiRequest(const Request& request) noexcept {
  return !request.segments.empty() && request.segments.front() == "client";
}

}  // namespace lumra::http

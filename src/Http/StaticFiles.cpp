#include "Http/StaticFiles.hpp"

#include <array>
#include <cctype>
#include <system_error>
#include <utility>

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

}  // namespace

std::filesystem::path staticFilePath(const std::filesystem::path& root,
                                     std::span<const std::string> segments) {
  std::filesystem::path path = root;
  for (const std::string& segment : segments) {
    if (isPlainName(segment)) path /= segment;
  }
  std::error_code error;
  if (std::filesystem::is_regular_file(path, error)) return path;
  return root / "index.html";
}

std::string_view mediaTypeFor(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [known, type] : kMediaTypes) {
    if (known == extension) return type;
  }
  return "application/octet-stream";
}

Response staticFileResponse(const std::filesystem::path& root, const Request& request) {
  std::filesystem::path file = staticFilePath(root, request.segments);
  HeaderList headers{{"Content-Type", std::string(mediaTypeFor(file))},
                     {"Cache-Control", "no-cache"}};
  return FileResponse{kStatusOk, std::move(headers), std::move(file)};
}

bool isApiRequest(const Request& request) noexcept {
  return !request.segments.empty() && request.segments.front() == "client";
}

}  // namespace lumra::http

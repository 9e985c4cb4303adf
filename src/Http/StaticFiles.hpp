#pragma once
// The front end's files: every request whose first path segment is not "client" is answered with
// a file from the static root, or with the root's index.html when the path names no regular file.
// Threads: stateless; the root is looked at afresh for every request.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "Http/ApiRequest.hpp"
#include "Http/ApiResponse.hpp"

namespace lumra::http {

// The file that answers the segments: the plain-name segments (not "..", and holding no "/", "\",
// ":" or NUL) joined below root when that is a regular file, otherwise root/index.html (also for
// a joined path of PATH_MAX bytes or more, which is not looked up); a file counts only when its
// real path (links followed) lies inside root's real path. Empty when neither
// qualifies (the server answers a file it cannot open with 404). Never leaves root.
std::filesystem::path staticFilePath(const std::filesystem::path& root,
                                     std::span<const std::string> segments);

// The media type of a file name's extension (case-insensitive), "application/octet-stream" when
// the extension is not in the table.
std::string_view mediaTypeFor(const std::filesystem::path& file);

inline constexpr int kStatusMethodNotAllowed = 405;
inline constexpr std::string_view kStaticMethodText =
    "method not allowed: the front end's files are read with GET or HEAD";

// For GET and HEAD: 200 with Content-Type (by the served file's extension), Cache-Control:
// no-cache and the frame protection headers (X-Frame-Options: DENY, Content-Security-Policy:
// frame-ancestors 'none'), the body read by the server from the file. Any other method: 405
// kStaticMethodText with Allow: GET, HEAD.
Response staticFileResponse(const std::filesystem::path& root, const Request& request);

// Whether the request belongs to the API (its first segment is exactly "client").
bool isApiRequest(const Request& request) noexcept;

}  // namespace lumra::http

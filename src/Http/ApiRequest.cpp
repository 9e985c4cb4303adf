#include "Http/ApiRequest.hpp"

#include <algorithm>
#include <array>

#include "Support/HexDigit.hpp"

namespace lumra::http {

namespace {

constexpr std::array<std::pair<std::string_view, Method>, 9> kMethods{{
    {"GET", Method::Get},
    {"POST", Method::Post},
    {"HEAD", Method::Head},
    {"PUT", Method::Put},
    {"DELETE", Method::Delete},
    {"TRACE", Method::Trace},
    {"CONNECT", Method::Connect},
    {"OPTIONS", Method::Options},
    {"PATCH", Method::Patch},
}};

// Headers whose values are credentials and never appear in a log.
constexpr std::array<std::string_view, 5> kMaskedHeaders{"Cookie", "Set-Cookie", "Authorization",
                                                         "Proxy-Authorization", "X-Api-Key"};

}  // namespace

std::optional<Method> parseMethod(std::string_view text) noexcept {
  for (const auto& [name, method] : kMethods) {
    if (name == text) return method;
  }
  return std::nullopt;
}

std::string percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int high = support::hexValue(text[i + 1]);
      const int low = support::hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(plusIsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

std::vector<std::string> splitPath(std::string_view rawPath) {
  std::vector<std::string> segments;
  if (!rawPath.empty() && rawPath.front() == '/') rawPath.remove_prefix(1);
  if (rawPath.empty()) return segments;
  while (true) {
    const std::size_t slash = rawPath.find('/');
    segments.push_back(percentDecode(rawPath.substr(0, slash)));
    if (slash == std::string_view::npos) break;
    rawPath.remove_prefix(slash + 1);
  }
  return segments;
}

std::vector<QueryPair> parseQuery(std::string_view rawQuery) {
  std::vector<QueryPair> pairs;
  while (!rawQuery.empty()) {
    const std::size_t amp = rawQuery.find('&');
    const std::string_view piece = rawQuery.substr(0, amp);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      QueryPair pair{percentDecode(piece.substr(0, eq), true), std::nullopt};
      if (eq != std::string_view::npos) pair.value = percentDecode(piece.substr(eq + 1), true);
      pairs.push_back(std::move(pair));
    }
    if (amp == std::string_view::npos) break;
    rawQuery.remove_prefix(amp + 1);
  }
  return pairs;
}

Request requestFromTarget(std::string method, std::string target) {
  Request request;
  request.method = std::move(method);
  const std::string_view view = target;
  const std::size_t question = view.find('?');
  request.segments = splitPath(view.substr(0, question));
  if (question != std::string_view::npos) request.query = parseQuery(view.substr(question + 1));
  request.target = std::move(target);
  return request;
}

std::size_t targetPieces(std::string_view target) noexcept {
  const std::size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  std::size_t pieces = static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
  if (question != std::string_view::npos) {
    const std::string_view query = target.substr(question + 1);
    pieces += 1 + static_cast<std::size_t>(std::count(query.begin(), query.end(), '&'));
  }
  return pieces;
}

std::string requestDisplayText(const Request& request) {
  std::string text = request.method + " " + request.target;
  for (const Header& header : request.headers) {
    bool masked = false;
    for (std::string_view name : kMaskedHeaders)
      masked = masked || headerNameEquals(header.name, name);
    text += "\n" + header.name + ": " + (masked ? std::string("<masked>") : header.value);
  }
  return text;
}

}  // namespace lumra::http

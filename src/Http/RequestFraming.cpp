#include "Http/RequestFraming.hpp"

#include <iterator>

#include "Http/ApiResponse.hpp"
#include "Http/AsciiCase.hpp"

namespace lumra::http {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;

constexpr int kStatusNotImplemented = 501;
constexpr std::string_view kUnsupportedTransferEncoding =
    "request refused: the only Transfer-Encoding served is a single \"chunked\"";
constexpr std::string_view kLengthBesideTransferEncoding =
    "request refused: a Transfer-Encoding beside a Content-Length";

}  // namespace

std::size_t headerLinesSize(const http::request_header<>& header, std::size_t headerBytes) {
  constexpr std::size_t kVersionAndBlanks = std::string_view(" HTTP/1.1\r\n").size() + 1;
  constexpr std::size_t kEndLine = 2;
  const std::size_t around =
      header.method_string().size() + header.target().size() + kVersionAndBlanks + kEndLine;
  return headerBytes > around ? headerBytes - around : 0;
}

bool holdsBareLineFeed(std::string_view bytes) {
  for (std::size_t at = bytes.find('\n'); at != std::string_view::npos;
       at = bytes.find('\n', at + 1)) {
    if (at == 0 || bytes[at - 1] != '\r') return true;
  }
  return false;
}

bool isMalformed(const beast::error_code& error) {
  return error.category() == http::make_error_code(http::error::bad_target).category() &&
         error != http::error::end_of_stream && error != http::error::partial_message;
}

StoppedAt stoppedAt(const beast::error_code& error) {
  if (error == http::error::bad_transfer_encoding) return StoppedAt::TransferEncoding;
  if (error == http::error::bad_content_length) return StoppedAt::ContentLength;
  return StoppedAt::Nothing;
}

std::optional<FramingRefusal> framingRefusal(const http::request_header<>& header,
                                             StoppedAt stopped) {
  const auto [first, last] = header.equal_range(http::field::transfer_encoding);
  const std::size_t codings = static_cast<std::size_t>(std::distance(first, last)) +
                              (stopped == StoppedAt::TransferEncoding ? 1 : 0);
  if (codings == 0) return std::nullopt;
  if (stopped == StoppedAt::ContentLength || header.count(http::field::content_length) > 0) {
    return FramingRefusal{kStatusBadRequest, kLengthBesideTransferEncoding};
  }
  const FramingRefusal unsupported{kStatusNotImplemented, kUnsupportedTransferEncoding};
  if (codings > 1) return unsupported;
  std::string_view value = first->value();
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (!equalsIgnoringCase(value, "chunked")) return unsupported;
  return std::nullopt;
}

}  // namespace lumra::http

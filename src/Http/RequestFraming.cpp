/*
 * Recovers from a parsed or half-parsed Beast header what the parser does not report itself, and
 * turns unserved body framing into a status and message. The functions share no state: a parser
 * error goes through isMalformed and stoppedAt, and the StoppedAt value then feeds framingRefusal
 * together with the fields stored so far. The rest work on raw bytes or byte counts.
 */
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

// The text without the blanks (SP, HT) around it, as a field's value is read.
std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::size_t headerLinesSize(const http::request_header<>& header, std::size_t headerBytes) {
  // The extra 1 is the blank between method and target. "GET / HTTP/1.1", "Host: a" and the empty
  // line are 27 bytes with their line ends; 3 + 1 + 12 + 2 are taken off, leaving 9 for the Host
  // line.
  constexpr std::size_t kVersionAndBlanks = std::string_view(" HTTP/1.1\r\n").size() + 1;
  constexpr std::size_t kEndLine = 2;
  const std::size_t around =
      header.method_string().size() + header.target().size() + kVersionAndBlanks + kEndLine;
  // Guards the unsigned subtraction, which would wrap to a huge size.
  return headerBytes > around ? headerBytes - around : 0;
}

bool breaksLineEnds(std::string_view bytes, std::size_t from) {
  for (std::size_t at = bytes.find_first_of("\r\n", from); at != std::string_view::npos;
       at = bytes.find_first_of("\r\n", at + 1)) {
    // The look back may go before from, so a LF at from still finds its CR. A caller resuming a
    // scan must start no later than a CR that was last before: "a\rb" scanned from 2 would pass.
    if (bytes[at] == '\n' ? at == 0 || bytes[at - 1] != '\r'
                          : at + 1 < bytes.size() && bytes[at + 1] != '\n') {
      return true;
    }
  }
  return false;
}

bool isMalformed(const beast::error_code& error) {
  // bad_target serves only to name the parser's error category, so socket errors and timeouts give
  // false.
  return error.category() == http::make_error_code(http::error::bad_target).category() &&
         error != http::error::end_of_stream && error != http::error::partial_message;
}

StoppedAt stoppedAt(const beast::error_code& error) {
  if (error == http::error::bad_transfer_encoding) return StoppedAt::TransferEncoding;
  if (error == http::error::bad_content_length) return StoppedAt::ContentLength;
  return StoppedAt::Nothing;
}

bool isLengthPastAnyBody(std::string_view fieldLine) {
  constexpr std::string_view kName = "content-length:";
  if (fieldLine.size() < kName.size() ||
      !equalsIgnoringCase(fieldLine.substr(0, kName.size()), kName)) {
    return false;
  }
  // The matched name holds no CR LF, so the find lands past it and the subtraction cannot wrap;
  // without a line end, substr clamps to the rest.
  std::string_view value = fieldLine.substr(kName.size(), fieldLine.find("\r\n") - kName.size());
  value = trimBlanks(value);
  return !value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<FramingRefusal> framingRefusal(const http::request_header<>& header,
                                             StoppedAt stopped) {
  const auto [first, last] = header.equal_range(http::field::transfer_encoding);
  // The field the parser stopped at is missing from header, so it is added here: "chunked" sent
  // twice counts 1 + 1.
  const std::size_t codings = static_cast<std::size_t>(std::distance(first, last)) +
                              (stopped == StoppedAt::TransferEncoding ? 1 : 0);
  if (codings == 0) return std::nullopt;
  // Tested before the codings, so a Content-Length followed by a Transfer-Encoding gets 400, not
  // 501.
  if (stopped == StoppedAt::ContentLength || header.count(http::field::content_length) > 0) {
    return FramingRefusal{kStatusBadRequest, kLengthBesideTransferEncoding};
  }
  const FramingRefusal unsupported{kStatusNotImplemented, kUnsupportedTransferEncoding};
  if (codings > 1) return unsupported;
  // first is valid here: a stop at Transfer-Encoding follows either a stored "chunked", making
  // two, or a Content-Length, answered above. A single "gzip, chunked" field is refused too, as
  // the whole value is compared.
  if (!equalsIgnoringCase(trimBlanks(first->value()), "chunked")) return unsupported;
  return std::nullopt;
}

}  // namespace lumra::http

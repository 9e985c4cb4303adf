#pragma once
// How the server reads a request's framing off its header, as the parser left it: how big the
// header lines were as sent, whether the bytes the parser holds back can still end their lines in
// CR LF, whether a request the parser gave up on was malformed, merely cut off or of a length past
// any body, and whether the body can be framed as sent (one Transfer-Encoding of "chunked" alone,
// or a Content-Length). The server's own; no other component includes it (it speaks the parser's
// types).
// Threads: pure.
#include <boost/beast/http.hpp>
#include <cstddef>
#include <optional>
#include <string_view>

namespace lumra::http {

// The header lines' size as sent, their line ends included, of a header of headerBytes bytes: the
// request line ("METHOD target HTTP/1.1" and its line end, single blanks between, as the parser
// holds it to) and the empty line that ends the header left out.
std::size_t headerLinesSize(const boost::beast::http::request_header<>& header,
                            std::size_t headerBytes);

// Whether bytes[from, ...) breaks the rule that every line of a header or of a chunked body's
// framing ends in CR LF: a LF without a CR before it (a LF first in bytes has none), or a CR
// followed by anything but LF (a CR last in bytes waits for what follows it). bytes are what the
// parser holds back, which is all framing: it takes whole lines, and a chunk's data as it comes,
// so a line that breaks the rule there can never parse, whatever comes after it.
bool breaksLineEnds(std::string_view bytes, std::size_t from = 0);

// A request the parser could not make sense of, as opposed to a peer that went away or stalled.
bool isMalformed(const boost::beast::error_code& error);

// The field the parser stopped at, which it leaves out of the header: a Transfer-Encoding after a
// "chunked" one or after a Content-Length, a Content-Length after a "chunked" (or a malformed
// one).
enum class StoppedAt { Nothing, TransferEncoding, ContentLength };
StoppedAt stoppedAt(const boost::beast::error_code& error);

// Whether fieldLine (the header's bytes from the line the parser stopped at) is a Content-Length
// whose value is decimal digits alone, blanks around them: the parser refuses such a value only
// when 64 bits cannot hold it, so it names a body too large for any limit rather than a malformed
// one (RFC 9110 asks a recipient to meet a long numeral without an overflow).
bool isLengthPastAnyBody(std::string_view fieldLine);

// A request whose body cannot be framed as sent, and the answer it gets.
struct FramingRefusal {
  int status;
  std::string_view message;
};

// The refusal of a header whose body framing the server does not serve, or nothing when it has no
// Transfer-Encoding or exactly one field of "chunked" (any case, blanks around it) and no
// Content-Length beside it: 501 under any other coding, or two, whose body would read as a next
// request, and 400 for one beside a Content-Length. header holds the fields before the one the
// parser stopped at.
std::optional<FramingRefusal> framingRefusal(const boost::beast::http::request_header<>& header,
                                             StoppedAt stopped);

}  // namespace lumra::http

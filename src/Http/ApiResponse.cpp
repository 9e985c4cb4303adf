#include "Http/ApiResponse.hpp"

#include <algorithm>

#include "Http/AsciiCase.hpp"

namespace lumra::http {

namespace {

HeaderList contentType(std::string_view value) { return {{"Content-Type", std::string(value)}}; }

HeaderList concat(HeaderList first, HeaderList extra) {
  first.insert(first.end(), std::make_move_iterator(extra.begin()),
               std::make_move_iterator(extra.end()));
  return first;
}

}  // namespace

bool headerNameEquals(std::string_view a, std::string_view b) noexcept {
  return equalsIgnoringCase(a, b);
}

const Header* findHeader(const HeaderList& headers, std::string_view name) noexcept {
  for (const Header& header : headers) {
    if (headerNameEquals(header.name, name)) return &header;
  }
  return nullptr;
}

HeaderList jsonHeaders() { return contentType("application/json"); }
HeaderList textPlainHeaders() { return contentType("text/plain"); }
HeaderList octetStreamHeaders() { return contentType("application/octet-stream"); }

support::Json errorBody(int status, std::string_view message) {
  return support::JsonObject{{"status", status}, {"message", message}};
}

support::Json errorBodyWithPayload(int status, std::string_view message, support::Json payload) {
  return support::JsonObject{
      {"status", status}, {"message", message}, {"payload", std::move(payload)}};
}

Response errorResponse(int status, std::string_view message) {
  return errorResponseWithHeaders(status, {}, message);
}

Response errorResponseWithHeaders(int status, HeaderList extra, std::string_view message) {
  return jsonResponse(status, std::move(extra), errorBody(status, message));
}

Response payloadErrorResponse(int status, std::string_view message, support::Json payload) {
  return payloadErrorResponseWithHeaders(status, {}, message, std::move(payload));
}

Response payloadErrorResponseWithHeaders(int status, HeaderList extra, std::string_view message,
                                         support::Json payload) {
  return jsonResponse(status, std::move(extra),
                      errorBodyWithPayload(status, message, std::move(payload)));
}

Response badRequestResponse(std::string_view message) {
  return errorResponse(kStatusBadRequest, message);
}
Response serverErrorResponse(std::string_view message) {
  return errorResponse(kStatusInternalServerError, message);
}
Response notFoundResponse() { return errorResponse(kStatusNotFound, "not found"); }
Response unauthorizedResponse() { return errorResponse(kStatusUnauthorized, "unauthorized"); }
Response forbiddenResponse(std::string_view message) {
  return errorResponse(kStatusForbidden, message);
}
Response conflictResponse(std::string_view message) {
  return errorResponse(kStatusConflict, message);
}

Response jsonResponse(int status, HeaderList extra, const support::Json& value) {
  return BufferedResponse{status, concat(jsonHeaders(), std::move(extra)),
                          support::writeJson(value)};
}

Response jsonOk(const support::Json& value) { return jsonResponse(kStatusOk, {}, value); }

Response textResponse(int status, HeaderList extra, std::string text) {
  return BufferedResponse{status, concat(textPlainHeaders(), std::move(extra)), std::move(text)};
}

Response binaryResponse(int status, HeaderList headers, std::string body) {
  if (findHeader(headers, "Content-Type") == nullptr) {
    headers = concat(octetStreamHeaders(), std::move(headers));
  }
  return BufferedResponse{status, std::move(headers), std::move(body)};
}

Response noContentResponse(HeaderList headers) {
  return BufferedResponse{kStatusNoContent, std::move(headers), {}};
}

Response streamResponse(int status, HeaderList extra, StreamingResponse body) {
  return StreamedResponse{status, concat(std::move(body.headers), std::move(extra)),
                          std::move(body.source)};
}

}  // namespace lumra::http

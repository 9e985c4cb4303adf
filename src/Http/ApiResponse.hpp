#pragma once
// The answers every HTTP route gives: header lists, JSON error bodies, ready-made buffered
// responses, streamed responses, file responses, and HandlerStep, the result of a route handler
// or of a request-input step (an early response that ends the request, or a value to go on with).
//
// Responses are plain values; the shared ones (notFoundResponse, ...) are built on each call,
// which costs a few small strings. Streamed responses own their source, and with it every
// resource the source holds: destroying the response releases them.
// Threads: responses are plain values that move from the handler's thread to the one that writes
// them; a ChunkSource is pulled by that one thread alone. The functions keep no state.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Support/Expected.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::http {

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};
// In order; names compare case-insensitively (headerNameEquals), values exactly.
using HeaderList = std::vector<Header>;

bool headerNameEquals(std::string_view a, std::string_view b) noexcept;
// The first header of that name (case-insensitive), or nullptr. Valid while the list is unchanged.
const Header* findHeader(const HeaderList& headers, std::string_view name) noexcept;

// Numeric HTTP status codes used by the routes.
inline constexpr int kStatusOk = 200;
inline constexpr int kStatusNoContent = 204;
inline constexpr int kStatusBadRequest = 400;
inline constexpr int kStatusUnauthorized = 401;
inline constexpr int kStatusForbidden = 403;
inline constexpr int kStatusNotFound = 404;
inline constexpr int kStatusConflict = 409;
inline constexpr int kStatusInternalServerError = 500;
inline constexpr int kStatusServiceUnavailable = 503;

HeaderList jsonHeaders();         // Content-Type: application/json
HeaderList textPlainHeaders();    // Content-Type: text/plain
HeaderList octetStreamHeaders();  // Content-Type: application/octet-stream

// One element of a streamed body: bytes to send, or a request to push what was sent so far.
struct StreamChunk {
  std::string bytes;
};
struct StreamFlush {};
using StreamElement = std::variant<StreamChunk, StreamFlush>;

// A pull stream of body elements. next() yields nullopt once the body is complete and may throw;
// a throw aborts the response (the connection is closed without ending the body, so the cut-off
// body never looks complete). Resources the source holds are released by its destructor.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  virtual std::optional<StreamElement> next() = 0;
};

// A streamed body with its headers (which carry its content type).
struct StreamingResponse {
  HeaderList headers;
  std::unique_ptr<ChunkSource> source;
};

struct BufferedResponse {
  int status = kStatusOk;
  HeaderList headers;
  std::string body;
};
struct StreamedResponse {
  int status = kStatusOk;
  HeaderList headers;
  std::unique_ptr<ChunkSource> source;  // never null
};
// The server reads the file itself. A file that cannot be opened is answered with notFound.
struct FileResponse {
  int status = kStatusOk;
  HeaderList headers;
  std::filesystem::path file;
};
using Response = std::variant<BufferedResponse, StreamedResponse, FileResponse>;

// {"status": code, "message": message}
support::Json errorBody(int status, std::string_view message);
// {"status": code, "message": message, "payload": payload}
support::Json errorBodyWithPayload(int status, std::string_view message, support::Json payload);

// The error record types; toJson gives errorBody / errorBodyWithPayload of their fields.
struct ErrorResponse {
  int status = kStatusInternalServerError;
  std::string message;
  support::Json toJson() const { return errorBody(status, message); }
};
struct ErrorResponseJSON {
  int status = kStatusInternalServerError;
  std::string message;
  support::Json payload;
  support::Json toJson() const { return errorBodyWithPayload(status, message, payload); }
};

Response errorResponse(int status, std::string_view message);
Response errorResponseWithHeaders(int status, HeaderList extra, std::string_view message);
Response payloadErrorResponse(int status, std::string_view message, support::Json payload);
Response payloadErrorResponseWithHeaders(int status, HeaderList extra, std::string_view message,
                                         support::Json payload);
Response badRequestResponse(std::string_view message);
Response serverErrorResponse(std::string_view message);
Response notFoundResponse();      // 404 {"status":404,"message":"not found"}
Response unauthorizedResponse();  // 401 {"status":401,"message":"unauthorized"}
Response forbiddenResponse(std::string_view message);
Response conflictResponse(std::string_view message);  // 409 with the JSON error body
Response jsonResponse(int status, HeaderList extra, const support::Json& value);
Response jsonOk(const support::Json& value);
// The text's bytes unchanged (UTF-8) as the body.
Response textResponse(int status, HeaderList extra, std::string text);
// Content-Type: application/octet-stream is put first only when headers hold no Content-Type.
Response binaryResponse(int status, HeaderList headers, std::string body);
Response noContentResponse(HeaderList headers);
// The StreamingResponse's headers, then the extra ones.
Response streamResponse(int status, HeaderList extra, StreamingResponse body);

// An early response (the request ends with it) or a value to continue with.
// A complete handler's step holds a Response on both sides, so handlers return Response itself.
template <class T>
class HandlerStep {
 public:
  static HandlerStep early(Response response) {
    return HandlerStep(Step(support::kError, std::move(response)));
  }
  static HandlerStep value(T value) { return HandlerStep(Step(support::kValue, std::move(value))); }

  bool isEarly() const noexcept { return !step_.hasValue(); }
  // Requires: isEarly().
  Response takeEarly() { return std::move(step_.error()); }
  // Requires: !isEarly().
  T& get() { return step_.value(); }
  const T& get() const { return step_.value(); }

 private:
  using Step = support::Expected<T, Response>;
  explicit HandlerStep(Step step) : step_(std::move(step)) {}
  Step step_;
};

}  // namespace lumra::http

#include "Http/HttpClient.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

namespace lumra::http {

namespace {

struct CurlEasyCleanup {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyCleanup>;

struct CurlSlistFree {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistFree>;

struct CurlUrlCleanup {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlCleanup>;

void appendHeader(CurlSlistPtr& list, const std::string& line) {
  curl_slist* extended = curl_slist_append(list.get(), line.c_str());
  if (extended == nullptr) throw HttpError("out of memory building request headers");
  list.release();
  list.reset(extended);
}

// The one place curl status codes become exceptions.
void throwOnCurlError(CURLcode code, const char* errorBuffer, const std::string& what) {
  if (code == CURLE_OK) return;
  std::string detail =
      errorBuffer != nullptr && errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);
  throw HttpError(what + ": " + detail);
}

size_t appendBody(char* data, size_t size, size_t count, void* target) noexcept {
  // Appending may throw bad_alloc, which must not cross into libcurl: report a short write.
  try {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
  } catch (...) {
    return 0;
  }
}

// The state of a streamed body while libcurl pulls it: what the source gave last and has not
// been sent yet, and what the source threw.
struct StreamedBody {
  const BodySource* source = nullptr;
  std::string pending;
  std::size_t sent = 0;
  bool ended = false;
  std::exception_ptr failure;
};

// Fills libcurl's buffer from the source, several pieces at a time while they fit; the source's
// throw must not cross into libcurl, so it is kept and the transfer aborted.
size_t pullBody(char* buffer, size_t size, size_t count, void* state) noexcept {
  auto& body = *static_cast<StreamedBody*>(state);
  const std::size_t room = size * count;
  std::size_t filled = 0;
  try {
    while (filled < room && !body.ended) {
      if (body.sent == body.pending.size()) {
        std::optional<std::string> piece = (*body.source)();
        if (!piece) {
          body.ended = true;
          break;
        }
        body.pending = std::move(*piece);
        body.sent = 0;
        continue;
      }
      const std::size_t take = std::min(room - filled, body.pending.size() - body.sent);
      std::memcpy(buffer + filled, body.pending.data() + body.sent, take);
      filled += take;
      body.sent += take;
    }
  } catch (...) {
    body.failure = std::current_exception();
    return CURL_READFUNC_ABORT;
  }
  return filled;
}

bool hasHeader(const HeaderList& headers, std::string_view name) {
  return findHeader(headers, name) != nullptr;
}

// Asked by libcurl during the transfer (also while it waits for a silent peer); a non-zero answer
// makes it end the transfer with CURLE_ABORTED_BY_CALLBACK.
int abortWhenStopped(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

}  // namespace

void initialiseHttpLibrary() {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    throw HttpError("cannot initialise the HTTP library");
  }
}

void HttpClient::checkUrl(const std::string& url) const {
  CurlUrlPtr parsed(curl_url());
  if (!parsed) throw HttpError("out of memory parsing URL");
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    throw HttpError("invalid URL: " + url);
  }
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    throw HttpError("invalid URL: " + url);
  }
  const std::string schemeText = scheme;
  curl_free(scheme);
  if (schemeText != "http" && schemeText != "https") {
    throw HttpError("invalid URL (not http or https): " + url);
  }
}

namespace {

// One exchange on the transfer handle h, whose options are at their defaults: the connections it
// keeps from earlier exchanges are reused when they still stand.
HttpResponse exchange(CURL* h, const HttpClient& client, const HttpRequest& request,
                      const std::stop_token& stop) {
  client.checkUrl(request.url);
  if (stop.stop_requested()) throw HttpAborted();
  const HttpClientSettings& settings = client.settings();
  char errorBuffer[CURL_ERROR_SIZE] = {};
  HttpResponse response;

  CurlSlistPtr headers;
  for (const Header& header : request.headers)
    appendHeader(headers, header.name + ": " + header.value);
  const bool streamed = static_cast<bool>(request.bodySource);
  if (streamed) appendHeader(headers, "Transfer-Encoding: chunked");
  // Without these the library would add headers the caller did not ask for.
  if (!hasHeader(request.headers, "Content-Type")) appendHeader(headers, "Content-Type:");
  if (!hasHeader(request.headers, "Accept")) appendHeader(headers, "Accept:");
  if (!hasHeader(request.headers, "Expect")) appendHeader(headers, "Expect:");

  const long connectMs = static_cast<long>(settings.connectTimeout.count());
  const long totalMs =
      static_cast<long>(request.totalTimeout.value_or(settings.totalTimeout).count());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, totalMs);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (request.stallTimeout.count() > 0) {
    const auto seconds =
        std::max<long>(1, static_cast<long>((request.stallTimeout.count() + 999) / 1000));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, seconds);
  }
  if (!settings.caBundle.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, settings.caBundle.c_str());
  if (stop.stop_possible()) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, abortWhenStopped);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stop);
  }
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
  StreamedBody streamedBody;
  streamedBody.source = &request.bodySource;
  if (streamed) {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, pullBody);
    curl_easy_setopt(h, CURLOPT_READDATA, &streamedBody);
    if (request.method != "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    if (request.method != "POST")
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode code = curl_easy_perform(h);
  if (streamedBody.failure) std::rethrow_exception(streamedBody.failure);
  if (code == CURLE_ABORTED_BY_CALLBACK) throw HttpAborted();
  throwOnCurlError(code, errorBuffer, request.method + " " + request.url);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  if (request.failOnErrorStatus && (response.status < 200 || response.status > 299)) {
    throw HttpError(request.method + " " + request.url + ": answered with status " +
                    std::to_string(response.status));
  }
  return response;
}

// Sets a handle's options back to their defaults when it leaves scope, keeping its connections:
// the handle must not keep pointers to what the exchange owned (its error text, its headers).
class ResetAfter {
 public:
  explicit ResetAfter(CURL* handle) noexcept : handle_(handle) {}
  ~ResetAfter() { curl_easy_reset(handle_); }
  ResetAfter(const ResetAfter&) = delete;
  ResetAfter& operator=(const ResetAfter&) = delete;

 private:
  CURL* handle_;
};

}  // namespace

HttpResponse HttpClient::send(const HttpRequest& request, std::stop_token stop) const {
  CurlEasyPtr handle(curl_easy_init());
  if (!handle) throw HttpError("cannot create an HTTP transfer");
  return exchange(handle.get(), *this, request, stop);
}

struct HttpSession::Transfer {
  CurlEasyPtr handle;
};

HttpSession::HttpSession(const HttpClient& client)
    : client_(client), transfer_(std::make_unique<Transfer>()) {}

HttpSession::~HttpSession() = default;

HttpResponse HttpSession::send(const HttpRequest& request, std::stop_token stop) {
  if (!transfer_->handle) {
    transfer_->handle.reset(curl_easy_init());
    if (!transfer_->handle) throw HttpError("cannot create an HTTP transfer");
  }
  const ResetAfter reset(transfer_->handle.get());
  return exchange(transfer_->handle.get(), client_, request, stop);
}

}  // namespace lumra::http

#include "TestSupport/LoopbackHttp.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace lumra::testsupport {

namespace {

bool sameName(std::string_view a, std::string_view b) {
  // The size test comes first because this form of std::equal reads as many characters of b as a
  // has. The casts are needed since tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Returns a connected blocking socket that the caller must close, or -1, for instance when nothing
// listens on the port.
int connectLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // peer into an error return; otherwise SIGPIPE would end the whole test process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads until the peer closes or the deadline passes.
std::string readToEnd(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string out;
  char buffer[8192];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waiting in slices of 100 ms lets the loop look at the deadline again even when the peer
    // stays silent.
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Parses "Name: value" lines up to the blank line; returns the offset after it, npos if absent.
std::size_t parseHead(const std::string& raw, std::string& firstLine,
                      std::vector<std::pair<std::string, std::string>>& headers) {
  // Until the blank line is there, firstLine and headers stay untouched, so serve can call this
  // again on a growing buffer. For "GET / HTTP/1.1\r\nA: b\r\n\r\n", end is 20, the header loop
  // runs from 16 to 22 and the result is 24.
  const std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return std::string::npos;
  std::size_t pos = raw.find("\r\n");
  firstLine = raw.substr(0, pos);
  pos += 2;
  while (pos < end + 2) {
    const std::size_t lineEnd = raw.find("\r\n", pos);
    const std::string line = raw.substr(pos, lineEnd - pos);
    const std::size_t colon = line.find(':');
    // A line without a colon is skipped. Only spaces before the value are dropped; those after it
    // stay.
    if (colon != std::string::npos) {
      std::size_t valueStart = colon + 1;
      while (valueStart < line.size() && line[valueStart] == ' ') ++valueStart;
      headers.emplace_back(line.substr(0, colon), line.substr(valueStart));
    }
    pos = lineEnd + 2;
  }
  return end + 4;
}

}  // namespace

std::optional<std::string> TestHttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (sameName(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> TestHttpResponse::headersNamed(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (sameName(key, name)) values.push_back(value);
  }
  return values;
}

TestHttpResponse parseHttpResponse(const std::string& raw) {
  TestHttpResponse response;
  std::string statusLine;
  const std::size_t bodyStart = parseHead(raw, statusLine, response.headers);
  // An incomplete head gives status 0, no headers and complete false.
  if (bodyStart == std::string::npos) return response;
  const std::size_t space = statusLine.find(' ');
  if (space != std::string::npos) response.status = std::atoi(statusLine.c_str() + space + 1);
  const std::string rest = raw.substr(bodyStart);
  const auto encoding = response.header("Transfer-Encoding");
  if (encoding && sameName(*encoding, "chunked")) {
    std::size_t pos = 0;
    while (true) {
      const std::size_t lineEnd = rest.find("\r\n", pos);
      if (lineEnd == std::string::npos) return response;
      // Chunk sizes are hexadecimal, and strtoul stops at the first other character, so "1a;x"
      // reads as 26.
      const std::size_t size = std::strtoul(rest.substr(pos, lineEnd - pos).c_str(), nullptr, 16);
      pos = lineEnd + 2;
      if (size == 0) {
        response.complete = true;
        return response;
      }
      // The answer broke off inside this chunk: what arrived is kept and complete stays false.
      if (pos + size > rest.size()) {
        response.body += rest.substr(pos);
        return response;
      }
      response.body += rest.substr(pos, size);
      // The extra 2 skips the line end after the chunk's data. If the answer stops before it, pos
      // lies past the end, find gives npos and the answer is returned as incomplete.
      pos += size + 2;
    }
  }
  response.body = rest;
  const auto length = response.header("Content-Length");
  // Without a Content-Length the body runs to the end of what was read, so it counts as complete.
  response.complete = !length || std::strtoul(length->c_str(), nullptr, 10) == rest.size();
  return response;
}

std::string sendRaw(std::uint16_t port, const std::string& bytes, std::chrono::milliseconds wait) {
  const int fd = connectLoopback(port);
  // A failed connection gives the same empty text as a peer that closes without answering.
  if (fd < 0) return {};
  writeAll(fd, bytes);
  std::string out = readToEnd(fd, wait);
  ::close(fd);
  return out;
}

void sendAndHangUp(std::uint16_t port, const std::string& bytes) {
  const int fd = connectLoopback(port);
  if (fd < 0) return;
  writeAll(fd, bytes);
  ::close(fd);
}

TestHttpResponse sendHttp(std::uint16_t port, const std::string& method, const std::string& target,
                          std::vector<std::pair<std::string, std::string>> headers,
                          const std::string& body, std::chrono::milliseconds wait) {
  std::string request = method + " " + target + " HTTP/1.1\r\n";
  bool hasHost = false;
  for (const auto& [name, value] : headers) {
    if (sameName(name, "Host")) {
      hasHost = true;
      // hasHost is already set here, so an empty value suppresses both this header and the default
      // one below.
      if (value.empty()) continue;
    }
    request += name + ": " + value + "\r\n";
  }
  if (!hasHost) request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // These two headers are added whatever the caller passed. The read ends when the peer closes, so
  // a peer that keeps the connection open holds the call for the whole wait.
  request +=
      "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return parseHttpResponse(sendRaw(port, request, wait));
}

std::string urlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Without the cast, bytes from 0x80 up could be negative and give a wrong index into kHex. As
    // an example, '/' is 0x2F and becomes "%2F".
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(c);
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

ClosedLoopbackPort::ClosedLoopbackPort()
    : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in address is still 0, so bind lets the system choose one, and getsockname writes the
  // choice back into address.
  if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (socket_ >= 0) ::close(socket_);  // no destructor runs for a constructor that throws
    throw std::runtime_error("cannot bind a loopback socket");
  }
  port_ = ntohs(address.sin_port);
}

ClosedLoopbackPort::~ClosedLoopbackPort() { ::close(socket_); }

// The temporary lives until the return value is computed, then its destructor gives the port back,
// so another process may take it before the caller does.
std::uint16_t freeLoopbackPort() { return static_cast<std::uint16_t>(ClosedLoopbackPort().port()); }

TestHttpServer::TestHttpServer(int status, bool hang) : status_(status), hang_(hang) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, 64) != 0) {
    throw std::runtime_error("test HTTP server cannot listen");
  }
  socklen_t length = sizeof address;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, because the thread uses the listening socket at once.
  acceptThread_ = std::thread([this] {
    while (true) {
      const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::lock_guard<std::mutex> lock(mutex_);
      // Checked under the lock the destructor sets it under. A client added after the destructor
      // had shut down openClients_ would leave its thread blocked in recv and the join waiting
      // forever.
      if (stopping_) {
        ::close(client);
        return;
      }
      ++connections_;
      openClients_.push_back(client);
      clientThreads_.emplace_back([this, client] { serve(client); });
    }
  });
}

// Shutting down the sockets wakes threads blocked in recv and accept, and the notification wakes
// those held in serve. The lock is released before joining because serve needs it to finish. The
// accept thread is joined first, as it alone adds to clientThreads_. Descriptors are closed only
// after the joins, so no running thread can hit a reused number.
TestHttpServer::~TestHttpServer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (int client : openClients_) ::shutdown(client, SHUT_RDWR);
  }
  arrived_.notify_all();
  ::shutdown(listenFd_, SHUT_RDWR);
  acceptThread_.join();
  for (std::thread& thread : clientThreads_) thread.join();
  for (int client : openClients_) ::close(client);
  ::close(listenFd_);
}

void TestHttpServer::serve(int client) {
  std::string raw;
  char buffer[8192];
  while (true) {
    std::string firstLine;
    std::vector<std::pair<std::string, std::string>> headers;
    // raw may already hold the next request, left over from the previous round, so it is parsed
    // before anything is received.
    std::size_t bodyStart = parseHead(raw, firstLine, headers);
    while (bodyStart == std::string::npos) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      // A connection that ends before its request is whole leaves no record. The descriptor stays
      // in openClients_ for the destructor to close.
      if (n <= 0) return;
      raw.append(buffer, static_cast<std::size_t>(n));
      headers.clear();
      bodyStart = parseHead(raw, firstLine, headers);
    }
    std::size_t length = 0;
    bool chunked = false;
    for (const auto& [name, value] : headers) {
      if (sameName(name, "Content-Length")) length = std::strtoul(value.c_str(), nullptr, 10);
      if (sameName(name, "Transfer-Encoding") && sameName(value, "chunked")) chunked = true;
    }
    auto receiveMore = [&] {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      raw.append(buffer, static_cast<std::size_t>(n));
      return true;
    };
    std::string body;
    if (chunked) {
      // Chunks until the last (empty) one; its trailer is taken to be empty.
      std::size_t pos = bodyStart;
      while (true) {
        std::size_t lineEnd = raw.find("\r\n", pos);
        while (lineEnd == std::string::npos) {
          if (!receiveMore()) return;
          lineEnd = raw.find("\r\n", pos);
        }
        const std::size_t size = std::strtoul(raw.substr(pos, lineEnd - pos).c_str(), nullptr, 16);
        // Waits for the chunk's data and the line end behind it.
        while (raw.size() < lineEnd + 2 + size + 2) {
          if (!receiveMore()) return;
        }
        body.append(raw, lineEnd + 2, size);
        pos = lineEnd + 2 + size + 2;
        if (size == 0) break;
      }
      // The encoded length, not the body's, so that the erase below removes exactly this request.
      // "5\r\nhello\r\n0\r\n\r\n" gives a body of 5 bytes and a length of 15.
      length = pos - bodyStart;
    } else {
      while (raw.size() < bodyStart + length) {
        if (!receiveMore()) return;
      }
      body = raw.substr(bodyStart, length);
    }
    Received request;
    const std::size_t space1 = firstLine.find(' ');
    const std::size_t space2 = firstLine.find(' ', space1 + 1);
    request.method = firstLine.substr(0, space1);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4.
    request.target = firstLine.substr(space1 + 1, space2 - space1 - 1);
    request.headers = headers;
    request.body = std::move(body);
    raw.erase(0, bodyStart + length);
    request.at = std::chrono::steady_clock::now();
    std::string answer;
    {
      // The answer is taken under the lock the request is recorded under: whoever sees the
      // request sees what it was answered with.
      std::unique_lock<std::mutex> lock(mutex_);
      // An index, not a reference: while the wait below releases the lock, other connections may
      // append and move the elements.
      const std::size_t index = received_.size();
      received_.push_back(std::move(request));
      arrived_.notify_all();
      // A server that does not hang passes straight through without releasing the lock.
      arrived_.wait(lock, [this] { return stopping_ || !hang_; });
      if (stopping_) return;
      answer = answer_.value_or("HTTP/1.1 " + std::to_string(status_) +
                                " Answer\r\nContent-Length: 2\r\n\r\nok");
      received_[index].answer = answer.substr(0, answer.find("\r\n"));
    }
    // Written outside the lock, so a peer that reads slowly holds up neither other connections nor
    // the destructor.
    writeAll(client, answer);
  }
}

// Replaces the status given at construction. Requests still held get the answer that stands when
// they are released.
void TestHttpServer::setAnswer(std::string rawResponse) {
  std::lock_guard<std::mutex> lock(mutex_);
  answer_ = std::move(rawResponse);
}

void TestHttpServer::stopHanging() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hang_ = false;
  }
  arrived_.notify_all();
}

std::size_t TestHttpServer::connectionCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

std::vector<TestHttpServer::Received> TestHttpServer::waitForRequests(
    std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // On timeout the result is simply shorter than count, so callers must check its size. It is a
  // copy, so answers filled in later do not show in it.
  arrived_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
  return received_;
}

}  // namespace lumra::testsupport

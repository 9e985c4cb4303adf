/*
 * Plays an HTTPS server on loopback for tests, with short-lived certificates and a check of signed
 * JWT assertions. One thread accepts connections and starts a thread for each; that thread does
 * the handshake, reads one request, records it, asks the handler for a reply, sends it and closes.
 * mutex_ guards stopping_, the open sockets, the client threads and the recorded requests, and
 * changed_ wakes whoever waits for a request or sits out a reply's delay. The destructor stops and
 * joins the threads before it frees the TLS context they use.
 */
#include "TestSupport/HttpsStandIn.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "Support/Base64.hpp"
#include "TestSupport/Process.hpp"

namespace lumra::testsupport {

namespace {

void runOpenssl(const std::vector<std::string>& args) {
  ChildProcess process("/usr/bin/openssl", args);
  const std::optional<int> status = process.waitForExit(std::chrono::seconds(60));
  // An empty status means the process had not exited within the 60 seconds; that counts as a
  // failure like a nonzero exit.
  if (!status || *status != 0) {
    throw std::runtime_error("openssl " + args.front() + " failed: " + process.err());
  }
}

// Header names compare without regard to case. The casts matter because std::tolower is undefined
// for a negative char.
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must be there: in "a%4" the test is 1 + 2 < 3, which is false, so the
    // percent sign is kept as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else if (text[i] == '+') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string statusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// Reads a whole request (headers and a Content-Length body); false when the peer went away.
bool readRequest(SSL* ssl, StandInRequest& request) {
  std::string data;
  char buffer[16384];
  std::size_t headerEnd = std::string::npos;
  // One read may bring part of the headers, or all of them with the start of the body, so the
  // bytes pile up in data until the blank line is found.
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) return false;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  const std::string head = data.substr(0, headerEnd);
  std::size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  const std::size_t firstSpace = requestLine.find(' ');
  const std::size_t secondSpace = requestLine.find(' ', firstSpace + 1);
  request.method = requestLine.substr(0, firstSpace);
  request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  std::size_t contentLength = 0;
  // lineEnd is the break before the header line being read, so the line starts two bytes on. head
  // stops short of the blank line: the last header finds no further break, takes the rest, and
  // npos ends the loop.
  while (lineEnd != std::string::npos && lineEnd < head.size()) {
    const std::size_t next = head.find("\r\n", lineEnd + 2);
    const std::string line = head.substr(
        lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(value.begin());
      request.headers.emplace_back(line.substr(0, colon), value);
      if (sameName(line.substr(0, colon), "Content-Length")) contentLength = std::stoul(value);
    }
    lineEnd = next;
  }
  // Whatever was read past the blank line is already body; the loop below fetches only the
  // remainder. Without a Content-Length the count is 0 and nothing more is read.
  request.body = data.substr(headerEnd + 4);
  while (request.body.size() < contentLength) {
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) return false;
    request.body.append(buffer, static_cast<std::size_t>(n));
  }
  const std::size_t question = request.target.find('?');
  request.path = percentDecode(request.target.substr(0, question));
  if (question != std::string::npos) {
    std::string_view query = std::string_view(request.target).substr(question + 1);
    while (!query.empty()) {
      const std::size_t amp = query.find('&');
      const std::string_view pair = query.substr(0, amp);
      const std::size_t eq = pair.find('=');
      // A name without an equals sign gets an empty value, and a repeated name keeps its last one:
      // a=1&b&a=2 gives a as 2 and b as empty.
      request.query[percentDecode(pair.substr(0, eq))] =
          eq == std::string_view::npos ? "" : percentDecode(pair.substr(eq + 1));
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  return true;
}

}  // namespace

// The steps build on each other's files: the CA signs itself, the leaf makes a request, and the CA
// then signs that request with the extension file written in between.
TestCertificates::TestCertificates() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumra-certs-XXXXXX").string();
  // mkdtemp replaces the X characters in pattern itself, so the directory's real name can be read
  // from it afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  const std::string d = dir_.string();
  runOpenssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/ca.key", "-out",
              d + "/ca.pem", "-days", "2", "-subj", "/CN=Lumra Test CA"});
  runOpenssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/leaf.key", "-out",
              d + "/leaf.csr", "-subj", "/CN=127.0.0.1"});
  {
    // Clients that connect to an IP address match it against the certificate's subjectAltName, so
    // the address must be there as an IP entry.
    std::FILE* ext = std::fopen((d + "/leaf.ext").c_str(), "w");
    std::fputs("subjectAltName=IP:127.0.0.1\n", ext);
    std::fclose(ext);
  }
  runOpenssl({"x509", "-req", "-in", d + "/leaf.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
              "-CAcreateserial", "-out", d + "/leaf.pem", "-days", "2", "-extfile",
              d + "/leaf.ext"});
  // This key is apart from the CA's and the leaf's: no certificate is made for it.
  runOpenssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
              d + "/service.key"});
}

TestCertificates::~TestCertificates() {
  std::error_code ignored;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ignored);
}

std::string TestCertificates::serviceKeyPem() const {
  std::FILE* file = std::fopen(serviceKeyFile().c_str(), "rb");
  std::string text;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return text;
}

// The first header of that name wins. An absent header gives nullopt, which a caller can tell from
// an empty value.
std::optional<std::string> StandInRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (sameName(key, name)) return value;
  }
  return std::nullopt;
}

StandInReply jsonReply(std::string body, int status) {
  StandInReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

HttpsStandIn::HttpsStandIn(const TestCertificates& certificates, StandInHandler handler)
    : handler_(std::move(handler)) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr ||
      SSL_CTX_use_certificate_chain_file(ctx, certificates.leafCertFile().c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, certificates.leafKeyFile().c_str(), SSL_FILETYPE_PEM) != 1) {
    if (ctx != nullptr) SSL_CTX_free(ctx);
    throw std::runtime_error("cannot set up the TLS stand-in");
  }
  ctx_ = ctx;
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname then writes the chosen one back into
  // address, from which port_ is read.
  address.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, 64) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  socklen_t length = sizeof address;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, since the thread uses the listening socket at once, and the connections it takes
  // use the context and the handler.
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

HttpsStandIn::~HttpsStandIn() {
  {
    // stopping_ is set and the sockets are shut down under one lock, so a connection accepted
    // meanwhile is either in openClients_ already or sees stopping_ and is closed. The shutdown
    // wakes threads blocked in a read.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (int fd : openClients_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  ::shutdown(listenFd_, SHUT_RDWR);
  // Once the accept thread has ended, no client thread can be added, so the swap below gets them
  // all.
  acceptThread_.join();
  ::close(listenFd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(clientThreads_);
  }
  // Joined without the lock: serve takes mutex_ before it ends, so holding it here would deadlock.
  for (std::thread& thread : threads) thread.join();
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void HttpsStandIn::acceptLoop() {
  for (;;) {
    const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Locked only after accept4 returns, so waiting for a connection does not block the other
    // threads.
    std::lock_guard<std::mutex> lock(mutex_);
    if (client < 0 || stopping_) {
      if (client >= 0) ::close(client);
      return;
    }
    // The socket is listed before its thread starts, so the erase at the end of serve finds it.
    openClients_.push_back(client);
    clientThreads_.emplace_back([this, client] { serve(client); });
  }
}

void HttpsStandIn::serve(int client) {
  // A client that connects and then stays silent ends the blocked read after 30 seconds instead of
  // holding the thread.
  timeval timeout{30, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, client);
  StandInRequest request;
  if (SSL_accept(ssl) == 1 && readRequest(ssl, request)) {
    {
      // Recorded before the handler runs, so waitForRequests can return a request whose reply is
      // still to come. A failed handshake or a request cut short is not recorded.
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back(request);
    }
    changed_.notify_all();
    // Runs without the lock, on the connection's own thread: with several clients the handler may
    // be called concurrently and must allow for it.
    StandInReply reply = handler_(request);
    bool stopped = false;
    if (reply.delay.count() > 0) {
      std::unique_lock<std::mutex> lock(mutex_);
      stopped = changed_.wait_for(lock, reply.delay, [this] { return stopping_; });
    }
    if (!reply.drop && !stopped) {
      // Compressed before the head is built, because Content-Length must count the bytes sent, not
      // those of the plain body.
      std::string body = reply.gzip ? gzipBytes(reply.body) : reply.body;
      std::string head =
          "HTTP/1.1 " + std::to_string(reply.status) + " " + statusText(reply.status) +
          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
      if (!reply.contentType.empty()) head += "Content-Type: " + reply.contentType + "\r\n";
      if (reply.gzip) head += "Content-Encoding: gzip\r\n";
      const std::string bytes = head + "\r\n" + body;
      SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
      SSL_shutdown(ssl);
    }
  }
  SSL_free(ssl);
  // The erase and the close share one lock. Otherwise the destructor could shut down a descriptor
  // number that had been closed and given to something else.
  std::lock_guard<std::mutex> lock(mutex_);
  openClients_.erase(std::remove(openClients_.begin(), openClients_.end(), client),
                     openClients_.end());
  ::close(client);
}

std::vector<StandInRequest> HttpsStandIn::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

// Returns what has arrived when count is reached or the timeout passes, so the result may be
// shorter than count, or longer.
std::vector<StandInRequest> HttpsStandIn::waitForRequests(std::size_t count,
                                                          std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
  return received_;
}

std::optional<std::string> base64UrlDecode(std::string_view text) {
  std::string standard(text);
  for (char& c : standard) {
    // Characters of the standard alphabet and padding are refused before the mapping of the same
    // character, so a '-' turned into '+' is not refused in its turn. The padding is then added
    // back: "-_8" becomes "+/8=".
    if (c == '+' || c == '/' || c == '=') return std::nullopt;
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (standard.size() % 4 != 0) standard += '=';
  return support::base64Decode(standard);
}

// pem holds a private key, whose public half does the verifying. With an RSA key and SHA-256 the
// default padding is PKCS #1 v1.5, which is what RS256 means.
bool verifyRs256(const std::string& pem, std::string_view data, std::string_view signature) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
    return false;
  }
  // The call gives 1 for a match, 0 for a mismatch and may give a negative value for an error, so
  // the result is compared with 1.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                          data.size()) == 1;
}

std::optional<std::pair<std::string, std::string>> verifiedAssertion(const std::string& formBody,
                                                                     const std::string& keyPem) {
  const std::string prefix =
      "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=";
  // The form must begin with exactly this text, in this order and encoding; the rest is taken as
  // the token.
  if (formBody.rfind(prefix, 0) != 0) return std::nullopt;
  const std::string jwt = formBody.substr(prefix.size());
  const std::size_t dot1 = jwt.find('.');
  const std::size_t dot2 = jwt.rfind('.');
  // With no dot both searches give npos, and with one dot they give the same place; either way
  // there are not three parts.
  if (dot1 == std::string::npos || dot2 == dot1) return std::nullopt;
  auto header = base64UrlDecode(jwt.substr(0, dot1));
  auto claims = base64UrlDecode(jwt.substr(dot1 + 1, dot2 - dot1 - 1));
  auto signature = base64UrlDecode(jwt.substr(dot2 + 1));
  // The signature covers the first two parts with the dot between them, still encoded: for
  // "aa.bb.cc" dot2 is 5 and the signed text is "aa.bb".
  if (!header || !claims || !signature ||
      !verifyRs256(keyPem, std::string_view(jwt).substr(0, dot2), *signature)) {
    return std::nullopt;
  }
  return std::make_pair(std::move(*header), std::move(*claims));
}

std::string gzipBytes(std::string_view bytes) {
  z_stream stream{};
  // 15 is zlib's largest window; adding 16 asks for a gzip header and trailer in place of zlib's
  // own.
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // deflateBound is the most the output can take, so the single deflate call with Z_FINISH
  // completes. The string is then cut to the bytes written.
  std::string out(deflateBound(&stream, bytes.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace lumra::testsupport

#include "Client/KnownHostsStore.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "Support/Display/Display.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::client {
namespace {

[[noreturn]] void failFile(const std::string& what, const std::filesystem::path& path, int error) {
  throw support::Error(support::ErrorKind::External,
                       what + " " + path.string() + ": " + std::strerror(error));
}

std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) failFile("cannot open", path, errno);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) failFile("cannot read", path, errno);
  return bytes;
}

// Writes bytes to a new file beside path (owner-only) and renames it over path.
void replaceFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) failFile("cannot write", temporary, errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      failFile("cannot write", temporary, error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    failFile("cannot write", temporary, error);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    failFile("cannot replace", path, error);
  }
}

KnownHostsMap loadMap(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) {
    return {};
  }
  return decodeKnownHostsFile(readWholeFile(path));
}

}  // namespace

ClientKnownHostsDeserializationException::ClientKnownHostsDeserializationException(
    std::string message)
    : support::Error(support::ErrorKind::External,
                     "ClientKnownHostsDeserializationException " + support::displayText(message)),
      message_(std::move(message)) {}

KnownHostsMap decodeKnownHostsFile(std::string_view bytes) {
  try {
    return support::decodeJson(bytes, [](const support::JsonIn& in) {
      KnownHostsMap map;
      for (const auto& [server, signature] : in.list([](const support::JsonIn& entry) {
             const auto [first, second] = entry.pair("(a,b)");
             ssh::HostPort server = ssh::hostPortFromJson(first);
             return std::pair{std::move(server), ssh::hostSignatureFromJson(second)};
           })) {
        map.insert_or_assign(server, signature);
      }
      return map;
    });
  } catch (const support::JsonDecodeError& e) {
    throw ClientKnownHostsDeserializationException(e.what());
  }
}

std::string encodeKnownHostsFile(const KnownHostsMap& map) {
  support::JsonArray entries;
  entries.reserve(map.size());
  for (const auto& [server, signature] : map) {
    entries.push_back(
        support::JsonArray{ssh::hostPortToJson(server), ssh::hostSignatureToJson(signature)});
  }
  return support::writeJson(support::Json(std::move(entries)));
}

KnownHostsStore::KnownHostsStore(std::filesystem::path path)
    : path_(std::move(path)), map_(std::make_shared<const KnownHostsMap>(loadMap(path_))) {}

std::optional<ssh::HostSignature> KnownHostsStore::khLookup(const ssh::HostPort& server) const {
  const std::shared_ptr<const KnownHostsMap> map = map_.load();
  const auto found = map->find(server);
  if (found == map->end()) return std::nullopt;
  return found->second;
}

void KnownHostsStore::khAdd(const ssh::HostPort& server, const ssh::HostSignature& signature) {
  std::lock_guard<std::mutex> lock(writeMutex_);
  auto next = std::make_shared<KnownHostsMap>(*map_.load());
  next->insert_or_assign(server, signature);
  std::shared_ptr<const KnownHostsMap> installed = std::move(next);
  map_.store(installed);
  replaceFile(path_, encodeKnownHostsFile(*installed));
}

void KnownHostsStore::notePresented(const ssh::HostPort& server,
                                    const ssh::HostSignature& signature) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(presentedMutex_);
  std::erase_if(presented_, [&](const Presented& p) {
    return now - p.at > kPresentedKeyLifetime || (p.server == server && p.signature == signature);
  });
  presented_.push_back(Presented{server, signature, now});
}

bool KnownHostsStore::wasPresented(const ssh::HostPort& server,
                                   const ssh::HostSignature& signature) const {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(presentedMutex_);
  return std::any_of(presented_.begin(), presented_.end(), [&](const Presented& p) {
    return now - p.at <= kPresentedKeyLifetime && p.server == server && p.signature == signature;
  });
}

ssh::KnownHostsDB KnownHostsStore::database() {
  ssh::KnownHostsDB db;
  db.khdbLookup = [this](const ssh::HostPort& server) { return khLookup(server); };
  db.khdbInsert = [this](const ssh::HostPort& server, const ssh::HostSignature& signature) {
    khAdd(server, signature);
  };
  return db;
}

}  // namespace lumra::client

/*
 * Keeps accepted host keys as an immutable map behind an atomic pointer, which khAdd replaces with
 * an extended copy and then writes out as JSON. Construction fills the first map from the file
 * through the same decoder. Refused keys go on a separate list under its own mutex, so recording
 * or checking one does not wait for a file rewrite.
 */
#include "Client/KnownHostsStore.hpp"

#include <system_error>

#include "Support/Display/Display.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Json/JsonDecode.hpp"
#include "Support/WholeFile.hpp"

namespace lumra::client {
namespace {

KnownHostsMap loadMap(const support::FileAt& file) {
  if (!support::fileExists(file)) return {};
  return decodeKnownHostsFile(support::readWholeFile(file));
}

}  // namespace

// The base is initialised before message_, so message is read for the text before it is moved
// from.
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
        // When a server is listed twice, the later entry wins.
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

// Relies on the members' declaration order: file_ is derived from folder_, and map_ is loaded
// through file_.
KnownHostsStore::KnownHostsStore(support::HeldFolder folder, std::string fileName)
    : folder_(std::move(folder)),
      file_(folder_.file(fileName)),
      map_(std::make_shared<const KnownHostsMap>(loadMap(file_))) {}

KnownHostsStore::KnownHostsStore(const std::filesystem::path& path)
    : KnownHostsStore(support::HeldFolder::open(path.parent_path()), path.filename().string()) {}

std::optional<ssh::HostSignature> KnownHostsStore::khLookup(const ssh::HostPort& server) const {
  // This pointer keeps the map alive while found is used, even if khAdd installs another
  // meanwhile.
  const std::shared_ptr<const KnownHostsMap> map = map_.load();
  const auto found = map->find(server);
  if (found == map->end()) return std::nullopt;
  return found->second;
}

void KnownHostsStore::khAdd(const ssh::HostPort& server, const ssh::HostSignature& signature) {
  // Held from the copy to the end of the write: otherwise two additions could copy the same map
  // and the later store would drop the other's key.
  std::lock_guard<std::mutex> lock(writeMutex_);
  auto next = std::make_shared<KnownHostsMap>(*map_.load());
  next->insert_or_assign(server, signature);
  std::shared_ptr<const KnownHostsMap> installed = std::move(next);
  // Installed before the steps that can throw, so a key whose write failed is included in the next
  // successful rewrite.
  map_.store(installed);
  folder_.requireAtPath();
  support::replaceWholeFile(file_, encodeKnownHostsFile(*installed),
                            support::FileAccess::OwnerOnly);
}

void KnownHostsStore::notePresented(const ssh::HostPort& server,
                                    const ssh::HostSignature& signature) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(presentedMutex_);
  // Dropping an equal pair restarts its lifetime: noted at minute 0 and again at minute 20, it
  // counts until minute 50. Expired entries are removed only here.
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
    // Age is tested again because expired entries stay listed until the next notePresented;
    // exactly 30 minutes still counts.
    return now - p.at <= kPresentedKeyLifetime && p.server == server && p.signature == signature;
  });
}

ssh::KnownHostsDB KnownHostsStore::database() {
  ssh::KnownHostsDB db;
  db.khdbLookup = [this](const ssh::HostPort& server) { return khLookup(server); };
  // Whatever khAdd throws reaches the caller of khdbInsert, with the key already in memory if the
  // write failed.
  db.khdbInsert = [this](const ssh::HostPort& server, const ssh::HostSignature& signature) {
    khAdd(server, signature);
  };
  return db;
}

}  // namespace lumra::client

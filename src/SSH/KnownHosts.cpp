#include "SSH/KnownHosts.hpp"

#include <map>
#include <memory>
#include <mutex>

namespace lumra::ssh {

namespace {

using Map = std::map<HostPort, HostSignature>;

// An immutable map replaced whole. Readers copy the pointer under the mutex and search outside
// it; a writer copies the map, changes the copy and swaps it in, all under the mutex, so no
// insert is lost.
struct KnownHostsCell {
  std::mutex mutex;
  std::shared_ptr<const Map> map = std::make_shared<Map>();  // guarded by mutex
};

}  // namespace

KnownHostsDB newInMemoryKnownHostsDB() {
  // Shared by every copy of the record.
  auto cell = std::make_shared<KnownHostsCell>();
  KnownHostsDB db;
  db.khdbLookup = [cell](const HostPort& server) -> std::optional<HostSignature> {
    std::shared_ptr<const Map> map;
    {
      std::lock_guard lock(cell->mutex);
      map = cell->map;
    }
    const auto found = map->find(server);
    if (found == map->end()) return std::nullopt;
    return found->second;
  };
  db.khdbInsert = [cell](const HostPort& server, const HostSignature& signature) {
    std::lock_guard lock(cell->mutex);
    auto next = std::make_shared<Map>(*cell->map);
    (*next)[server] = signature;
    cell->map = std::move(next);
  };
  return db;
}

}  // namespace lumra::ssh

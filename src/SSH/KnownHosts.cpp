#include "SSH/KnownHosts.hpp"

#include <atomic>
#include <map>
#include <memory>

namespace lumra::ssh {

KnownHostsDB newInMemoryKnownHostsDB() {
  using Map = std::map<HostPort, HostSignature>;
  // Shared by every copy of the record; holds an immutable map replaced whole.
  auto cell = std::make_shared<std::atomic<std::shared_ptr<const Map>>>(std::make_shared<Map>());
  KnownHostsDB db;
  db.khdbLookup = [cell](const HostPort& server) -> std::optional<HostSignature> {
    const std::shared_ptr<const Map> map = cell->load();
    const auto found = map->find(server);
    if (found == map->end()) return std::nullopt;
    return found->second;
  };
  db.khdbInsert = [cell](const HostPort& server, const HostSignature& signature) {
    std::shared_ptr<const Map> current = cell->load();
    for (;;) {
      auto next = std::make_shared<Map>(*current);
      (*next)[server] = signature;
      if (cell->compare_exchange_weak(current, std::shared_ptr<const Map>(std::move(next)))) return;
    }
  };
  return db;
}

}  // namespace lumra::ssh

#pragma once
// KnownHostsDB: the one interface through which accepted SSH host keys are looked up and
// recorded, keyed by the exact HostPort (no case folding, no trimming). A record of two
// operations, so the tunnel does not depend on where the keys live; copies share one store.
// Threads: both operations may be called from any thread at any time.
#include <functional>
#include <optional>

#include "SSH/SshTypes.hpp"

namespace lumra::ssh {

struct KnownHostsDB {
  // The signature accepted for the server, or nullopt. Never blocks on input or output.
  std::function<std::optional<HostSignature>(const HostPort&)> khdbLookup;
  // Makes signature the accepted key for server, replacing any earlier one.
  std::function<void(const HostPort&, const HostSignature&)> khdbInsert;
};

// A new, empty store in memory: lookups take no lock and see either the map before or after a
// concurrent insert; concurrent inserts are never lost.
KnownHostsDB newInMemoryKnownHostsDB();

}  // namespace lumra::ssh

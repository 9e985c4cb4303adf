#pragma once
// The client's store of accepted SSH host keys: one signature per exact HostPort, kept in
// memory and in known_hosts.json in the application directory, a JSON array of
// [HostPort, HostSignature] pairs written compact. The file is read once at start-up and
// rewritten whole after each accepted key, through a temporary file renamed over it (owner-only
// mode), so a crash or a full disk never leaves a file the next start-up cannot read. The file is
// reached through the folder the store holds (support::HeldFolder): once that folder's path names
// another folder or none, a key is still accepted in memory but no longer written.
//
// It also remembers, for a short while, the signatures that failed host-key checks presented,
// so that only a key a server actually showed can be accepted through the known-host route.
// Threads: every operation may be called from any thread. Lookups take no lock; additions are
// serialised, each writing the newest map.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "SSH/KnownHosts.hpp"
#include "SSH/SshTypes.hpp"
#include "Support/Error.hpp"
#include "Support/HeldFolder.hpp"

namespace lumra::client {

using KnownHostsMap = std::unordered_map<ssh::HostPort, ssh::HostSignature>;

// A known-hosts file that exists but does not decode. what() is its text form:
// ClientKnownHostsDeserializationException "<message>".
class ClientKnownHostsDeserializationException : public support::Error {
 public:
  explicit ClientKnownHostsDeserializationException(std::string message);
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

// How long a presented signature may be accepted after the check that refused it.
inline constexpr std::chrono::minutes kPresentedKeyLifetime{30};

class KnownHostsStore {
 public:
  // Reads the file fileName of folder (no file, or a directory there: no keys). Throws
  // ClientKnownHostsDeserializationException when it does not decode, support::Error (External)
  // when it cannot be read.
  KnownHostsStore(support::HeldFolder folder, std::string fileName);
  // The same for the file at that path, holding the folder it is in from now on; also throws
  // support::FileError when that folder cannot be opened.
  explicit KnownHostsStore(const std::filesystem::path& path);

  std::optional<ssh::HostSignature> khLookup(const ssh::HostPort& server) const;
  // Makes signature the accepted key for server, in memory, then in the file. Throws
  // support::Error (External) when the file cannot be written, support::FolderMovedError when the
  // folder's path no longer names it; the key stays accepted in memory.
  void khAdd(const ssh::HostPort& server, const ssh::HostSignature& signature);

  // Records what a refused host-key check presented for server.
  void notePresented(const ssh::HostPort& server, const ssh::HostSignature& signature);
  // Whether a check refused server within kPresentedKeyLifetime while it presented signature.
  bool wasPresented(const ssh::HostPort& server, const ssh::HostSignature& signature) const;

  // The record of operations the SSH tunnel uses; it shares this store (which must outlive it).
  ssh::KnownHostsDB database();

 private:
  struct Presented {
    ssh::HostPort server;
    ssh::HostSignature signature;
    std::chrono::steady_clock::time_point at;
  };

  const support::HeldFolder folder_;
  const support::FileAt file_;  // reached through folder_
  std::atomic<std::shared_ptr<const KnownHostsMap>> map_;
  std::mutex writeMutex_;  // serialises khAdd: its map update and its file rewrite

  mutable std::mutex presentedMutex_;
  std::vector<Presented> presented_;  // guarded by presentedMutex_
};

// The map a file's bytes hold, or throws ClientKnownHostsDeserializationException with
// "Error in <path>: <failure>", the path naming the array element that failed ($, $[0], $[0][1]).
KnownHostsMap decodeKnownHostsFile(std::string_view bytes);
// The compact JSON array of the map's entries.
std::string encodeKnownHostsFile(const KnownHostsMap& map);

}  // namespace lumra::client

#include "Client/ConnectionStore.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <utility>

#include "Support/WholeFile.hpp"

namespace lumra::client {

namespace {

namespace fs = std::filesystem;

std::optional<StoredConnections> decodeList(const std::string& bytes) {
  try {
    return support::decodeJson(
        bytes, [](const support::JsonIn& in) { return in.list(storedConnectionFromJson); });
  } catch (const support::JsonDecodeError&) {
    return std::nullopt;
  }
}

// "20261219T032800Z": sorts by time and is a valid file name everywhere.
std::string fileNameTime(support::UtcTime time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::seconds>(time));
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
  return text;
}

template <class Change>
StoredConnections changed(StoredConnections list, Change change) {
  change(list);
  return list;
}

}  // namespace

ConnectionCache::ConnectionCache(support::HeldFolder folder, std::string fileName,
                                 logging::LogFn log)
    : folder_(std::move(folder)), file_(folder_.file(fileName)), log_(std::move(log)) {}

ConnectionCache::ConnectionCache(const fs::path& file, logging::LogFn log)
    : ConnectionCache(support::HeldFolder::open(file.parent_path()), file.filename().string(),
                      std::move(log)) {}

ConnectionCache::Read ConnectionCache::read() const {
  // Every operation reads first: past this, what it writes goes into the folder it holds.
  folder_.requireAtPath();
  if (!support::fileExists(file_)) return {};
  std::optional<StoredConnections> list = decodeList(support::readWholeFile(file_));
  if (!list) return Read{{}, true};
  return Read{std::move(*list), false};
}

void ConnectionCache::keepAside() {
  const std::string stem = file_.name.string() + ".corrupt-" + fileNameTime(support::utcNow());
  std::string aside = stem;
  struct stat status {};
  for (int n = 2; ::fstatat(file_.folderFd, aside.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
       ++n) {
    aside = stem + "-" + std::to_string(n);
  }
  if (::renameat(file_.folderFd, file_.name.c_str(), file_.folderFd, aside.c_str()) != 0) {
    throw support::FileError("keep aside", file().string(), std::strerror(errno));
  }
  ::fchmodat(file_.folderFd, aside.c_str(), 0600, 0);
  if (log_) {
    const fs::path shown = folder_.path() / aside;
    logging::emitLogEvent(log_,
                          logging::MessageEvent{logging::Level::WARN,
                                                "The stored connections in " + file().string() +
                                                    " could not be read; the file was kept as " +
                                                    shown.string() + " and a new one started."});
  }
}

void ConnectionCache::write(const Read& before, const StoredConnections& list) {
  if (before.undecodable && support::fileExists(file_)) keepAside();
  support::replaceWholeFile(file_, storedConnectionsText(list), support::FileAccess::OwnerOnly);
}

StoredConnections ConnectionCache::list() {
  std::lock_guard<std::mutex> lock(mutex_);
  return read().list;
}

StoredConnections ConnectionCache::save(const StoredConnection& stored) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Read before = read();
  StoredConnections after = changed(before.list, [&](StoredConnections& list) {
    for (StoredConnection& entry : list) {
      if (storedConnectionId(entry) == storedConnectionId(stored)) {
        entry = stored;
        return;
      }
    }
    list.insert(list.begin(), stored);
  });
  write(before, after);
  return after;
}

StoredConnections ConnectionCache::saveNew(const StoredConnection& stored) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Read before = read();
  auto taken = [&](const entity::Bid& id) {
    for (const StoredConnection& entry : before.list) {
      if (storedConnectionId(entry) == id) return true;
    }
    return false;
  };
  entity::Bid id = entity::newRandomBid();
  while (taken(id)) id = entity::newRandomBid();
  StoredConnections after = before.list;
  after.insert(after.begin(), setStoredConnectionId(stored, std::move(id)));
  write(before, after);
  return after;
}

StoredConnections ConnectionCache::markConnected(const entity::Bid& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Read before = read();
  const support::UtcTime now = support::utcNow();
  StoredConnections after = before.list;
  const auto found = std::find_if(after.begin(), after.end(), [&](const StoredConnection& entry) {
    return storedConnectionId(entry) == id;
  });
  // Connections the user never stored are opened too; they leave the file as it is.
  if (found == after.end()) return after;
  *found = setStoredConnectionLastConnected(std::move(*found), now);
  write(before, after);
  return after;
}

StoredConnections ConnectionCache::remove(const entity::Bid& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Read before = read();
  StoredConnections after = changed(before.list, [&](StoredConnections& list) {
    std::erase_if(list,
                  [&](const StoredConnection& entry) { return storedConnectionId(entry) == id; });
  });
  write(before, after);
  return after;
}

std::string storedConnectionsText(const StoredConnections& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    out += support::writeJson(storedConnectionToJson(list[i]));
  }
  out += ']';
  return out;
}

}  // namespace lumra::client

#include "Client/ConnectionStore.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>

#include "Support/WholeFile.hpp"

namespace lumra::client {

namespace {

namespace fs = std::filesystem;

bool isRegularFile(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  return !ec && fs::exists(status) && !fs::is_directory(status);
}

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

ConnectionCache::ConnectionCache(fs::path file, logging::LogFn log)
    : file_(std::move(file)), log_(std::move(log)) {}

ConnectionCache::Read ConnectionCache::read() const {
  if (!isRegularFile(file_)) return {};
  std::optional<StoredConnections> list = decodeList(support::readWholeFile(file_));
  if (!list) return Read{{}, true};
  return Read{std::move(*list), false};
}

void ConnectionCache::keepAside() {
  const std::string stem = file_.string() + ".corrupt-" + fileNameTime(support::utcNow());
  fs::path aside = stem;
  for (int n = 2; fs::exists(aside); ++n) aside = stem + "-" + std::to_string(n);
  std::error_code ec;
  fs::rename(file_, aside, ec);
  if (ec) throw support::FileError("keep aside", file_.string(), ec.message());
  ::chmod(aside.c_str(), 0600);
  if (log_) {
    logging::emitLogEvent(log_,
                          logging::MessageEvent{logging::Level::WARN,
                                                "The stored connections in " + file_.string() +
                                                    " could not be read; the file was kept as " +
                                                    aside.string() + " and a new one started."});
  }
}

void ConnectionCache::write(const Read& before, const StoredConnections& list) {
  if (before.undecodable && isRegularFile(file_)) keepAside();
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

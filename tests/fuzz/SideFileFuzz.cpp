// The readers of the files the back end keeps between runs, on arbitrary file contents: a
// result's "stats.json" and "pivot.json" (chart data), the stored connections and the accepted
// host keys. The first byte chooses the file; the rest is its content. Each reader either rejects
// the content with its documented error or gives a value that its writer stores and the reader
// reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Cache/ResultCacheError.hpp"
#include "Cache/SideFile.hpp"
#include "ChartData/ChartDataJson.hpp"
#include "ChartData/ChartDataTypes.hpp"
#include "Client/ConnectionStore.hpp"
#include "Client/KnownHostsStore.hpp"
#include "FuzzCheck.hpp"
#include "Stats/StatsJson.hpp"
#include "Support/WholeFile.hpp"

namespace {

namespace fs = std::filesystem;
namespace support = lumra::support;
using lumra::fuzz::require;

// One folder for the files of every input, removed at exit.
struct WorkDir {
  fs::path path;

  WorkDir() {
    const fs::path shm = "/dev/shm";
    const fs::path parent = fs::is_directory(shm) ? shm : fs::temp_directory_path();
    std::string pattern = (parent / "lumra-fuzz-files.XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr, "cannot make the work folder");
    path = pattern;
  }
  ~WorkDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// The statistics stored through the side file and read back.
lumra::stats::ResultStats storedAndRead(const fs::path& dir,
                                        const lumra::stats::ResultStats& stats) {
  lumra::cache::writeSideFile(dir, lumra::cache::kStatsFile,
                              lumra::stats::resultStatsToJSON(stats));
  const auto stored = lumra::cache::readSideFile(dir, lumra::cache::kStatsFile);
  require(stored.has_value(), "written statistics that read as absent");
  return lumra::stats::resultStatsFromJSON(support::JsonIn(support::Json(*stored)));
}

void checkStats(const fs::path& dir) {
  std::optional<support::JsonObject> object;
  try {
    object = lumra::cache::readSideFile(dir, lumra::cache::kStatsFile);
  } catch (const lumra::cache::ResultCacheParseError&) {
    return;
  }
  require(object.has_value(), "a stats file that reads as absent");
  const support::Json document(std::move(*object));
  lumra::stats::ResultStats stats;
  try {
    stats = lumra::stats::resultStatsFromJSON(support::JsonIn(document));
  } catch (const support::JsonDecodeError&) {
    return;
  }
  // A number beyond the double range reads as infinity, which the writer stores as null; after
  // one trip through the file the statistics stay as they are.
  const lumra::stats::ResultStats once = storedAndRead(dir, stats);
  require(storedAndRead(dir, once) == once, "written statistics that read back different");
}

// The chart data stored through the side file and read back, as the text the writer gives.
std::string storedAndReadChart(const fs::path& dir,
                               const lumra::chartdata::ChartDataResponse& response) {
  lumra::cache::writeSideFile(dir, lumra::cache::kPivotFile,
                              lumra::chartdata::chartDataResponseToJSON(response));
  const auto stored = lumra::cache::readSideFile(dir, lumra::cache::kPivotFile);
  require(stored.has_value(), "written chart data that reads as absent");
  const auto again =
      lumra::chartdata::chartDataResponseFromJSON(support::JsonIn(support::Json(*stored)));
  return support::writeJson(lumra::chartdata::chartDataResponseToJSON(again));
}

void checkPivot(const fs::path& dir) {
  std::optional<support::JsonObject> object;
  try {
    object = lumra::cache::readSideFile(dir, lumra::cache::kPivotFile);
  } catch (const lumra::cache::ResultCacheParseError&) {
    return;
  }
  if (!object) return;
  const support::Json document(std::move(*object));
  std::optional<lumra::chartdata::ChartDataResponse> response;
  try {
    response = lumra::chartdata::chartDataResponseFromJSON(support::JsonIn(document));
  } catch (const support::JsonDecodeError&) {
    return;
  } catch (const lumra::chartdata::ChartDataError&) {
    return;  // a job state that names no state
  }
  const std::string once = storedAndReadChart(dir, *response);
  require(storedAndReadChart(dir, lumra::chartdata::chartDataResponseFromJSON(
                                      support::JsonIn(support::parseJson(once)))) == once,
          "written chart data that reads back different");
}

void checkStoredConnections(const fs::path& file) {
  lumra::client::ConnectionCache store(file, {});
  const lumra::client::StoredConnections list = store.list();
  if (list.empty()) return;
  support::replaceWholeFile(file, lumra::client::storedConnectionsText(list));
  require(store.list() == list, "stored connections that read back different");
}

void checkKnownHosts(const fs::path& file, std::string_view bytes) {
  lumra::client::KnownHostsMap map;
  try {
    map = lumra::client::decodeKnownHostsFile(bytes);
  } catch (const lumra::client::ClientKnownHostsDeserializationException&) {
    return;
  }
  require(lumra::client::decodeKnownHostsFile(lumra::client::encodeKnownHostsFile(map)) == map,
          "host keys that read back different");
  const lumra::client::KnownHostsStore store(file);
  for (const auto& [server, signature] : map) {
    require(store.khLookup(server) == signature, "a stored host key the store does not find");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const WorkDir work;
  if (size == 0) return 0;
  const std::string_view bytes = lumra::fuzz::inputText(data + 1, size - 1);
  const fs::path dir = work.path / "result";
  fs::create_directories(dir);
  switch (data[0] % 4) {
    case 0:
      support::replaceWholeFile(dir / "stats.json", bytes);
      checkStats(dir);
      break;
    case 1:
      support::replaceWholeFile(dir / "pivot.json", bytes);
      checkPivot(dir);
      break;
    case 2:
      support::replaceWholeFile(work.path / "connection.json", bytes);
      checkStoredConnections(work.path / "connection.json");
      break;
    default:
      support::replaceWholeFile(work.path / "known_hosts.json", bytes);
      checkKnownHosts(work.path / "known_hosts.json", bytes);
      break;
  }
  return 0;
}

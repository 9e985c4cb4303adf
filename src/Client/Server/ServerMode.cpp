#include "Client/Server/ServerMode.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "Client/Client.hpp"
#include "Client/ClientLog.hpp"
#include "Client/ClientSystemErrorEvent.hpp"
#include "Client/KnownHostsStore.hpp"
#include "Client/Routes/ChartDataRoutes.hpp"
#include "Client/Routes/ConnectionRoutes.hpp"
#include "Client/Routes/DatasetRoutes.hpp"
#include "Client/Routes/KnownHostRoutes.hpp"
#include "Client/Routes/LexRoutes.hpp"
#include "Client/Routes/RunRoutes.hpp"
#include "Client/Routes/StatusRoutes.hpp"
#include "Client/Routes/StoredConnectionRoutes.hpp"
#include "Client/Routes/TableRoutes.hpp"
#include "Http/HttpClient.hpp"
#include "Http/StaticFiles.hpp"
#include "Run/StatsSink.hpp"
#include "Sql/Connect/Connect.hpp"
#include "Stats/ResultStatsFold.hpp"
#include "Stats/StatsJson.hpp"
#include "Support/Error.hpp"
#include "Support/FolderLock.hpp"
#include "Support/Json/Json.hpp"
#include "Support/Platform.hpp"
#include "Support/StopSignals.hpp"
#include "Support/WholeFile.hpp"

namespace lumra::client {

namespace {

// How many results the cache keeps besides those in use.
constexpr std::int64_t kResultCacheLimit = 20;

// The first of the log writer and the server to end, and how.
class FirstEnd {
 public:
  void report(std::exception_ptr failure) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ended_) return;
      ended_ = true;
      failure_ = std::move(failure);
    }
    changed_.notify_all();
  }

  // Blocks until something ended, then rethrows its failure (or returns when it had none).
  void waitAndRethrow() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return ended_; });
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;          // guarded by mutex_
  std::exception_ptr failure_;  // guarded by mutex_
};

// LUMRA_UPLOAD_STALL_TIMEOUT_MS, when it is a positive whole number, else the default.
std::chrono::milliseconds uploadStallTimeout(std::chrono::milliseconds fallback) {
  const char* text = std::getenv("LUMRA_UPLOAD_STALL_TIMEOUT_MS");
  if (text == nullptr) return fallback;
  const std::string_view view(text);
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), number);
  if (error != std::errc{} || end != view.data() + view.size() || number <= 0) return fallback;
  return std::chrono::milliseconds(number);
}

void createDirectories(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) {
    throw support::Error(support::ErrorKind::External,
                         "cannot create directory " + path.string() + ": " + error.message());
  }
}

// The holds of the two folders, taken before anything in them is read or written: a second back
// end on the same folders would sweep away the results the first is storing and interleave its
// saves with the first's. Each is a lock on the folder itself, which no change to the files in
// it undoes, so the message tells the user to end the other back end, never to delete a file.
// One that finds a folder taken stops here, before it opens the log, with a message naming the
// folder (main writes it to standard error and exits 1). The stores and the cache then work in
// the folders held, never in another one that comes to have their paths.
struct HeldFolders {
  std::vector<support::FolderLock> locks;
  std::optional<support::HeldFolder> app;      // args.appDir
  std::optional<support::HeldFolder> appData;  // paths.appDataDir
};

HeldFolders lockFolders(const ClientArgs& args, const ClientPaths& paths) {
  HeldFolders held;
  for (const auto& entry :
       {std::pair{args.appDir, &held.app}, std::pair{paths.appDataDir, &held.appData}}) {
    // Named, not bound: a lambda may not capture a structured binding under every compiler.
    const std::filesystem::path& folder = entry.first;
    std::optional<support::HeldFolder>* const into = entry.second;
    std::error_code ec;
    const auto same = std::find_if(held.locks.begin(), held.locks.end(), [&](const auto& lock) {
      return std::filesystem::equivalent(folder, lock.folder().path(), ec);
    });
    if (same != held.locks.end()) {  // one folder named twice: its lock is held already
      *into = same->folder();
      continue;
    }
    std::optional<support::FolderLock> lock = support::FolderLock::tryLock(folder);
    if (!lock) {
      throw support::Error(support::ErrorKind::Conflict,
                           "another back end is running on the folder " + folder.string() +
                               "; only one may use a folder at a time: end the other back end "
                               "(close the app that started it), then start this one again");
    }
    *into = lock->folder();
    held.locks.push_back(std::move(*lock));
  }
  return held;
}

void logWarning(const logging::LogFn& logger, std::string message) {
  logging::emitLogEvent(logger, logging::MessageEvent{logging::Level::WARN, std::move(message)});
}

// What an earlier process left when it ended in the middle of a write (a kill, a power cut): the
// temporary files of its saves, which may hold every stored password, results whose rows
// were cut short, which would read as finished ones, results without their statistics, and what
// an interrupted removal of a result left. Removed before the server listens, each
// removal logged; what cannot be checked is logged and left.
void removeInterruptedWrites(const ClientPaths& paths, const cache::ResultCache& cache,
                             const logging::LogFn& logger) {
  const auto logRemoved = [&logger](const std::filesystem::path& leftover) {
    logWarning(logger, "Removed " + leftover.string() + ", left by a save that was interrupted");
  };
  for (const std::filesystem::path& saved : {paths.connectionFile, paths.knownHostsFile}) {
    try {
      for (const std::filesystem::path& leftover :
           support::removeReplacementLeftovers(saved.parent_path(), {saved.filename().native()})) {
        logRemoved(leftover);
      }
    } catch (const support::FileError& e) {
      logWarning(logger, std::string("Could not look for interrupted saves: ") + e.what());
    }
  }
  try {
    const cache::CacheSweep sweep = cache.removeUnfinishedResults();
    for (const entity::Bid& bid : sweep.unfinished) {
      logWarning(logger,
                 "Removed cached result " + bid.text() +
                     ": not all its rows were stored (the process ended, or a cancel stopped "
                     "their storing, before the last of them)");
    }
    for (const entity::Bid& bid : sweep.withoutStats) {
      logWarning(logger, "Removed cached result " + bid.text() +
                             ": the process ended before its statistics were stored");
    }
    for (const std::filesystem::path& dir : sweep.halfRemoved) {
      logWarning(logger, "Removed " + dir.string() + ", left by a removal that was interrupted");
    }
    for (const std::filesystem::path& leftover : sweep.leftovers) logRemoved(leftover);
    for (const std::string& unchecked : sweep.unchecked) {
      logWarning(logger, "Could not check cached result " + unchecked + "; it was left as it is");
    }
  } catch (const support::Error& e) {
    logWarning(logger, std::string("Could not look for unfinished results: ") + e.what());
  }
}

}  // namespace

ClientPaths clientPaths(const ClientArgs& args) {
  ClientPaths paths;
  paths.appDataDir = args.cacheDir / "app_data";
  paths.resultCacheDir = paths.appDataDir / "result_cache";
  paths.clientLogFile = paths.appDataDir / "client.log";
  paths.connectionFile = args.appDir / "connection.json";
  paths.knownHostsFile = args.appDir / "known_hosts.json";
  return paths;
}

http::RouteTable buildApiRoutes() {
  http::RouteTable table;
  addChartDataRoutes(table);
  addStatusRoutes(table);
  addConnectionRoutes(table);
  addDatasetRoutes(table);
  addKnownHostRoutes(table);
  addLexRoutes(table);
  addRunRoutes(table);
  addStoredConnectionRoutes(table);
  addTableRoutes(table);
  addVersionRoutes(table);
  return table;
}

http::Application serveStaticOrApi(std::filesystem::path staticRoot, Client& client,
                                   http::Route clientRoutes) {
  return [staticRoot = std::move(staticRoot), &client,
          routes = std::vector<http::Route>{std::move(clientRoutes)}](
             const http::Request& request, sql::ResourceScope& scope) -> http::Response {
    if (!http::isApiRequest(request)) return http::staticFileResponse(staticRoot, request);
    http::RequestContext context{client, request, scope};
    return http::dispatchRoutes(routes, context);
  };
}

struct RunningServer::Parts {
  // First, so released last: after everything that writes in the folders has stopped.
  HeldFolders folders;
  std::shared_ptr<const http::HttpClient> http = std::make_shared<const http::HttpClient>();
  FirstEnd firstEnd;
  std::unique_ptr<ClientLog> log;
  std::unique_ptr<Client> client;
  std::unique_ptr<http::HttpServer> server;
};

RunningServer::RunningServer(const ClientArgs& args, std::ostream& out)
    : parts_(std::make_unique<Parts>()) {
  const ClientPaths paths = clientPaths(args);
  createDirectories(paths.resultCacheDir);
  // The log and the cached results hold SQL text and data: for the owner's eyes only.
  std::error_code ignored;
  std::filesystem::permissions(paths.appDataDir, std::filesystem::perms::owner_all, ignored);
  createDirectories(args.appDir);
  parts_->folders = lockFolders(args, paths);
  const HeldFolders& held = parts_->folders;

  FirstEnd& firstEnd = parts_->firstEnd;
  parts_->log = std::make_unique<ClientLog>(
      paths.clientLogFile, parts_->http, args.serverUrl,
      [&firstEnd](std::exception_ptr failure) { firstEnd.report(failure); });
  ClientLog& log = *parts_->log;
  const logging::LogFn logger = queueLogEvent(log);

  // The cache reports its failures as the data of ERROR "error" events.
  cache::CacheErrorLog cacheLog = [logger](support::Json eventData) {
    logger(logging::RawLogEvent{
        std::move(eventData), support::utcNow(),
        std::string(logging::logEventTypeName(logging::LogEventType::ErrorEventType)),
        logging::Level::ERROR});
  };
  auto resultCache = std::make_shared<const cache::ResultCache>(
      paths.resultCacheDir, kResultCacheLimit, cacheLog, *held.appData);
  removeInterruptedWrites(paths, *resultCache, logger);
  // A file that exists but does not decode ends the start-up here, before the server listens.
  auto knownHosts =
      std::make_shared<KnownHostsStore>(*held.app, paths.knownHostsFile.filename().string());
  parts_->client = std::make_unique<Client>(
      ClientParts{
          .logger = logger,
          .serverUrl = args.serverUrl,
          .http = parts_->http,
          .resultCache = std::move(resultCache),
          .knownHosts = std::move(knownHosts),
          .stats = run::foldingStats(
              [](std::span<const entity::Column> columns) {
                return stats::computeResultStats(columns);
              },
              [](const stats::ResultStats& result) { return stats::resultStatsToJSON(result); }),
          .clipboard = programClipboard(clipboardCommandFromEnvironment()),
          .uploadStallTimeout = uploadStallTimeout(ClientParts{}.uploadStallTimeout),
      },
      std::make_shared<ConnectionCache>(*held.app, paths.connectionFile.filename().string(),
                                        logger));
  const http::Route clientRoutes = buildApiRoutes().clientRoutes();
  parts_->server = std::make_unique<http::HttpServer>(
      http::withinDescriptorLimit(http::withEnvironmentLimits(http::HttpServerSettings{args.port}),
                                  support::raiseDescriptorLimit()),
      serveStaticOrApi(args.staticRoot, *parts_->client, clientRoutes),
      [logger](const std::optional<std::string>& requestText, const std::string& message) {
        logging::emitLogEvent(logger, ClientSystemErrorEvent{message, requestText});
      },
      [clientRoutes](const http::Request& request) {
        return http::routeBodyLimit(std::span(&clientRoutes, 1), request).bytes;
      });
  parts_->server->start([&firstEnd](std::exception_ptr failure) { firstEnd.report(failure); });

  const std::string_view end = support::kLineTerminator;
  out << "port: " << parts_->server->port() << end << "appDir: " << args.appDir.string() << end
      << "cacheDir: " << args.cacheDir.string() << end << "staticRoot: " << args.staticRoot.string()
      << end;
  out.flush();
}

RunningServer::~RunningServer() {
  // Top down: the server joins its connection threads (and its routes' workers go with it)
  // before the client state they use, connect attempts still running end before the log they
  // write to, and the log writer last.
  parts_->server.reset();
  parts_->client.reset();
  sql::joinConnectAttempts();
  parts_->log.reset();
}

std::uint16_t RunningServer::port() const noexcept { return parts_->server->port(); }

void RunningServer::wait() { parts_->firstEnd.waitAndRethrow(); }

void RunningServer::requestStop() { parts_->firstEnd.report(nullptr); }

void runServerMode(const ClientArgs& args, std::ostream& out) {
  // A stop signal ends the server as a stop of its own does, and may come while it starts.
  std::mutex mutex;
  RunningServer* started = nullptr;  // guarded by mutex, as stopAsked
  bool stopAsked = false;
  const support::StopSignals signals([&] {
    const std::lock_guard<std::mutex> lock(mutex);
    stopAsked = true;
    if (started != nullptr) started->requestStop();
  });
  RunningServer running(args, out);
  {
    const std::lock_guard<std::mutex> lock(mutex);
    started = &running;
    if (stopAsked) running.requestStop();
  }
  // Once the server's stop has begun nothing is asked of it any more.
  const auto stopping = [&] {
    const std::lock_guard<std::mutex> lock(mutex);
    started = nullptr;
  };
  try {
    running.wait();
  } catch (...) {
    stopping();
    throw;
  }
  stopping();
}

}  // namespace lumra::client

#pragma once
// Server mode: prepares the directories, builds the client state, starts the client log and the
// HTTP API server on 127.0.0.1, and keeps the process alive while both run.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "Http/ApiRouting.hpp"
#include "Http/HttpServer.hpp"

namespace lumra::client {

// The start-up arguments; each field is also the name of its long option.
struct ClientArgs {
  std::string serverUrl;
  std::filesystem::path appDir;
  std::filesystem::path cacheDir;
  std::filesystem::path staticRoot;
  std::uint16_t port = 0;  // 0: any free port (the one chosen is printed)
};

// The paths below the two directories the front end names.
struct ClientPaths {
  std::filesystem::path appDataDir;      // cacheDir/app_data
  std::filesystem::path resultCacheDir;  // cacheDir/app_data/result_cache
  std::filesystem::path clientLogFile;   // cacheDir/app_data/client.log
  std::filesystem::path connectionFile;  // appDir/connection.json
  std::filesystem::path knownHostsFile;  // appDir/known_hosts.json
};
ClientPaths clientPaths(const ClientArgs& args);

// Every route of the API below /client/, in the API's order.
http::RouteTable buildApiRoutes();

// The server's application: requests whose first segment is "client" go to the routes (404 JSON
// body when none matches), every other request to the front end's files below staticRoot.
// Borrows client, which must outlive the application.
http::Application serveStaticOrApi(std::filesystem::path staticRoot, Client& client,
                                   http::Route clientRoutes);

// One run of server mode, from start-up to a full stop. The constructor prepares the directories,
// starts the client log, builds the client state and starts the HTTP server; the destructor stops
// the server, joins every thread the run started (connections, schema loads, connect attempts, the
// log writer) and releases the state.
// Threads: wait() on one thread; requestStop() and port() from any.
class RunningServer {
 public:
  // Writes "port: N", "appDir: ...", "cacheDir: ...", "staticRoot: ..." lines to out once the
  // server listens. Throws support::Error for a start-up failure (as runServerMode).
  RunningServer(const ClientArgs& args, std::ostream& out);
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;
  ~RunningServer();

  std::uint16_t port() const noexcept;
  // Blocks until the log writer or the server has ended, or requestStop; rethrows the failure
  // that ended it.
  void wait();
  // Makes wait() return without a failure.
  void requestStop();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// Runs server mode. Writes "port: N", "appDir: ...", "cacheDir: ...", "staticRoot: ..." lines to
// out once the server listens. Returns only when the log writer or the server has ended, or once
// SIGINT or SIGTERM has stopped the server (see support::StopSignals); rethrows the failure
// that ended it. Requires: no other thread runs yet (the stop signals are blocked for every
// thread it makes). Throws support::Error for a start-up failure (a directory that cannot
// be created, a log that cannot be opened, an invalid server URL, a port that cannot be bound).
void runServerMode(const ClientArgs& args, std::ostream& out);

}  // namespace lumra::client

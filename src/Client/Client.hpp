#pragma once
// Client: the process-wide state built once at start-up and handed to every route handler. The
// record itself never changes after start-up; what changes lives in its slot and maps, each safe
// to use from any thread.
//
// The one open database connection lives in the connection slot; its lock serialises every use and
// replacement (see ClientConnectionSlot.hpp). Routes that need a connection either hold the lock
// for their whole work (modifyClientConnection, or acquireClientConnection into the request's
// scope) or only peek at it (peekClientConnection).
// Threads: any thread may call every member and function here; what each returns guards itself
// (the slot, the registries, the worker sets), except unopenedTargetLocked, which is read and
// written under the connection lock only.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Cache/ResultCache.hpp"
#include "Client/ChartJobs.hpp"
#include "Client/ClientConnection.hpp"
#include "Client/ClientConnectionSlot.hpp"
#include "Client/Clipboard.hpp"
#include "Client/ConnectRequests.hpp"
#include "Client/ConnectionStore.hpp"
#include "Client/ConnectionUsers.hpp"
#include "Client/KnownHostsStore.hpp"
#include "Client/RunsUnderWay.hpp"
#include "Client/SchemaLoad.hpp"
#include "Entity/Types/DbType.hpp"
#include "Http/HttpClient.hpp"
#include "Logging/LogEvent.hpp"
#include "Run/RunState.hpp"
#include "Run/StatsSink.hpp"
#include "Sql/Core/QueryContext.hpp"
#include "Support/WorkerSet.hpp"

namespace lumra::client {

using ClientConnectionSlot = ConnectionSlot<ClientConnection>;

// What start-up builds the client state from. Designated initialisers keep callers short; a
// member left empty is one the caller does not use (tests).
struct ClientParts {
  logging::LogFn logger;  // clientLogger: hands one record to the client log
  std::string serverUrl;  // base URL of the remote service
  std::shared_ptr<const http::HttpClient> http = std::make_shared<const http::HttpClient>();
  std::shared_ptr<const cache::ResultCache> resultCache;  // over cacheDir/app_data/result_cache
  std::shared_ptr<KnownHostsStore> knownHosts =
      nullptr;  // clientKnownHosts: over appDir/known_hosts.json
  // The statistics the runs write beside their results as stats.json.
  run::StatsFunction stats = run::noStatistics();
  // The system clipboard of the copy route (none configured: every copy fails clearly).
  std::shared_ptr<Clipboard> clipboard = programClipboard({});
  // A shared-result upload that moves no byte for this long is given up.
  std::chrono::milliseconds uploadStallTimeout{60'000};
};

class Client {
 public:
  // storedConnections: the store over appDir/connection.json (none in tests that need none).
  explicit Client(ClientParts parts, std::shared_ptr<ConnectionCache> storedConnections = {})
      : parts_(std::move(parts)), storedConnections_(std::move(storedConnections)) {}
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  ClientConnectionSlot& connectionSlot() noexcept { return connection_; }
  // The runs that wait for or hold the connection lock.
  ConnectionUsers& connectionUsers() noexcept { return connectionUsers_; }
  // The connection the last open was for while that open has not succeeded (it failed, or is
  // under way); none after a successful open or a close. Read and written under the connection
  // lock only.
  std::optional<ConnectionTarget>& unopenedTargetLocked() noexcept { return unopenedTarget_; }
  // The cancel of the newest request to open the connection.
  ConnectRequests& connectRequests() noexcept { return connectRequests_; }
  // The log function (clientLogger): hands one record to the client log.
  const logging::LogFn& logger() const noexcept { return parts_.logger; }
  const std::string& serverUrl() const noexcept { return parts_.serverUrl; }
  const http::HttpClient& httpClient() const noexcept { return *parts_.http; }
  // Requires: the client was built with a result cache.
  const cache::ResultCache& resultCache() const noexcept { return *parts_.resultCache; }
  // The accepted SSH host keys (clientKnownHosts); null when the client was built without them
  // (tests), which then accepts no key at all.
  KnownHostsStore* knownHosts() const noexcept { return parts_.knownHosts.get(); }
  // The stored connections (clientStoredConnections); null when the client was built without.
  ConnectionCache* storedConnections() const noexcept { return storedConnections_.get(); }
  // The background schema load of the open connection (clientSchemaLoad).
  SchemaLoadCell& schemaLoad() noexcept { return schemaLoad_; }
  const run::StatsFunction& stats() const noexcept { return parts_.stats; }
  Clipboard& clipboard() const noexcept { return *parts_.clipboard; }
  std::chrono::milliseconds uploadStallTimeout() const noexcept {
    return parts_.uploadStallTimeout;
  }
  // clientRuns: the started runs by run id, empty at start-up.
  run::RunRegistry& runs() noexcept { return runs_; }
  // The runs whose flows have not ended, forgotten ones included.
  RunsUnderWay& runsUnderWay() noexcept { return runsUnderWay_; }
  // The threads executing started runs; stopping one cancels its run.
  support::WorkerSet& runFlows() noexcept { return runFlows_; }
  // clientChartJobs: the datasets whose chart job runs, and the jobs' threads.
  ChartJobs& chartJobs() noexcept { return chartJobs_; }
  // The threads uploading shared results; stopping one aborts its upload.
  support::WorkerSet& shareUploads() noexcept { return shareUploads_; }
  // The threads that end on the server the statements of connections cut off while they ran
  // (Sql/OdbcDriver/CutStatementKill.hpp), which go on after their connection has gone.
  support::WorkerSet& cutStatementKills() noexcept { return cutStatementKills_; }

 private:
  // First: the connections, and the runs that cut them off, start kills here until they are gone.
  support::WorkerSet cutStatementKills_;
  ClientConnectionSlot connection_;
  ConnectionUsers connectionUsers_{connection_.lock()};
  std::optional<ConnectionTarget> unopenedTarget_;  // guarded by the connection lock
  ConnectRequests connectRequests_;
  // Declared after connection_ so that its workers are stopped and joined first.
  SchemaLoadCell schemaLoad_;
  const ClientParts parts_;
  const std::shared_ptr<ConnectionCache> storedConnections_;
  run::RunRegistry runs_;
  RunsUnderWay runsUnderWay_;
  // Its destructor joins the chart jobs, which use the cache and the log above.
  ChartJobs chartJobs_;
  // Its uploads use the parts above; they are aborted and joined before those go.
  support::WorkerSet shareUploads_;
  // Last: its destructor waits for the flows, which use everything above.
  support::WorkerSet runFlows_;
};

// Takes the connection lock (waiting with no time limit) into the request's scope, which frees it
// when the request's resources are released, and returns the connection it guards (null: none).
std::shared_ptr<const ClientConnection> acquireClientConnection(Client& client,
                                                                sql::ResourceScope& scope);

// Waits for the connection lock as acquireClientConnection does, unless giveUp() becomes true
// first (see ConnectionLock::acquireUnless): then nullopt, and nothing is held.
std::optional<std::shared_ptr<const ClientConnection>> acquireClientConnectionUnless(
    Client& client, sql::ResourceScope& scope, const std::function<bool()>& giveUp);

// Runs action() while holding the connection lock; the lock is freed however action ends.
// Requires: the calling thread does not hold the lock already.
template <class Action>
auto withConnectionLock(Client& client, Action&& action) {
  ConnectionLockGuard guard = client.connectionSlot().lock().acquire();
  return action();
}

// Holds the lock while update(current) runs; update returns (replacement, result), both of its
// choosing, and the slot then holds exactly the replacement. On a failure the slot keeps what it
// held (unless update called client.connectionSlot().discardOnFailure()) and the lock is freed.
// Requires: the calling thread does not hold the lock already.
template <class Update>
auto modifyClientConnection(Client& client, Update&& update) {
  return client.connectionSlot().modify(std::forward<Update>(update));
}
// The same with the lock already taken, as held holds it. Requires: held holds the lock.
template <class Update>
auto modifyClientConnection(Client& client, ConnectionLockGuard held, Update&& update) {
  return client.connectionSlot().modify(std::move(held), std::forward<Update>(update));
}

// The settings and stored-connection id of the open connection, read without the lock.
std::optional<std::pair<sql::ConnectionInfo, entity::Bid>> peekClientConnection(Client& client);
// The accepted SSH host keys as a connect reads them (none accepted without a store); valid as
// long as the client.
ssh::KnownHostsDB knownHostsDatabase(const Client& client);

}  // namespace lumra::client

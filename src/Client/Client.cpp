/*
 * Ties the hold on the connection lock to a request's scope: the acquiring functions move the
 * guard into a release action of the scope, so the connection stays reserved after they return.
 * The peeking function reads a snapshot and neither waits for the lock nor holds it.
 */
#include "Client/Client.hpp"

namespace lumra::client {

namespace {

// Keeps held's lock until the request's scope ends; answers the connection it guards.
std::shared_ptr<const ClientConnection> keepUntilScopeEnds(ClientConnectionSlot::Held held,
                                                           sql::ResourceScope& scope) {
  // The guard can only be moved, so it is shared to keep the lambda below copyable.
  auto kept = std::make_shared<ClientConnectionSlot::Held>(std::move(held));
  scope.registerRelease([kept] { kept->guard.release(); });
  return kept->current;
}

}  // namespace

std::shared_ptr<const ClientConnection> acquireClientConnection(Client& client,
                                                                sql::ResourceScope& scope) {
  return keepUntilScopeEnds(client.connectionSlot().acquire(), scope);
}

std::optional<std::shared_ptr<const ClientConnection>> acquireClientConnectionUnless(
    Client& client, sql::ResourceScope& scope, const std::function<bool()>& giveUp) {
  ConnectionLockGuard guard = client.connectionSlot().lock().acquireUnless(giveUp);
  // A free lock is taken even if giveUp() is true already; nullopt means it was still held.
  if (!guard.holds()) return std::nullopt;
  return keepUntilScopeEnds({std::move(guard), client.connectionSlot().peek()}, scope);
}

std::optional<std::pair<sql::ConnectionInfo, entity::Bid>> peekClientConnection(Client& client) {
  const std::shared_ptr<const ClientConnection> current = client.connectionSlot().peek();
  if (!current) return std::nullopt;
  return std::pair{current->ccConnectionInfo, current->ccStoredConnectionId};
}

ssh::KnownHostsDB knownHostsDatabase(const Client& client) {
  KnownHostsStore* knownHosts = client.knownHosts();
  return knownHosts ? knownHosts->database() : ssh::KnownHostsDB{};
}

}  // namespace lumra::client

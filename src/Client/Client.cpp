#include "Client/Client.hpp"

namespace lumra::client {

std::shared_ptr<const ClientConnection> acquireClientConnection(Client& client,
                                                                sql::ResourceScope& scope) {
  auto held = std::make_shared<ClientConnectionSlot::Held>(client.connectionSlot().acquire());
  scope.registerRelease([held] { held->guard.release(); });
  return held->current;
}

std::optional<std::shared_ptr<const ClientConnection>> acquireClientConnectionUnless(
    Client& client, sql::ResourceScope& scope, const std::function<bool()>& giveUp) {
  ConnectionLockGuard guard = client.connectionSlot().lock().acquireUnless(giveUp);
  if (!guard.holds()) return std::nullopt;
  auto held = std::make_shared<ClientConnectionSlot::Held>(
      ClientConnectionSlot::Held{std::move(guard), client.connectionSlot().peek()});
  scope.registerRelease([held] { held->guard.release(); });
  return held->current;
}

std::optional<std::pair<sql::ConnectionInfo, entity::Bid>> peekClientConnection(Client& client) {
  const std::shared_ptr<const ClientConnection> current = client.connectionSlot().peek();
  if (!current) return std::nullopt;
  return std::pair{current->ccConnectionInfo, current->ccStoredConnectionId};
}

std::optional<entity::DBType> currentDatabaseKind(Client& client) {
  const std::shared_ptr<const ClientConnection> current = client.connectionSlot().peek();
  if (!current) return std::nullopt;
  return current->ccConnectionInfo.ciType;
}

ssh::KnownHostsDB knownHostsDatabase(const Client& client) {
  KnownHostsStore* knownHosts = client.knownHosts();
  return knownHosts ? knownHosts->database() : ssh::KnownHostsDB{};
}

}  // namespace lumra::client

#pragma once
// The routes of the running lumra executable with the shared SSH test server accepted as a known
// host, for connections through a tunnel to the PostgreSQL test server.
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "Client/Routes/RunRouteFixture.hpp"
#include "Support/WholeFile.hpp"
#include "TestSupport/SshServer.hpp"

namespace lumra::client::runtest {

class SshRouteTest : public RunRouteTest {
 protected:
  SshRouteTest() : ssh_(testsupport::sshServerFromEnv()) {
    if (!ssh_) return;
    knownHostsJson_ = support::writeJson(support::JsonArray{support::JsonArray{
        JsonObject{{"host", ssh_->host}, {"port", ssh_->port}},
        JsonObject{
            {"method", "aes128-ctr"},
            {"pubkey", testsupport::publicKeyBase64OfFile(ssh_->dir + "/host_ed25519.pub")}}}});
  }
  void SetUp() override {
    if (!ssh_) LUMRA_COMPONENT_ABSENT(std::string(testsupport::kNoSshServer));
    RunRouteTest::SetUp();
  }

  void connectThroughTunnel() {
    connect(JsonObject{{"useSsh", true},
                       {"sshHost", ssh_->host},
                       {"sshPort", std::to_string(ssh_->port)},
                       {"sshUser", ssh_->user},
                       {"sshKeyFile", ssh_->dir + "/id_plain"}});
  }

  // The tunnels' events in the client log, as (tag, state tag, state contents).
  std::vector<std::tuple<std::string, std::string, Json>> tunnelEvents() const {
    std::vector<std::tuple<std::string, std::string, Json>> events;
    std::istringstream log(support::readWholeFile(dir_ / "cache" / "app_data" / "client.log"));
    for (std::string line; std::getline(log, line) && !log.eof();) {  // the last may be cut
      const Json record = support::parseJson(line);
      if (text(member(record, "eventType")) != "clientSsh") continue;
      const Json& data = member(record, "eventData");
      const Json& state = member(member(data, "contents"), "state");
      events.emplace_back(text(member(data, "tag")), text(member(state, "tag")),
                          member(state, "contents"));
    }
    return events;
  }
  // The local port of every tunnel that started forwarding, in order.
  std::vector<int> tunnelPorts() const {
    std::vector<int> ports;
    for (const auto& [tag, state, contents] : tunnelEvents()) {
      if (tag == "FORWARDING" && state == "success") {
        ports.push_back(std::stoi(text(contents.asArray()->at(1))));
      }
    }
    return ports;
  }
  // How many tunnels have been stopped, their threads joined.
  int stoppedTunnels() const {
    int stopped = 0;
    for (const auto& [tag, state, contents] : tunnelEvents()) {
      stopped += tag == "KILL" && state == "success" ? 1 : 0;
    }
    return stopped;
  }

  std::optional<testsupport::SshServer> ssh_;
};

}  // namespace lumra::client::runtest

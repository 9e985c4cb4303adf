// Against the OpenSSH server of scripts/test-sshd.sh: the binding's key handling, every login
// kind, the host-key check, and the tunnel's forwarding and events.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libssh/callbacks.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "SSH/SshBinding.hpp"
#include "SSH/SshConnect.hpp"
#include "SSH/SshTunnel.hpp"
#include "Support/Json/Json.hpp"
#include "Support/OwnedFd.hpp"
#include "TestSupport/Bounded.hpp"
#include "TestSupport/LoopbackHttp.hpp"
#include "TestSupport/PausedProcesses.hpp"
#include "TestSupport/Process.hpp"
#include "TestSupport/Require.hpp"
#include "TestSupport/SshServer.hpp"
#include "TestSupport/SshServerVariant.hpp"

namespace lumra::ssh {
namespace {

using namespace std::chrono_literals;
using testsupport::SshServer;

class EventRecorder {
 public:
  TunnelEventSink sink() {
    return [this](const std::string& name, const support::Json& contents) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(name + " " + support::writeJson(contents));
    };
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // The state of the last event named name, as JSON text; "" when there is none.
  std::string lastState(const std::string& name) {
    std::string state;
    for (const std::string& event : events()) {
      if (event.starts_with(name + " ")) {
        state = support::writeJson(
            *support::parseJson(event.substr(name.size() + 1)).asObject()->find("state"));
      }
    }
    return state;
  }
  // The names with the state tag ("VALIDATE fail"); plain names for events without status.
  std::vector<std::string> steps() {
    std::vector<std::string> out;
    for (const std::string& event : events()) {
      const std::string name = event.substr(0, event.find(' '));
      std::string tag;
      for (const char* t : {"start", "fail", "success"}) {
        if (event.find("\"tag\":\"" + std::string(t) + "\"") != std::string::npos) tag = t;
      }
      out.push_back(tag.empty() ? name : name + " " + tag);
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends bytes while reading the echo back; returns what came back.
std::string echoThrough(int fd, const std::string& bytes) {
  std::jthread writer([&] {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  });
  std::string back;
  char buffer[65536];
  while (back.size() < bytes.size()) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    back.append(buffer, static_cast<std::size_t>(n));
  }
  return back;
}

class SshTunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto found = testsupport::sshServerFromEnv();
    if (!found) {
      if (testsupport::requireAllComponents()) FAIL() << testsupport::kNoSshServer;
      GTEST_SKIP() << testsupport::kNoSshServer;
    }
    server_ = *found;
    ::setenv("SSH_AUTH_SOCK", server_.agentSocket.c_str(), 1);
  }

  std::string key(const std::string& name) const { return server_.dir + "/" + name; }
  HostPort sshServer() const { return HostPort{{server_.host}, {server_.port}}; }
  Credentials plainKey() const { return CredsPrivateKey{{server_.user}, {""}, {key("id_plain")}}; }
  HostSignature hostSignature() const {
    return HostSignature{{"aes128-ctr"},
                         {testsupport::publicKeyBase64OfFile(key("host_ed25519.pub"))}};
  }
  KnownHostsDB acceptingDb() const {
    KnownHostsDB db = newInMemoryKnownHostsDB();
    db.khdbInsert(sshServer(), hostSignature());
    return db;
  }

  std::variant<ProxyOutcome, SshProxy> start(Credentials credentials, KnownHostsDB db,
                                             int targetPort, EventRecorder& events) {
    SshProxyOptions options{std::move(credentials), sshServer(),
                            HostPort{{"127.0.0.1"}, {targetPort}}, std::move(db), events.sink()};
    return startSshProxy(std::move(options));
  }

  static SSHError failureKind(const std::variant<ProxyOutcome, SshProxy>& started) {
    const auto* outcome = std::get_if<ProxyOutcome>(&started);
    if (outcome == nullptr) throw std::runtime_error("the tunnel started");
    const auto* caught = std::get_if<CaughtSSHException>(outcome);
    if (caught == nullptr) throw std::runtime_error(showsPrecProxyOutcome(0, *outcome));
    return caught->exception.kind();
  }

  SshServer server_;
};

TEST_F(SshTunnelTest, PrivateKeyImportsTellTheirFailuresApart) {
  Session session;
  const struct {
    std::string file;
    std::string passphrase;
    std::optional<SSHError> failure;
  } cases[] = {
      {"id_plain", "ignored", std::nullopt},
      {"id_protected", std::string(testsupport::kProtectedKeyPassphrase), std::nullopt},
      {"id_protected", "wrong", ssherror::IncorrectPassword{}},
      {"id_protected", "", ssherror::IncorrectPassword{}},
      {"authorized_keys", "", ssherror::InvalidPrivateKey{}},
      {"missing", "",
       ssherror::FailedToLoadPrivateKey{
           "Could not load the SSH private key. Are you sure the file exists?"}},
      {"id_protected", std::string(200, 'x'),
       ssherror::FailedToLoadPrivateKey{
           "Could not load the SSH private key: insufficient buffer length"}},
      // The system would open the path before the 0 byte: a valid key.
      {std::string("id_plain\0.other", 15), "", ssherror::InvalidPrivateKey{}},
  };
  for (const auto& c : cases) {
    try {
      const SshKey loaded = importPrivateKeyFile(session.get(), {key(c.file)}, {c.passphrase});
      EXPECT_FALSE(c.failure) << c.file << " loaded";
    } catch (const SSHException& e) {
      ASSERT_TRUE(c.failure) << c.file << ": " << e.what();
      EXPECT_EQ(e.kind(), *c.failure) << c.file;
    }
  }
  try {
    importPublicKeyFile(session.get(), {key("missing.pub")});
    ADD_FAILURE() << "a missing public key loaded";
  } catch (const SSHException& e) {
    EXPECT_EQ(
        e.kind(),
        SSHError(ssherror::FailedToLoadPublicKey{"Get SSH_EOF when loading the public key."}));
  }
}

// A key file this user may not read is there, and the failure says so after the text for a
// missing one. Read as the other local account from a copy in a folder of the test's own (the
// test server's folder may be closed to that account).
TEST_F(SshTunnelTest, AKeyThatCannotBeReadSaysSoAfterTheMissingFileText) {
  if (!testsupport::otherLocalUserAvailable()) {
    LUMRA_COMPONENT_ABSENT(testsupport::kNoOtherLocalUser);
  }
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("lumra-unreadable-key-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0755);
  const std::filesystem::path copy = dir / "id_plain";
  std::filesystem::copy_file(key("id_plain"), copy,
                             std::filesystem::copy_options::overwrite_existing);
  ::chmod(copy.c_str(), 0600);  // root's: the other account may not read it
  int answer[2];
  ASSERT_EQ(::pipe(answer), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(answer[0]);
    std::string message = "loaded";
    if (::setgid(testsupport::kOtherLocalUid) != 0 || ::setuid(testsupport::kOtherLocalUid) != 0) {
      message = "could not become the other account";
    } else {
      try {
        Session session;
        importPrivateKeyFile(session.get(), {copy.string()}, {""});
      } catch (const SSHException& e) {
        message = showsPrecSshError(0, e.kind());
      }
    }
    [[maybe_unused]] const ssize_t written = ::write(answer[1], message.data(), message.size());
    ::_exit(0);
  }
  ::close(answer[1]);
  std::string message;
  char buffer[4096];
  for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
  ::close(answer[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(message, showsPrecSshError(0, ssherror::FailedToLoadPrivateKey{
                                              "Could not load the SSH private key. Are you sure "
                                              "the file exists? It cannot be read: permission "
                                              "denied."}));
}

// A stop that comes after the start's TCP connection is made, before the socket is lent to the
// stop, finds nothing to cut; the start sees it once the socket is lent and ends at once instead
// of running its key exchange with a silent server to the time limit. A start whose socket
// cannot be lent (no descriptor left for the duplicate) fails at once.
TEST_F(SshTunnelTest, AStopBeforeTheSocketIsLentOrAFailedLoanEndsTheStartAtOnce) {
  for (const bool failLoan : {false, true}) {
#if defined(__SANITIZE_ADDRESS__)
    // UndefinedBehaviorSanitizer tests whether memory can be read through a pipe of its own: with
    // no descriptor left it finds none and reports a false fault, which ends the test.
    if (failLoan) continue;
#endif
    testsupport::SilentSshServer stalled("SSH-2.0-x\r\n");
    EventRecorder events;
    std::stop_source cancel;
    std::atomic<bool> returned{false};
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    SshProxyOptions options{plainKey(), HostPort{{"127.0.0.1"}, {stalled.port()}},
                            HostPort{{"127.0.0.1"}, {1}}, acceptingDb(), events.sink()};
    options.spoOnConnected = [&](const std::stop_token& procedure) {
      if (failLoan) {
        // Once the server holds its end: it must not need a descriptor meanwhile.
        EXPECT_TRUE(testsupport::eventually([&] { return stalled.accepted() != 0; }))
            << "the server never accepted the tunnel's connection";
        rlimit none = files;
        none.rlim_cur = 0;  // no new descriptor at all: the duplicate cannot be made
        ::setrlimit(RLIMIT_NOFILE, &none);
        return;
      }
      // The caller gives the start up and cuts it: by the time it has returned, the cut has looked
      // for the socket to shut down and found none.
      cancel.request_stop();
      EXPECT_TRUE(testsupport::eventually([&] { return returned.load(); }))
          << "the start never returned once cancelled";
      EXPECT_TRUE(procedure.stop_requested());
    };
    const auto outcome = startSshProxy(std::move(options), cancel.get_token());
    returned = true;
    ::setrlimit(RLIMIT_NOFILE, &files);
    ASSERT_TRUE(std::holds_alternative<ProxyOutcome>(outcome));
    const auto asked = std::chrono::steady_clock::now();
    joinAbandonedTunnelStarts();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s) << "the start ran its key exchange";
    if (failLoan) {
      const auto* caught = std::get_if<CaughtSSHException>(&std::get<ProxyOutcome>(outcome));
      ASSERT_NE(caught, nullptr) << showsPrecProxyOutcome(0, std::get<ProxyOutcome>(outcome));
      EXPECT_EQ(caught->exception.kind(), SSHError(ssherror::FailedToCreateSSHConnection{}));
      EXPECT_TRUE(caught->exception.message().starts_with(
          "could not keep a handle on the connection to the SSH server: "))
          << caught->exception.message();
    }
    for (int wait = 0; wait < 1000 && stalled.closedByClient() == 0; ++wait) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(stalled.closedByClient(), 1) << failLoan;
  }
}

TEST_F(SshTunnelTest, UnknownHostIsRefusedWithWhatItPresentedThenAcceptedAndForwarded) {
  testsupport::EchoServer echo;
  EventRecorder refusedEvents;
  const auto refused = start(plainKey(), newInMemoryKnownHostsDB(), echo.port(), refusedEvents);
  EXPECT_EQ(failureKind(refused), SSHError(ssherror::FailedToValidateServerPublicKey{
                                      UnknownServerError{sshServer(), hostSignature()}}));
  EXPECT_EQ(
      refusedEvents.steps(),
      (std::vector<std::string>{"VALIDATE_CREDS start", "VALIDATE_CREDS success", "CONNECT start",
                                "CONNECT success", "VALIDATE start", "VALIDATE fail", "SHUTDOWN"}));
  // SHUTDOWN has no status.
  EXPECT_EQ(refusedEvents.lastState("SHUTDOWN"), "[]");

  EventRecorder events;
  auto started = start(plainKey(), acceptingDb(), echo.port(), events);
  ASSERT_TRUE(std::holds_alternative<SshProxy>(started)) << failureKind(started).index();
  SshProxy proxy = std::get<SshProxy>(started);

  // Many connections at once, each with its own bytes, both ways, intact.
  constexpr int kConnections = 12;
  std::vector<std::string> sent(kConnections);
  std::vector<std::string> received(kConnections);
  {
    std::vector<std::jthread> clients;
    for (int i = 0; i < kConnections; ++i) {
      clients.emplace_back([&, i] {
        std::mt19937 random(static_cast<unsigned>(i));
        sent[i].resize(200000 + i * 777);
        for (char& c : sent[i]) c = static_cast<char>(random());
        const int fd = connectLoopback(proxy.localPort());
        if (fd < 0) return;
        received[i] = echoThrough(fd, sent[i]);
        ::close(fd);
      });
    }
  }
  for (int i = 0; i < kConnections; ++i) {
    EXPECT_EQ(received[i].size(), sent[i].size()) << i;
    EXPECT_TRUE(received[i] == sent[i]) << "connection " << i << " changed its bytes";
  }

  // The clients are done; the tunnel sees their closes on its own time.
  const auto closes = [&] {
    const std::vector<std::string> steps = events.steps();
    return std::count(steps.begin(), steps.end(), "CLOSE_FWD_CONN success");
  };
  for (int wait = 0; wait < 500 && closes() < kConnections; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(std::holds_alternative<FinishedNormally>(proxy.stop()));
  EXPECT_TRUE(std::holds_alternative<FinishedNormally>(proxy.stop()));
  const std::vector<std::string> steps = events.steps();
  ASSERT_GE(steps.size(), 13u);
  EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + 10),
            (std::vector<std::string>{"VALIDATE_CREDS start", "VALIDATE_CREDS success",
                                      "CONNECT start", "CONNECT success", "VALIDATE start",
                                      "VALIDATE success", "AUTH start", "AUTH success",
                                      "FORWARDING start", "FORWARDING success"}));
  EXPECT_EQ(std::vector<std::string>(steps.end() - 3, steps.end()),
            (std::vector<std::string>{"KILL start", "SHUTDOWN", "KILL success"}));
  EXPECT_EQ(events.lastState("SHUTDOWN"), "[]");
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "OPEN_FWD_CONN success"), kConnections);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "CLOSE_FWD_CONN success"), kConnections);
  // The tunnel's listener is gone with it.
  EXPECT_LT(connectLoopback(proxy.localPort()), 0);
}

// A client's round trips through the tunnel beside idle clients of its port, as a run beside the
// user's own idle psql sessions: a read of an idle client's channel may take in the reply meant for
// the busy one, which the session's socket then no longer shows. The loop must pass it on at once,
// not after its idle wait (a second each time, which these replies of several packets met in most
// round trips): 150 of them end well within the bound, whatever the load.
TEST_F(SshTunnelTest, RoundTripsBesideIdleClientsOfThePortAreNotHeldBack) {
  testsupport::EchoServer echo;
  EventRecorder events;
  auto started = start(plainKey(), acceptingDb(), echo.port(), events);
  ASSERT_TRUE(std::holds_alternative<SshProxy>(started));
  SshProxy proxy = std::get<SshProxy>(started);
  // The busy client first, so that the idle ones' channels come after it in the loop's pass.
  const int busy = connectLoopback(proxy.localPort());
  ASSERT_GE(busy, 0);
  std::vector<int> idle;
  for (int i = 0; i < 5; ++i) idle.push_back(connectLoopback(proxy.localPort()));
  const auto opened = [&] {
    const std::vector<std::string> steps = events.steps();
    return std::count(steps.begin(), steps.end(), "OPEN_FWD_CONN success");
  };
  for (int wait = 0; wait < 1000 && opened() < 6; ++wait) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(opened(), 6);
  const auto until = std::chrono::steady_clock::now() + 45s;
  int trips = 0;
  for (; trips < 150 && std::chrono::steady_clock::now() < until; ++trips) {
    const std::string message(60000 + trips * 37, static_cast<char>('a' + trips % 26));
    ASSERT_EQ(echoThrough(busy, message), message) << trips;
  }
  EXPECT_EQ(trips, 150) << "the round trips waited for the loop's idle wait";
  for (const int fd : idle) ::close(fd);
  ::close(busy);
  proxy.stop();
}

// A server that answers its keepalive requests keeps the tunnel however long nothing else comes:
// idle for eight intervals (more than the three of silence that end it), it still forwards.
TEST_F(SshTunnelTest, AnIdleTunnelWhoseServerAnswersItsKeepalivesStays) {
  testsupport::EchoServer echo;
  EventRecorder events;
  SshProxyOptions options{plainKey(), sshServer(), HostPort{{"127.0.0.1"}, {echo.port()}},
                          acceptingDb(), events.sink()};
  options.spoKeepaliveInterval = 500ms;
  auto started = startSshProxy(std::move(options));
  ASSERT_TRUE(std::holds_alternative<SshProxy>(started));
  SshProxy proxy = std::get<SshProxy>(started);
  const int fd = connectLoopback(proxy.localPort());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(echoThrough(fd, "before"), "before");
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(echoThrough(fd, "after"), "after");
  EXPECT_EQ(proxy.lostReason(), std::nullopt) << proxy.lostReason().value_or("");
  ::close(fd);
  proxy.stop();
}

// Another local account must not reach the target through the user's session: its connections
// to the tunnel's port are closed before any channel opens, the refusal is logged once for the
// three, and the tunnel goes on forwarding the user's own.
TEST_F(SshTunnelTest, AnotherLocalAccountIsRefusedAtTheTunnelsPort) {
  if (!testsupport::otherLocalUserAvailable())
    LUMRA_COMPONENT_ABSENT(testsupport::kNoOtherLocalUser);
  testsupport::EchoServer echo;
  EventRecorder events;
  auto started = start(plainKey(), acceptingDb(), echo.port(), events);
  ASSERT_TRUE(std::holds_alternative<SshProxy>(started)) << failureKind(started).index();
  SshProxy proxy = std::get<SshProxy>(started);
  // Forwarded, the echo would come back and curl wait for its time-out; refused, the connection
  // ends at once with nothing received.
  const std::string url = "telnet://127.0.0.1:" + std::to_string(proxy.localPort());
  for (int attempt = 0; attempt < 3; ++attempt) {
    const testsupport::CommandLine other =
        testsupport::asOtherLocalUser("/usr/bin/curl", {"-sS", "--max-time", "10", url});
    testsupport::ChildProcess process(other.program, other.args, "hello\n");
    const std::optional<int> status = process.waitForExit(30s);
    ASSERT_TRUE(status) << "curl as another user still runs";
    ASSERT_NE(*status, 28) << "timed out: the connection was forwarded";
    EXPECT_EQ(process.out(), "") << attempt;
  }
  const int own = connectLoopback(proxy.localPort());
  ASSERT_GE(own, 0);
  EXPECT_EQ(echoThrough(own, "own user"), "own user");
  ::close(own);
  proxy.stop();

  std::vector<std::string> refusals;
  for (const std::string& event : events.events()) {
    if (event.starts_with("OPEN_FWD_CONN") && event.find("\"fail\"") != std::string::npos) {
      refusals.push_back(event);
    }
  }
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_NE(refusals[0].find("refused a connection from another local user: its socket belongs to "
                             "uid " +
                             std::to_string(testsupport::kOtherLocalUid)),
            std::string::npos)
      << refusals[0];
  const std::vector<std::string> steps = events.steps();
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "OPEN_FWD_CONN success"), 1);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "OPEN_FWD_CONN start"), 2);
}

// A host is its key, whatever cipher its connection uses: the key accepted on the test server
// (aes128-ctr) opens a second server that has the same key and takes aes256-ctr only, as the
// same server would after a change of its cipher settings; a changed key is refused with both
// signatures on either cipher.
TEST_F(SshTunnelTest, AHostIsItsKeyWhateverCipherItsConnectionUses) {
  const testsupport::SshServerVariant sameKey(server_, {{"Ciphers", "aes256-ctr"}});
  const testsupport::SshServerVariant otherKey(
      server_, {{"Ciphers", "aes256-ctr"}, {"HostKey", key("host_changed")}});
  const HostSignature changed{{"aes256-ctr"},
                              {testsupport::publicKeyBase64OfFile(key("host_changed.pub"))}};
  const HostSignature earlier{{"aes128-ctr"}, {"AAAAC3NzaC1lZDI1NTE5AAAAIOld"}};
  const struct {
    int port;
    HostSignature accepted;
    std::optional<SignatureMismatch> refused;
  } cases[] = {
      {server_.port, hostSignature(), std::nullopt},
      {sameKey.port(), hostSignature(), std::nullopt},
      {server_.port, HostSignature{{"aes256-ctr"}, hostSignature().pubkey}, std::nullopt},
      {otherKey.port(), hostSignature(), SignatureMismatch{hostSignature(), changed}},
      {server_.port, earlier, SignatureMismatch{earlier, hostSignature()}},
  };
  for (const auto& c : cases) {
    const HostPort server{{server_.host}, {c.port}};
    KnownHostsDB db = newInMemoryKnownHostsDB();
    db.khdbInsert(server, c.accepted);
    EventRecorder events;
    auto started = startSshProxy(
        SshProxyOptions{plainKey(), server, HostPort{{"127.0.0.1"}, {1}}, db, events.sink()});
    const std::string label = std::to_string(c.port) + " " + showHostSignature(c.accepted);
    if (!c.refused) {
      ASSERT_TRUE(std::holds_alternative<SshProxy>(started))
          << label << ": " << showsPrecProxyOutcome(0, std::get<ProxyOutcome>(started));
      std::get<SshProxy>(started).stop();
    } else {
      EXPECT_EQ(failureKind(started), SSHError(ssherror::FailedToValidateServerPublicKey{
                                          SignatureMismatchError{server, *c.refused}}))
          << label;
    }
  }
}

// Servers that offer only CTR ciphers, only AEAD ones, both (in either order) or only CBC: each
// opens and forwards, on the AEAD cipher wherever the server offers one (the cipher the server
// reports on a refused key is the one the connection uses).
TEST_F(SshTunnelTest, EveryCipherFamilyOpensAndAeadIsPreferred) {
  const struct {
    std::string offered;
    std::string used;
  } cases[] = {
      {"aes128-ctr,aes192-ctr,aes256-ctr", "aes256-ctr"},
      {"aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com",
       "chacha20-poly1305@openssh.com"},
      {"aes128-ctr,aes128-gcm@openssh.com", "aes128-gcm@openssh.com"},
      {"aes256-cbc,aes128-cbc", "aes256-cbc"},
  };
  testsupport::EchoServer echo;
  for (const auto& c : cases) {
    const testsupport::SshServerVariant variant(server_, {{"Ciphers", c.offered}});
    const HostPort server{{server_.host}, {variant.port()}};
    EventRecorder events;
    const auto unknown =
        startSshProxy(SshProxyOptions{plainKey(), server, HostPort{{"127.0.0.1"}, {echo.port()}},
                                      newInMemoryKnownHostsDB(), events.sink()});
    EXPECT_EQ(failureKind(unknown),
              SSHError(ssherror::FailedToValidateServerPublicKey{
                  UnknownServerError{server, HostSignature{{c.used}, hostSignature().pubkey}}}))
        << c.offered;
    KnownHostsDB db = newInMemoryKnownHostsDB();
    db.khdbInsert(server, hostSignature());
    auto started = startSshProxy(SshProxyOptions{
        plainKey(), server, HostPort{{"127.0.0.1"}, {echo.port()}}, db, events.sink()});
    ASSERT_TRUE(std::holds_alternative<SshProxy>(started))
        << c.offered << ": " << showsPrecProxyOutcome(0, std::get<ProxyOutcome>(started));
    SshProxy proxy = std::get<SshProxy>(started);
    const int fd = connectLoopback(proxy.localPort());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(echoThrough(fd, "through " + c.used), "through " + c.used);
    ::close(fd);
    proxy.stop();
  }
}

TEST_F(SshTunnelTest, EveryLoginKindLogsInAndRefusalsSayWhy) {
  const struct {
    Credentials credentials;
    std::optional<SSHError> failure;
  } cases[] = {
      {CredsPassword{{server_.user}, {server_.password}}, std::nullopt},
      {CredsAutoKey{{server_.user}, {""}}, std::nullopt},
      {CredsPrivateKey{{server_.user},
                       {std::string(testsupport::kProtectedKeyPassphrase)},
                       {key("id_protected")}},
       std::nullopt},
      {CredsKeyPair{{server_.user}, {""}, {key("id_plain")}, {key("id_plain.pub")}}, std::nullopt},
      {CredsPrivateKey{{server_.user}, {""}, {key("id_unknown")}},
       ssherror::FailedToAuthenticate{
           "SSH_AUTH_DENIED when authing with ssh_userauth_try_publickey"}},
      {CredsPrivateKey{{server_.user}, {"wrong"}, {key("id_protected")}},
       ssherror::IncorrectPassword{}},
  };
  for (const auto& c : cases) {
    EventRecorder events;
    auto started = start(c.credentials, acceptingDb(), 1, events);
    if (!c.failure) {
      ASSERT_TRUE(std::holds_alternative<SshProxy>(started))
          << showCredentials(c.credentials) << ": "
          << showsPrecProxyOutcome(0, std::get<ProxyOutcome>(started));
      std::get<SshProxy>(started).stop();
    } else {
      EXPECT_EQ(failureKind(started), *c.failure) << showCredentials(c.credentials);
    }
    for (const std::string& event : events.events()) {
      EXPECT_EQ(event.find(server_.password), std::string::npos) << event;
      EXPECT_EQ(event.find(testsupport::kProtectedKeyPassphrase), std::string::npos) << event;
    }
  }
  EventRecorder events;
  const auto wrongPassword =
      start(CredsPassword{{server_.user}, {"not-the-password"}}, acceptingDb(), 1, events);
  EXPECT_EQ(failureKind(wrongPassword).index(), SSHError(ssherror::FailedToAuthenticate{}).index());
}

// A start stuck in a server's key exchange ends at once when it is cancelled, and at its limit
// otherwise; either way its connection to the server is cut and its threads are joined.
TEST_F(SshTunnelTest, ACancelOrTheStartLimitEndsAStalledStartAtOnce) {
  const struct {
    std::chrono::milliseconds limit;
    std::optional<std::chrono::milliseconds> cancelAfter;
    std::string display;
  } cases[] = {
      {30s, 300ms, std::string(kStartCancelledText)},
      {500ms, std::nullopt,
       "SSHException FailedToCreateSSHConnection \"timed out after 0.5s during key exchange\" 0"},
  };
  for (const auto& c : cases) {
    testsupport::SilentSshServer stalled("SSH-2.0-x\r\n");
    EventRecorder events;
    std::stop_source cancel;
    std::jthread canceller;
    if (c.cancelAfter) {
      canceller = std::jthread([&cancel, after = *c.cancelAfter] {
        std::this_thread::sleep_for(after);
        cancel.request_stop();
      });
    }
    const auto started = std::chrono::steady_clock::now();
    SshProxyOptions options{plainKey(), HostPort{{"127.0.0.1"}, {stalled.port()}},
                            HostPort{{"127.0.0.1"}, {1}}, acceptingDb(), events.sink()};
    options.spoStartTimeLimit = c.limit;
    const auto outcome = startSshProxy(std::move(options), cancel.get_token());
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(std::holds_alternative<ProxyOutcome>(outcome)) << c.display;
    const ProxyOutcome& ended = std::get<ProxyOutcome>(outcome);
    if (const auto* ssh = std::get_if<CaughtSSHException>(&ended)) {
      EXPECT_EQ(ssh->exception.what(), c.display);
    } else {
      EXPECT_EQ(showsPrecProxyOutcome(0, ended), "CaughtUnexpectedException " + c.display);
    }
    EXPECT_LT(took, c.cancelAfter.value_or(c.limit) + 2s) << c.display;
    joinAbandonedTunnelStarts();  // before the events' sink goes
    for (int wait = 0; wait < 1000 && stalled.closedByClient() == 0; ++wait) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(stalled.closedByClient(), 1) << c.display;
  }
}

// A login on a connection cut off under it (a start given up is cut so): the library's write
// fails, it closes the socket and then waits on none, answering "try again" at the end of every
// call limit. The login must fail then instead of asking again for ever. Run in a child process,
// so that a login that never ends fails the test instead of holding it.
TEST_F(SshTunnelTest, ALoginOnAConnectionCutOffFailsInsteadOfAskingAgainForEver) {
  int answer[2];
  ASSERT_EQ(::pipe(answer), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(answer[0]);
    std::string message;
    try {
      Session session;
      support::OwnedFd socket =
          connectToServer(sshServer(), std::chrono::steady_clock::now() + 10s, {});
      const int fd = socket.get();
      const SessionConnection connection(
          session,
          {sshoption::SSHHost{{server_.host}}, sshoption::SSHPort{server_.port},
           sshoption::SSHUser{server_.user}, sshoption::SSHLogVerbosity{LogVerbosity::LogNone}},
          std::move(socket));
      setSessionCallTimeout(session.get(), 200ms);
      const SshKey privateKey = importPrivateKeyFile(session.get(), {key("id_plain")}, {""});
      const SshKey publicKey = derivePublicKey(session.get(), privateKey);
      authTryPublicKey(session.get(), publicKey);
      ::shutdown(fd, SHUT_RDWR);
      authPublicKey(session.get(), privateKey);
      message = "logged in";
    } catch (const SSHException& e) {
      message = e.what();
    }
    [[maybe_unused]] const ssize_t written = ::write(answer[1], message.data(), message.size());
    ::_exit(0);
  }
  ::close(answer[1]);
  pollfd ready{answer[0], POLLIN, 0};
  const bool ended = ::poll(&ready, 1, 20'000) > 0;
  std::string message;
  char buffer[4096];
  for (ssize_t n; ended && (n = ::read(answer[0], buffer, sizeof buffer)) > 0;) {
    message.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(answer[0]);
  if (!ended) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(ended) << "the login asks again for ever";
  EXPECT_TRUE(
      message.starts_with("SSHException (FailedToAuthenticate \"SSH_AUTH_ERROR when "
                          "authing with ssh_userauth_publickey\")"))
      << message;
}

// A close or a newer open cuts a start after its login: the goodbye that ssh_disconnect sends
// then fails, and the library closes the socket itself. Its number is free at once, for the next
// file any thread opens (the log upload's sockets, a result's database file): a connection that
// closes the number again closes that file. The library's log callback opens a stand-in at the
// number the moment the socket has gone.
int gWatchedSocket = -1;
int gStandIn = -1;
void openStandInOnceTheSocketHasGone(int, const char*, const char*, void*) {
  if (gStandIn >= 0 || ::fcntl(gWatchedSocket, F_GETFD) != -1) return;
  const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (file == gWatchedSocket) {
    gStandIn = file;
  } else {
    gStandIn = ::dup2(file, gWatchedSocket);
    ::close(file);
  }
}

TEST_F(SshTunnelTest, ADisconnectThatTheLibraryEndsByClosingTheSocketClosesNoOtherFile) {
  Session session;
  support::OwnedFd socket =
      connectToServer(sshServer(), std::chrono::steady_clock::now() + 10s, {});
  gWatchedSocket = socket.get();
  gStandIn = -1;
  std::optional<SessionConnection> connection;
  connection.emplace(
      session,
      std::vector<SSHOption>{sshoption::SSHHost{{server_.host}}, sshoption::SSHPort{server_.port},
                             sshoption::SSHUser{server_.user},
                             sshoption::SSHLogVerbosity{LogVerbosity::LogWarning}},
      std::move(socket));
  setSessionCallTimeout(session.get(), 10s);
  const SshKey privateKey = importPrivateKeyFile(session.get(), {key("id_plain")}, {""});
  authPublicKey(session.get(), privateKey);
  ::shutdown(gWatchedSocket, SHUT_RDWR);
  ssh_set_log_callback(openStandInOnceTheSocketHasGone);
  connection.reset();
  ssh_set_log_callback(nullptr);
  if (gStandIn >= 0) {
    EXPECT_NE(::fcntl(gStandIn, F_GETFD), -1) << "the connection closed another file's number";
    ::close(gStandIn);
  } else {
    EXPECT_EQ(::fcntl(gWatchedSocket, F_GETFD), -1) << "the socket outlived its connection";
  }
}

TEST_F(SshTunnelTest, ConnectFailuresEndTheStartWithTheirKind) {
  EventRecorder events;
  const testsupport::ClosedLoopbackPort closed;
  const auto noServer =
      startSshProxy(SshProxyOptions{plainKey(), HostPort{{server_.host}, {closed.port()}},
                                    HostPort{{"127.0.0.1"}, {1}}, acceptingDb(), events.sink()});
  EXPECT_EQ(failureKind(noServer), SSHError(ssherror::FailedToCreateSSHConnection{}));
  EXPECT_EQ(events.steps(), (std::vector<std::string>{"VALIDATE_CREDS start",
                                                      "VALIDATE_CREDS success", "CONNECT start"}));
  // A port the library would silently narrow to another one is refused.
  const auto wide = startSshProxy(SshProxyOptions{plainKey(),
                                                  HostPort{{server_.host}, {65536 + server_.port}},
                                                  HostPort{{"127.0.0.1"}, {1}},
                                                  acceptingDb(),
                                                  {}});
  EXPECT_EQ(failureKind(wide),
            SSHError(ssherror::FailedToSetSSHOption{sshoption::SSHPort{65536 + server_.port}}));
}

TEST_F(SshTunnelTest, ForwardingToAClosedPortEndsTheTunnel) {
  EventRecorder events;
  const testsupport::ClosedLoopbackPort closed;
  auto started = start(plainKey(), acceptingDb(), closed.port(), events);
  ASSERT_TRUE(std::holds_alternative<SshProxy>(started));
  SshProxy proxy = std::get<SshProxy>(started);
  const int fd = connectLoopback(proxy.localPort());
  ASSERT_GE(fd, 0);
  char byte;
  EXPECT_LE(::recv(fd, &byte, 1, 0), 0) << "the forwarded connection must end";
  ::close(fd);
  // SHUTDOWN comes once the tunnel has released everything, its listener included.
  for (int wait = 0; wait < 500; ++wait) {
    const std::vector<std::string> steps = events.steps();
    if (std::find(steps.begin(), steps.end(), "SHUTDOWN") != steps.end()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  bool failed = false;
  for (const std::string& event : events.events()) {
    if (event.starts_with("OPEN_FWD_CONN") &&
        event.find("FailedToOpenForwardingChannel") != std::string::npos) {
      failed = true;
    }
  }
  EXPECT_TRUE(failed);
  // A dead tunnel refuses new connections at once instead of leaving them hanging.
  EXPECT_LT(connectLoopback(proxy.localPort()), 0);
  EXPECT_TRUE(std::holds_alternative<FinishedNormally>(proxy.stop()));
}

// A local client that waits before it reads a stream larger than every buffer on the way: what the
// tunnel could not hand over while the client's socket was full goes out later, in many parts as
// the client makes room, and every byte arrives once and in order. The read is bounded and stops
// at the first wrong byte.
TEST_F(SshTunnelTest, AClientThatReadsLateGetsEveryByteInOrder) {
  constexpr std::size_t kBytes = std::size_t{48} << 20;
  const auto byteAt = [](std::size_t i) { return static_cast<char>((i * 7 + i / 4093) % 251); };
  testsupport::LoopbackServer source([&](int fd, const std::atomic<bool>&) {
    std::string chunk(64 * 1024, '\0');
    for (std::size_t done = 0; done < kBytes;) {
      const std::size_t n = std::min(chunk.size(), kBytes - done);
      for (std::size_t k = 0; k < n; ++k) chunk[k] = byteAt(done + k);
      for (std::size_t sent = 0; sent < n;) {
        const ssize_t r = ::send(fd, chunk.data() + sent, n - sent, MSG_NOSIGNAL);
        if (r <= 0) return;
        sent += static_cast<std::size_t>(r);
      }
      done += n;
    }
  });
  EventRecorder events;
  auto started = start(plainKey(), acceptingDb(), source.port(), events);
  ASSERT_TRUE(std::holds_alternative<SshProxy>(started));
  SshProxy proxy = std::get<SshProxy>(started);
  const support::OwnedFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(proxy.localPort()));
  ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::this_thread::sleep_for(1s);  // the buffers fill meanwhile
  std::size_t got = 0;
  std::optional<std::size_t> wrong;
  char buffer[16384];
  for (const auto until = std::chrono::steady_clock::now() + 60s;
       got < kBytes && !wrong && std::chrono::steady_clock::now() < until;) {
    pollfd readable{fd.get(), POLLIN, 0};
    if (::poll(&readable, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    for (std::size_t k = 0; k < static_cast<std::size_t>(n) && !wrong; ++k) {
      if (buffer[k] != byteAt(got + k)) wrong = got + k;
    }
    got += static_cast<std::size_t>(n);
  }
  EXPECT_FALSE(wrong) << "the byte at " << wrong.value_or(0) << " is not the one sent there";
  EXPECT_EQ(got, kBytes);
  proxy.stop();
}

// An SSH server that stops answering (the tunnel's session paused, not the server's other
// sessions) while a forwarded connection waits for its channel: the stop cuts the session off
// after its grace instead of waiting out the library's call limit. The session is resumed on
// every way out.
TEST_F(SshTunnelTest, StoppingATunnelWhoseServerHasStoppedAnsweringEndsWithinASecond) {
  testsupport::EchoServer echo;
  EventRecorder events;
  auto started = start(plainKey(), acceptingDb(), echo.port(), events);
  ASSERT_TRUE(std::holds_alternative<SshProxy>(started));
  SshProxy proxy = std::get<SshProxy>(started);
  const std::vector<pid_t> session = testsupport::farEndsOfConnectionsTo(server_.port);
  ASSERT_FALSE(session.empty()) << "no process of the SSH server holds the tunnel's session";
  const auto opening = [&] {
    const std::vector<std::string> steps = events.steps();
    return std::find(steps.begin(), steps.end(), "OPEN_FWD_CONN start") != steps.end();
  };
  std::future<ProxyOutcome> stopped;
  {
    const testsupport::PausedProcesses paused(session);
    const int fd = connectLoopback(proxy.localPort());
    EXPECT_GE(fd, 0);
    for (int wait = 0; wait < 1000 && !opening(); ++wait) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(opening()) << "the tunnel never began to open the forwarded connection's channel";
    const auto asked = std::chrono::steady_clock::now();
    stopped = std::async(std::launch::async, [&] { return proxy.stop(); });
    // The grace is half a second; generous under load, and far below the call limit.
    EXPECT_EQ(stopped.wait_for(5s), std::future_status::ready)
        << "the stop waits for the paused session";
    std::cout << "measured: stop of a tunnel whose server stopped answering: "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count()
              << " s" << std::endl;
    if (fd >= 0) ::close(fd);
  }
  testsupport::readyWithin(stopped, "the tunnel to stop");
  EXPECT_TRUE(std::holds_alternative<FinishedNormally>(stopped.get()));
}

// A local client that sends and never reads: the echoes fill its socket and hold the tunnel's
// send to it. The stop still ends the tunnel at once; the client's socket is shut down only
// afterwards, so nothing but the stop can release that send.
TEST_F(SshTunnelTest, StoppingATunnelWhoseClientStoppedReadingEndsWithinASecond) {
  testsupport::EchoServer echo;
  EventRecorder events;
  auto started = start(plainKey(), acceptingDb(), echo.port(), events);
  ASSERT_TRUE(std::holds_alternative<SshProxy>(started));
  SshProxy proxy = std::get<SshProxy>(started);
  const int fd = connectLoopback(proxy.localPort());
  ASSERT_GE(fd, 0);
  std::atomic<std::size_t> sent{0};
  std::jthread writer([&] {
    const std::string chunk(64 * 1024, 'x');
    for (;;) {
      const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  });
  // Until the writer has been held back for a fifth of a second: every buffer on the way is full.
  std::size_t before = 0;
  for (int still = 0, wait = 0; still < 10 && wait < 3000; ++wait) {
    std::this_thread::sleep_for(20ms);
    const std::size_t now = sent.load();
    still = now == before ? still + 1 : 0;
    before = now;
  }
  ASSERT_GT(before, std::size_t{1} << 20) << "the writer never filled the buffers";
  auto stopped = std::async(std::launch::async, [&] { return proxy.stop(); });
  EXPECT_EQ(stopped.wait_for(5s), std::future_status::ready)
      << "the stop waits for a client that does not read";
  ::shutdown(fd, SHUT_RDWR);  // releases the writer, and the tunnel if the stop did not
  testsupport::joinWithin(writer, "the writer to end once its socket was shut down");
  ::close(fd);
  testsupport::readyWithin(stopped, "the tunnel to stop");
  EXPECT_TRUE(std::holds_alternative<FinishedNormally>(stopped.get()));
}

}  // namespace
}  // namespace lumra::ssh

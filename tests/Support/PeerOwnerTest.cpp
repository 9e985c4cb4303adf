/*
 * Checks how the user behind the other end of a local connection is found, and how a gate admits
 * or refuses connections on that basis. connectLoopback makes real TCP connections within this
 * process, so the expected owner is always the process's own user. PeerOwnerLookup is asked
 * directly about live, closed, reset and unsuitable sockets. PeerGate then turns such answers into
 * a verdict with an optional report, whose rate and count are tested against a short interval.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "Support/OwnedFd.hpp"
#include "Support/PeerOwner.hpp"

namespace lumra::support {
namespace {

using namespace std::chrono_literals;

// Both ends of a TCP connection over the loopback address of family.
struct LoopbackPair {
  OwnedFd client;
  OwnedFd server;
};

LoopbackPair connectLoopback(int family) {
  // The zeroed storage fits either family and leaves the port at 0, so the kernel picks a free
  // one. getsockname then writes that port back into address, which connect uses.
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof v4;
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    length = sizeof v6;
  }
  const OwnedFd listener(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  if (!listener || ::bind(listener.get(), raw, length) != 0 || ::listen(listener.get(), 1) != 0 ||
      ::getsockname(listener.get(), raw, &length) != 0) {
    ADD_FAILURE() << "cannot listen on the loopback address of family " << family;
    return LoopbackPair{OwnedFd(), OwnedFd()};
  }
  LoopbackPair pair{OwnedFd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)), OwnedFd()};
  // The kernel completes the connection from the listener's queue, so connect returns before
  // accept4 is called and one thread can play both sides.
  if (::connect(pair.client.get(), raw, length) != 0) {
    ADD_FAILURE() << "cannot connect on family " << family;
    return LoopbackPair{OwnedFd(), OwnedFd()};
  }
  // The listener closes when the function returns, but the accepted connection lives on without
  // it.
  pair.server = OwnedFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  return pair;
}

TEST(PeerOwnerTest, BothEndsOfALoopbackConnectionAreThisProcesssUsers) {
  PeerOwnerLookup lookup;
  for (const int family : {AF_INET, AF_INET6}) {
    const LoopbackPair pair = connectLoopback(family);
    for (const int end : {pair.server.get(), pair.client.get()}) {
      const Expected<uid_t, NoPeerOwner> owner = lookup.ownerOf(end);
      ASSERT_TRUE(owner) << family << ": " << owner.error().reason;
      EXPECT_EQ(owner.value(), ::geteuid()) << family;
    }
  }
}

// A socket no process holds any more has no owner, though the kernel shows it as root's: one
// closed in order lingers in its final states without an owner, one reset takes the connection
// with it. Either is a peer gone, and not another user.
TEST(PeerOwnerTest, APeerThatHasClosedItsSocketHasNoOwner) {
  const struct {
    bool reset;
    const char* reason;
  } cases[] = {
      {false, "the peer's socket is closed"},
      {true, "getpeername: Transport endpoint is not connected"},
  };
  PeerOwnerLookup lookup;
  for (const auto& c : cases) {
    LoopbackPair pair = connectLoopback(AF_INET);
    // Lingering switched on with a time of zero makes close send a reset instead of ending the
    // connection in order. It has to be set before the socket is closed below.
    if (c.reset) {
      const linger abort{1, 0};
      ::setsockopt(pair.client.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    pair.client.reset();
    const Expected<uid_t, NoPeerOwner> owner = lookup.ownerOf(pair.server.get());
    ASSERT_FALSE(owner) << "reset " << c.reset << ": uid " << owner.value();
    // The first field is true when the peer is gone and false for other failures, as further down.
    // The extra parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(owner.error(), (NoPeerOwner{true, c.reason})) << c.reset;
    // Refused as a connection event: nothing to report.
    PeerGate gate;
    EXPECT_EQ(gate.check(pair.server.get()), (PeerGate::Verdict{false, std::nullopt})) << c.reset;
  }
  int ends[2];
  // A Unix socket pair is connected but has no IP addresses to look up, so it fails without
  // counting as a peer gone.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  const OwnedFd local(ends[0]);
  const OwnedFd other(ends[1]);
  EXPECT_EQ(lookup.ownerOf(local.get()).error(), (NoPeerOwner{false, "not an IP connection"}));
  EXPECT_EQ(lookup.ownerOf(-1).error(), (NoPeerOwner{false, "getsockname: Bad file descriptor"}));
  // The same lookup goes on serving after its failures.
  const LoopbackPair live = connectLoopback(AF_INET);
  const Expected<uid_t, NoPeerOwner> owner = lookup.ownerOf(live.server.get());
  ASSERT_TRUE(owner) << owner.error().reason;
  EXPECT_EQ(owner.value(), ::geteuid());
}

TEST(PeerGateTest, AdmitsItsUserOnlyAndReportsRefusalsAtABoundedRate) {
  const LoopbackPair pair = connectLoopback(AF_INET);
  PeerGate own;
  EXPECT_TRUE(own.check(pair.server.get()).admitted);
  EXPECT_FALSE(own.check(pair.server.get()).report);

  constexpr auto kInterval = 500ms;
  // A gate for any user ID but this process's own sees the test's connection as foreign, so no
  // second account is needed.
  const uid_t other = ::geteuid() + 1;
  PeerGate gate(other, kInterval);
  const std::string first =
      "refused a connection from another local user: its socket belongs to "
      "uid " +
      std::to_string(::geteuid()) + ", not to this process's user (uid " + std::to_string(other) +
      ")";
  const PeerGate::Verdict reported = gate.check(pair.server.get());
  EXPECT_FALSE(reported.admitted);
  EXPECT_EQ(reported.report, first);
  // These two refusals fall within 500 ms of the first report, so they are held back and only
  // counted. They are the "2 more" in the report after the pause.
  for (int i = 0; i < 2; ++i) {
    const PeerGate::Verdict held = gate.check(pair.server.get());
    EXPECT_FALSE(held.admitted);
    // The message is evaluated only when the expectation fails, that is when there is a report to
    // dereference.
    EXPECT_FALSE(held.report) << *held.report;
  }
  // The extra 100 ms takes the next check clearly past the interval. The report made there starts
  // a new interval, which is why the failure for -1 right after it is held back.
  std::this_thread::sleep_for(kInterval + 100ms);
  EXPECT_EQ(gate.check(pair.server.get()).report,
            first + " (2 more refused since the last report)");
  // A failure other than a peer gone is reported too, at the same rate.
  EXPECT_EQ(gate.check(-1).report, std::nullopt);
  // A new gate has reported nothing yet, so the same failure is reported at once.
  PeerGate fresh;
  EXPECT_EQ(fresh.check(-1).report,
            "refused a local connection whose owner cannot be found: getsockname: Bad file "
            "descriptor");
}

}  // namespace
}  // namespace lumra::support

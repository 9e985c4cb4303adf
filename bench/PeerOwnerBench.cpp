// The cost of finding the owner of a connection's peer, beside accepting the connection without
// it: each iteration connects to a listener on 127.0.0.1, accepts and closes both ends (the
// client's end reset, so no closed connection lingers and the ports last), once as is and once
// with the listeners' check of the peer's owner between the accept and the close. The lookup
// alone, repeated on one connection, is the third figure.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <iostream>

#include "Support/OwnedFd.hpp"
#include "Support/PeerOwner.hpp"

namespace {

using lumra::support::OwnedFd;

[[noreturn]] void fail(const char* what) {
  std::cerr << "bench_peer_owner: " << what << " failed\n";
  std::exit(1);
}

struct Listener {
  OwnedFd socket;
  sockaddr_in address{};
};

Listener listenOnLoopback() {
  Listener listener{OwnedFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), {}};
  listener.address.sin_family = AF_INET;
  listener.address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof listener.address;
  auto* raw = reinterpret_cast<sockaddr*>(&listener.address);
  if (!listener.socket || ::bind(listener.socket.get(), raw, length) != 0 ||
      ::listen(listener.socket.get(), SOMAXCONN) != 0 ||
      ::getsockname(listener.socket.get(), raw, &length) != 0) {
    fail("listen");
  }
  return listener;
}

// Both ends of one new connection to the listener.
std::pair<OwnedFd, OwnedFd> connectAndAccept(const Listener& listener) {
  OwnedFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const linger reset{1, 0};
  ::setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&listener.address),
                sizeof listener.address) != 0) {
    fail("connect");
  }
  OwnedFd server(::accept4(listener.socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!server) fail("accept");
  return {std::move(client), std::move(server)};
}

void BM_AcceptWithoutCheck(benchmark::State& state) {
  const Listener listener = listenOnLoopback();
  for (auto _ : state) {
    auto [client, server] = connectAndAccept(listener);
    benchmark::DoNotOptimize(server.get());
  }
}
BENCHMARK(BM_AcceptWithoutCheck)->Unit(benchmark::kMicrosecond);

void BM_AcceptWithPeerCheck(benchmark::State& state) {
  const Listener listener = listenOnLoopback();
  lumra::support::PeerGate gate;
  for (auto _ : state) {
    auto [client, server] = connectAndAccept(listener);
    if (!gate.check(server.get()).admitted) fail("the check of an own connection");
  }
}
BENCHMARK(BM_AcceptWithPeerCheck)->Unit(benchmark::kMicrosecond);

void BM_PeerOwnerLookupAlone(benchmark::State& state) {
  const Listener listener = listenOnLoopback();
  const auto [client, server] = connectAndAccept(listener);
  lumra::support::PeerOwnerLookup lookup;
  for (auto _ : state) {
    const auto owner = lookup.ownerOf(server.get());
    if (!owner) fail("the lookup");
    benchmark::DoNotOptimize(owner.value());
  }
}
BENCHMARK(BM_PeerOwnerLookupAlone)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

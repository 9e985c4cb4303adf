#include "Http/HttpServer.hpp"

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <charconv>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "Http/ConnectionTable.hpp"
#include "Http/HttpSession.hpp"
#include "Http/TurnedAway.hpp"
#include "Support/Error.hpp"
#include "Support/PeerOwner.hpp"
#include "Support/WorkerSet.hpp"

namespace lumra::http {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

struct HttpServer::State {
  explicit State(const HttpServerSettings& settings) : shared(settings) {}

  ServerShared shared;
  net::io_context context;
  tcp::acceptor acceptor{context};
  std::atomic<bool> stopping{false};
  std::thread acceptThread;
  support::PeerGate gate;  // used on the accept thread only
  TurnedAwayConnections turnedAway;
  // One thread per open connection; the destructor stops and joins them after the accept loop.
  support::WorkerSet connections;
};

namespace {

// Closes a connection the server will not serve; the peer sees its end at once.
void turnAway(tcp::socket& socket) {
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

void reportUnserved(const ExceptionHook& hook, const std::string& failure) {
  if (!hook) return;
  try {
    hook(std::nullopt, failure);
  } catch (...) {
    // Reporting must not end the accept loop.
  }
}

// Out of descriptors, with a newcomer waiting to be accepted: the longest-idle connection goes,
// and accepting waits until it has (a bounded while). While every connection is busy, running
// requests are given a moment to finish.
void makeRoomForNewcomer(ConnectionTable& table) {
  constexpr auto kBusyWait = std::chrono::milliseconds(50);
  constexpr auto kCloseWaitStep = std::chrono::milliseconds(1);
  const std::size_t before = table.size();
  if (!table.evictIdle()) {
    std::this_thread::sleep_for(kBusyWait);
    return;
  }
  for (auto waited = std::chrono::milliseconds(0); waited < kBusyWait && table.size() >= before;
       waited += kCloseWaitStep) {
    std::this_thread::sleep_for(kCloseWaitStep);
  }
}

void overrideFromEnvironment(const char* name, auto& value) {
  const char* text = std::getenv(name);
  if (text == nullptr) return;
  const std::string_view view(text);
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), number);
  if (error != std::errc{} || end != view.data() + view.size() || number == 0) return;
  using Value = std::remove_reference_t<decltype(value)>;
  if constexpr (std::is_integral_v<Value>) {
    value = static_cast<Value>(number);
  } else {
    value = Value(static_cast<typename Value::rep>(number));
  }
}

}  // namespace

HttpServerSettings withEnvironmentLimits(HttpServerSettings settings) {
  overrideFromEnvironment("LUMRA_HTTP_MAX_CONNECTIONS", settings.maxConnections);
  overrideFromEnvironment("LUMRA_HTTP_IDLE_TIMEOUT_MS", settings.idleTimeout);
  overrideFromEnvironment("LUMRA_HTTP_HEADER_TIMEOUT_MS", settings.headerTimeout);
  overrideFromEnvironment("LUMRA_HTTP_BODY_TIMEOUT_MS", settings.bodyTimeout);
  overrideFromEnvironment("LUMRA_HTTP_WRITE_STALL_TIMEOUT_MS", settings.writeStallTimeout);
  overrideFromEnvironment("LUMRA_HTTP_BODY_BUDGET_BYTES", settings.bodyBudget);
  return settings;
}

HttpServerSettings withinDescriptorLimit(HttpServerSettings settings, std::size_t descriptorLimit) {
  // The most one connection holds at once: its socket, the result its request reads (the
  // database file, and the write-ahead log's -wal and -shm beside it), and the two temporary
  // files SQLite's sorter may open while a sort index of that result is built. Counting less
  // lets held reads together pass the limit, and a request then fails half-way where a newcomer
  // would have been turned away.
  constexpr std::size_t kDescriptorsPerConnection = 6;
  const std::size_t room =
      descriptorLimit > kReservedDescriptors
          ? (descriptorLimit - kReservedDescriptors) / kDescriptorsPerConnection
          : 0;
  settings.maxConnections = std::max<std::size_t>(1, std::min(settings.maxConnections, room));
  return settings;
}

HttpServer::HttpServer(HttpServerSettings settings, Application application, ExceptionHook hook,
                       BodyLimitFn bodyLimitFor)
    : state_(std::make_shared<State>(settings)) {
  state_->shared.bodyLimitFor = std::move(bodyLimitFor);
  state_->shared.application = std::move(application);
  state_->shared.hook = std::move(hook);
  const tcp::endpoint endpoint{net::ip::make_address_v4("127.0.0.1"), settings.port};
  beast::error_code error;
  state_->acceptor.open(endpoint.protocol(), error);
  if (!error) state_->acceptor.set_option(net::socket_base::reuse_address(true), error);
  if (!error) state_->acceptor.bind(endpoint, error);
  if (!error) state_->acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error) {
    throw support::Error(
        support::ErrorKind::External,
        "cannot listen on 127.0.0.1:" + std::to_string(settings.port) + ": " + error.message());
  }
  state_->shared.port = state_->acceptor.local_endpoint().port();
}

HttpServer::~HttpServer() {
  state_->stopping = true;
  // Shutting the listening socket down wakes a blocked accept.
  ::shutdown(state_->acceptor.native_handle(), SHUT_RDWR);
  if (state_->acceptThread.joinable()) state_->acceptThread.join();
  // Each connection's stop callback shuts its socket down, which ends a blocked read or write.
  state_->connections.stop();
  beast::error_code ignored;
  state_->acceptor.close(ignored);
}

std::uint16_t HttpServer::port() const noexcept { return state_->shared.port; }

void HttpServer::start(std::function<void(std::exception_ptr)> onEnd) {
  state_->acceptThread = std::thread([state = state_, onEnd = std::move(onEnd)] {
    try {
      while (!state->stopping) {
        tcp::socket socket{state->context};
        beast::error_code error;
        state->acceptor.accept(socket, error);
        if (state->stopping) return;
        if (error) {
          if (error == net::error::connection_aborted || error == net::error::interrupted) continue;
          if (error == net::error::no_descriptors || error == net::error::no_buffer_space) {
            makeRoomForNewcomer(state->shared.table);
            continue;
          }
          throw support::Error(support::ErrorKind::External,
                               "accepting connections failed: " + error.message());
        }
        // Other local accounts reach 127.0.0.1 too: their connections go before anything of
        // them is read, and before they could take a place in the table.
        const support::PeerGate::Verdict verdict = state->gate.check(socket.native_handle());
        if (!verdict.admitted) {
          turnAway(socket);
          if (verdict.report) reportUnserved(state->shared.hook, *verdict.report);
          continue;
        }
        const std::optional<ConnectionTable::Id> id =
            state->shared.table.admit(socket.native_handle());
        if (!id) {
          // Every slot has a request in flight: the newcomer is told so, and may come back.
          beast::error_code released;
          support::OwnedFd descriptor(socket.release(released));
          if (released) {
            turnAway(socket);
          } else {
            state->turnedAway.turnAway(std::move(descriptor));
          }
          continue;
        }
        // The state outlives the connection threads: the destructor joins them before it goes.
        ServerShared* shared = &state->shared;
        auto owned = std::make_shared<tcp::socket>(std::move(socket));
        try {
          state->connections.start([shared, owned, id = *id](std::stop_token stop) {
            serveConnection(std::move(*owned), *shared, id, stop);
          });
        } catch (const std::exception& e) {
          // Out of threads (or memory) for now: this connection goes, the server stays.
          state->shared.table.remove(*id);
          turnAway(*owned);
          reportUnserved(state->shared.hook,
                         std::string("cannot start a thread for a connection: ") + e.what());
        }
      }
    } catch (...) {
      if (onEnd) onEnd(std::current_exception());
    }
  });
}

}  // namespace lumra::http

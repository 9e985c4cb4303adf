#include "Support/PeerOwner.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace lumra::support {
namespace {

NoPeerOwner failure(std::string reason) { return NoPeerOwner{false, std::move(reason)}; }

NoPeerOwner errnoFailure(const char* what, int error) {
  return NoPeerOwner{error == ENOTCONN || error == ECONNRESET,
                     std::string(what) + ": " + std::generic_category().message(error)};
}

// Not found, or found without a process that holds it.
NoPeerOwner peerGone() { return NoPeerOwner{true, "the peer's socket is closed"}; }

// The port and address of an IPv4 or IPv6 socket address, as inet_diag_sockid holds them.
void putEndpoint(const sockaddr_storage& address, __be16& port, __be32 (&words)[4]) {
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    port = v4.sin_port;
    words[0] = v4.sin_addr.s_addr;
  } else {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    port = v6.sin6_port;
    static_assert(sizeof words == sizeof v6.sin6_addr);
    std::memcpy(words, &v6.sin6_addr, sizeof words);
  }
}

struct DiagRequest {
  nlmsghdr header;
  inet_diag_req_v2 request;
};

// Room for the one answer: a socket's record (no attributes were asked for) or an error that
// echoes the request.
constexpr std::size_t kAnswerBytes = 1024;
// Where a netlink message's payload begins.
constexpr std::size_t kHeaderBytes = NLMSG_ALIGN(sizeof(nlmsghdr));

}  // namespace

Expected<uid_t, NoPeerOwner> PeerOwnerLookup::ownerOf(int fd) {
  sockaddr_storage local{};
  sockaddr_storage peer{};
  socklen_t length = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return errnoFailure("getsockname", errno);
  }
  length = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
    return errnoFailure("getpeername", errno);
  }
  if ((local.ss_family != AF_INET && local.ss_family != AF_INET6) ||
      peer.ss_family != local.ss_family) {
    return failure("not an IP connection");
  }

  if (!diag_) {
    diag_ = OwnedFd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag_) return errnoFailure("no socket diagnostics", errno);
  }
  DiagRequest message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = ++sequence_;
  message.request.sdiag_family = static_cast<__u8>(local.ss_family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0u;
  // The socket sought is the peer's: its own end is this connection's remote end.
  putEndpoint(peer, message.request.id.idiag_sport, message.request.id.idiag_src);
  putEndpoint(local, message.request.id.idiag_dport, message.request.id.idiag_dst);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag_.get(), &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof message)) {
    const int error = errno;
    diag_.reset();
    return errnoFailure("socket diagnostics request", error);
  }
  // The kernel answers an exact lookup while it takes the request, so the answer is queued by
  // now; nothing here waits.
  alignas(nlmsghdr) char answer[kAnswerBytes];
  const ssize_t got = ::recv(diag_.get(), answer, sizeof answer, MSG_DONTWAIT);
  if (got < 0) {
    const int error = errno;
    diag_.reset();
    return errnoFailure("socket diagnostics answer", error);
  }
  const auto size = static_cast<std::size_t>(got);
  nlmsghdr header{};
  if (size < sizeof header) {
    diag_.reset();
    return failure("a socket diagnostics answer cut short");
  }
  std::memcpy(&header, answer, sizeof header);
  if (header.nlmsg_seq != sequence_) {
    // Out of step with the kernel: a fresh socket for the next lookup.
    diag_.reset();
    return failure("a socket diagnostics answer to another request");
  }
  const char* body = answer + kHeaderBytes;
  if (header.nlmsg_type == NLMSG_ERROR && size >= kHeaderBytes + sizeof(nlmsgerr)) {
    nlmsgerr error{};
    std::memcpy(&error, body, sizeof error);
    // Not found: the peer's socket is gone (or is no TCP socket of this machine).
    if (error.error == -ENOENT) return peerGone();
    return errnoFailure("socket diagnostics", -error.error);
  }
  if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || size < kHeaderBytes + sizeof(inet_diag_msg)) {
    return failure("an unexpected socket diagnostics answer");
  }
  inet_diag_msg found{};
  std::memcpy(&found, body, sizeof found);
  if (found.id.idiag_sport != message.request.id.idiag_sport ||
      found.id.idiag_dport != message.request.id.idiag_dport) {
    return failure("a socket diagnostics answer for another socket");
  }
  // A socket no process holds (closed, lingering in its final states) reports no inode, and its
  // user reads as root: it has no owner.
  if (found.idiag_inode == 0) return peerGone();
  return found.idiag_uid;
}

PeerGate::PeerGate(uid_t user, std::chrono::steady_clock::duration reportInterval)
    : user_(user), reportInterval_(reportInterval) {}

PeerGate::Verdict PeerGate::check(int fd) {
  const Expected<uid_t, NoPeerOwner> owner = lookup_.ownerOf(fd);
  if (owner && owner.value() == user_) return Verdict{true, std::nullopt};
  if (!owner && owner.error().peerGone) return Verdict{false, std::nullopt};
  ++unreported_;
  const auto now = std::chrono::steady_clock::now();
  if (lastReport_ && now - *lastReport_ < reportInterval_) return Verdict{false, std::nullopt};
  std::string report =
      owner ? "refused a connection from another local user: its socket belongs to uid " +
                  std::to_string(owner.value()) + ", not to this process's user (uid " +
                  std::to_string(user_) + ")"
            : "refused a local connection whose owner cannot be found: " + owner.error().reason;
  if (unreported_ > 1) {
    report += " (" + std::to_string(unreported_ - 1) + " more refused since the last report)";
  }
  lastReport_ = now;
  unreported_ = 0;
  return Verdict{false, std::move(report)};
}

}  // namespace lumra::support

#pragma once
// The "known-host" resource: POST accepts an SSH server's host key, in memory and in
// known_hosts.json, so that the next connection through that server passes the host-key check.
// Only a key that a recent refused connection attempt presented for that server is accepted.
// Threads: handlers run on the server's request threads.
#include <string_view>

#include "Http/ApiRouting.hpp"
#include "SSH/SshTypes.hpp"
#include "Support/Json/JsonDecode.hpp"

namespace lumra::client {

struct NewKnownHost {
  ssh::HostPort server;
  ssh::HostSignature signature;
  friend bool operator==(const NewKnownHost&, const NewKnownHost&) = default;
};
inline constexpr std::string_view kNewKnownHostTypeName =
    "Lumra.Client.Resource.KnownHosts.NewKnownHost";
inline constexpr std::string_view kKeyNotPresentedText =
    "This host key was not presented by a recent connection attempt to this SSH server. "
    "Connect again and accept the key that is shown.";

// What a known host's port is, in the failure of one outside it.
inline constexpr std::string_view kPortRangeName = "a port, 1 to 65535";

// Reads "server" then "signature", each failure at the path of the member it is in
// ("$.server.port"); a port outside 1 to 65535 (no SSH server's, so none a connection attempt can
// have presented) fails too. Throws support::JsonDecodeError.
NewKnownHost newKnownHostFromJson(const support::JsonIn& in);

// Adds POST "known-host": 204 with an empty body once the key is stored; 400 for a body that
// does not decode; 403 for a key no recent attempt presented. A file that cannot be written
// leaves the request as a failure (500).
void addKnownHostRoutes(http::RouteTable& table);

}  // namespace lumra::client

/*
 * Accepts an SSH host key by POST and stores it once the store confirms that the key was presented
 * for that server. The body is decoded first, so a malformed one is answered before the store is
 * asked. The same decoded server and signature go to both the check and the add.
 */
#include "Client/Routes/KnownHostRoutes.hpp"

#include "Client/Client.hpp"

namespace lumra::client {

NewKnownHost newKnownHostFromJson(const support::JsonIn& in) {
  constexpr std::int64_t kMaxPort = 65535;
  const support::JsonFields fields =
      support::JsonFields::record(in, "NewKnownHost", kNewKnownHostTypeName);
  const support::JsonIn serverIn = fields.required("server");
  ssh::HostPort server = ssh::hostPortFromJson(serverIn);
  // Both ends are allowed: 1 and 65535 pass, 0 and 65536 fail. As this runs before the signature
  // is read, a bad port is the failure reported when both are wrong.
  if (server.port.unPort < 1 || server.port.unPort > kMaxPort) {
    // Read as a number above, so the member is there.
    const support::JsonIn port =
        serverIn.member("port", *serverIn.value().asObject()->find("port"));
    port.fail(support::integerRangeText(*port.value().asNumber(), kPortRangeName));
  }
  ssh::HostSignature signature = ssh::hostSignatureFromJson(fields.required("signature"));
  return NewKnownHost{std::move(server), std::move(signature)};
}

void addKnownHostRoutes(http::RouteTable& table) {
  table.add("known-host",
            http::route(
                http::Method::Post, http::segment("known-host"),
                http::Handler([](http::RequestContext& context) -> http::Response {
                  auto body = http::jsonBody(context.request, newKnownHostFromJson);
                  if (body.isEarly()) return body.takeEarly();
                  const NewKnownHost& request = body.get();
                  KnownHostsStore* store = context.client.knownHosts();
                  // A client without a store gets the same 403 as a key not presented; the null
                  // test has to come first, as the second operand dereferences store.
                  if (store == nullptr || !store->wasPresented(request.server, request.signature)) {
                    return http::errorResponse(http::kStatusForbidden, kKeyNotPresentedText);
                  }
                  store->khAdd(request.server, request.signature);
                  return http::BufferedResponse{http::kStatusNoContent, {}, ""};
                })));
}

}  // namespace lumra::client

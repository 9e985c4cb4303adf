#include "Client/Routes/KnownHostRoutes.hpp"

#include "Client/Client.hpp"

namespace lumra::client {

NewKnownHost newKnownHostFromJson(const support::JsonIn& in) {
  const support::JsonFields fields =
      support::JsonFields::record(in, "NewKnownHost", kNewKnownHostTypeName).withoutPathSteps();
  ssh::HostPort server = ssh::hostPortFromJson(fields.required("server"));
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
                  if (store == nullptr || !store->wasPresented(request.server, request.signature)) {
                    return http::errorResponse(http::kStatusForbidden, kKeyNotPresentedText);
                  }
                  store->khAdd(request.server, request.signature);
                  return http::BufferedResponse{http::kStatusNoContent, {}, ""};
                })));
}

}  // namespace lumra::client

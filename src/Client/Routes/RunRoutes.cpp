#include "Client/Routes/RunRoutes.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "Client/Client.hpp"
#include "Client/Routes/BidRoute.hpp"
#include "Client/RunFlow.hpp"
#include "Entity/Model/EntityJson.hpp"
#include "Run/CreateRun.hpp"

namespace lumra::client {

namespace {

// About this much of a run's answer goes out per chunk.
constexpr std::size_t kAnswerChunkBytes = 64u * 1024;

// A run's JSON answer (recordToEncoding of the run), written from the run a chunk at a time:
// answering a run of a 100 MB statement holds about kAnswerChunkBytes of the answer at once,
// never a tree or a whole text of it. Holds the run's statements, which share their texts with
// the run state.
class RunAnswerSource final : public http::ChunkSource {
 public:
  explicit RunAnswerSource(entity::Run run)
      : statements_(std::exchange(run.statements, {})), writer_(statements_) {
    // The members around the statements, as the record's writer writes them.
    std::string members = entity::recordToEncoding(run);
    constexpr std::string_view kEmptyStatements = R"("statements":[])";
    const std::size_t at = members.find(kEmptyStatements) + kEmptyStatements.size();
    tail_ = members.substr(at);
    members.resize(at - 2);
    head_ = std::move(members);
  }
  RunAnswerSource(const RunAnswerSource&) = delete;
  RunAnswerSource& operator=(const RunAnswerSource&) = delete;

  std::optional<http::StreamElement> next() override {
    if (done_) return std::nullopt;
    std::string out = std::exchange(head_, std::string());
    if (!writer_.writeSome(out, kAnswerChunkBytes)) {
      out += tail_;
      done_ = true;
    }
    return http::StreamElement(http::StreamChunk{std::move(out)});
  }

 private:
  const entity::Statements statements_;
  entity::StatementArrayWriter writer_;  // borrows statements_
  std::string head_;                     // up to the statements' array; sent first
  std::string tail_;                     // after it
  bool done_ = false;
};

http::Response runAnswer(entity::Run run) {
  return http::streamResponse(
      http::kStatusOk, {},
      http::StreamingResponse{http::jsonHeaders(),
                              std::make_unique<RunAnswerSource>(std::move(run))});
}

http::Response postRun(http::RequestContext& context) {
  http::HandlerStep<NewRun> body = http::jsonBody(context.request, newRunFromJson);
  if (body.isEarly()) return body.takeEarly();
  Client& client = context.client;
  const ClientConnectionSlot::Value current = client.connectionSlot().peek();
  if (!current) return http::badRequestResponse(kMustBeConnectedToRunText);
  NewRun request = std::move(body.get());
  run::RunState initial = run::createRun(
      client.logger(), current->ccConnectionInfo.ciType,
      entity::UserId{std::move(request.nrUserId)}, entity::QueryId{std::move(request.nrQueryId)},
      std::move(request.nrQ), run::splitStartOf(current->ccConnection.cRaw));
  return runAnswer(startRun(client, std::move(initial), current->target()));
}

http::Response getRun(http::RequestContext& context, const entity::Bid& id) {
  const std::shared_ptr<const run::RunState> state = context.client.runs().readRun(id.text());
  if (!state) return http::notFoundResponse();
  return runAnswer(state->rsRun);
}

http::Response deleteRun(http::RequestContext& context, const entity::Bid& id) {
  context.client.runs().forget(id.text());
  return http::noContentResponse({});
}

http::Response postCancel(http::RequestContext& context, const entity::Bid& id) {
  cancelRun(context.client, id.text());
  return http::noContentResponse({});
}

}  // namespace

NewRun newRunFromJson(const support::JsonIn& in) {
  const support::JsonFields fields = support::JsonFields::record(in, "NewRun", kNewRunTypeName);
  std::string q = fields.required("q").text();
  entity::Bid queryId = entity::bidFromJSON(fields.required("queryId"));
  entity::Bid userId = entity::bidFromJSON(fields.required("userId"));
  return NewRun{std::move(q), std::move(queryId), std::move(userId)};
}

void addRunRoutes(http::RouteTable& table) {
  table.add("run", http::route(http::Method::Post, http::segment("run"), http::Handler(postRun),
                               http::kScriptBodyLimit));
  table.add(
      "run",
      http::route(http::Method::Post,
                  http::patterns({http::segment("run"), bidSegment(), http::segment("cancel")}),
                  withCapturedBid(postCancel)));
  table.add("run",
            http::route(http::Method::Get, http::patterns({http::segment("run"), bidSegment()}),
                        withCapturedBid(getRun)));
  table.add("run",
            http::route(http::Method::Delete, http::patterns({http::segment("run"), bidSegment()}),
                        withCapturedBid(deleteRun)));
}

}  // namespace lumra::client

#include "Sql/Postgres/PgStatementRoad.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Entity/Types/Bid.hpp"
#include "Entity/Types/ValueTooLarge.hpp"
#include "Sql/Postgres/PgDecode.hpp"
#include "Sql/Postgres/PgPipeline.hpp"
#include "Sql/Postgres/PgSimpleQuery.hpp"
#include "Support/Utf8.hpp"

namespace lumra::sql {
namespace {

using ExecResult = PgConnection::ExecResult;

constexpr std::string_view kSavepointPrefix = "lumra_savepoint_";
// The SQLSTATE of a text the server could not read: a syntax error, or several statements where
// the extended protocol takes one.
constexpr std::string_view kSyntaxErrorState = "42601";
constexpr std::array<ExecStatusType, 1> kCommandOk{PGRES_COMMAND_OK};
// The last results of a statement that did not fail: the end of its rows, its command's outcome,
// or nothing at all (a text of comments).
constexpr std::array<ExecStatusType, 3> kStatementEnds{PGRES_TUPLES_OK, PGRES_COMMAND_OK,
                                                       PGRES_EMPTY_QUERY};
// The names of the statements in failure texts ("unexpected result status in query: CopyOut").
constexpr std::string_view kStatementLabel = "query";
constexpr std::string_view kSavepointLabel = "savepoint";
constexpr std::string_view kReleaseLabel = "releaseSavepoint";
constexpr std::string_view kRollBackLabel = "rollbackToSavepoint";
constexpr std::string_view kFailTransactionLabel = "failUsersTransaction";
// The command tag of a transaction's end that rolled it back.
constexpr std::string_view kRollbackTag = "ROLLBACK";
// How much of a value that cannot be read its fact keeps.
constexpr std::size_t kUnreadTextBytes = 60;

// Where the statement's results come from: the statement alone, or the savepoint's pipeline.
using Sender = std::variant<std::unique_ptr<PgSimpleQuery>, std::unique_ptr<PgPipeline>>;

bool rowsOver(const Sender& sender) {
  return std::visit([](const auto& s) { return s->rowsOver(); }, sender);
}
std::optional<ExecResult> nextRow(Sender& sender, PgWait wait) {
  return std::visit([wait](auto& s) { return s->nextRow(wait); }, sender);
}
void readRowsFrom(Sender& sender, const std::function<bool(ExecResult&&)>& take) {
  std::visit([&take](auto& s) { s->readRows(take); }, sender);
}
PgStreamRest finishSender(Sender& sender) {
  return std::visit([](auto& s) { return s->finish(); }, sender);
}

struct RoadState {
  std::shared_ptr<PgConnection> conn;
  std::shared_ptr<PgStatementFlags> flags;
  std::shared_ptr<StatementEnd> end;
  PgStatementPlan plan;
  // What its results are read by; null only for a statement the cancel kept from being sent.
  std::unique_ptr<PgStatementReading> reading;
  std::string sent;       // the text in the session's client encoding, where that is not UTF-8
  std::string savepoint;  // in a savepoint
  Sender sender;
  std::vector<PgColumn> columns;
  bool described = false;
  std::optional<Outcome<RowBatch>> first;  // the first batch until the first pull takes it
  bool ended = false;
  bool lastCame = false;   // the statement's last result came, and it was no failure
  std::string commandTag;  // of that result
  bool copiedOut = false;  // that result was a COPY to the client, whose rows were dropped
  // A result of the statement began a COPY through the client.
  ClientCopy copy = ClientCopy::None;
  // The server answered the statement with an error of its own.
  bool serverFailedIt = false;
  std::function<void()> unregister;  // takes the road's registration out of the caller's scope
};

// What one read of rows found: up to a batch of rows, or a failure instead.
struct Read {
  RowBatch rows;
  std::optional<Failure> failure;
  bool decodeFailed = false;  // the failure is a value this driver could not decode
};

void noteLast(RoadState& state, const ExecResult& last) {
  if (!last.result) return;
  const ExecStatusType status = PQresultStatus(last.result.get());
  state.lastCame =
      std::find(kStatementEnds.begin(), kStatementEnds.end(), status) != kStatementEnds.end();
  state.commandTag = PQcmdStatus(last.result.get());
  state.copiedOut = status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH;
  if (state.copiedOut) state.copy = ClientCopy::ToClient;
  if (status == PGRES_COPY_IN) state.copy = ClientCopy::FromClient;
}

// Undoes what followed the savepoint and lets it go; whether both went through.
bool rollBackToSavepoint(PgConnection& conn, const std::string& savepoint) {
  const std::string rollBack = "rollback to savepoint " + savepoint;
  const std::string release = "release savepoint " + savepoint;
  const std::array<PgCheckedStatement, 2> steps{
      {{kRollBackLabel, kCommandOk, &rollBack}, {kReleaseLabel, kCommandOk, &release}}};
  const auto outcomes = pipelineChecked(conn, steps, PgPipelineSync::AtEnd);
  return outcomes[0].first.isResult() && outcomes[1].first.isResult();
}

bool isCommandOk(const ExecResult& outcome) {
  return outcome.result && PQresultStatus(outcome.result.get()) == PGRES_COMMAND_OK;
}

// The encoding of the statement's texts; null for UTF-8.
PgClientEncoding* encodingOf(const RoadState& state) {
  return state.reading ? state.reading->encoding() : nullptr;
}

// A notice as it is shown: in UTF-8, and a long one cut between characters, with "…".
std::string shownNotice(RoadState& state, std::string_view kept) {
  std::string words = state.reading ? state.reading->wordsOf(kept) : support::lossyUtf8(kept);
  if (words.size() <= kPgNoticeBytes) return words;
  std::string cut(support::utf8Prefix(words, kPgNoticeBytes));
  cut += "\u2026";
  return cut;
}

// The statement is over on the server: it is marked ended, and the facts only the connection
// knows are added to its end.
void closeStatement(RoadState& state) {
  endStatement(*state.flags);
  StatementEnd& end = *state.end;
  end.transaction = transactionStateOf(state.conn->transactionStatus());
  PgNotices notices = state.conn->takeNotices();
  end.notices.clear();
  for (const std::string& notice : notices.kept) end.notices.push_back(shownNotice(state, notice));
  end.noticesLeftOut = notices.leftOut;
  end.copy = state.copy;
  if (state.unregister) std::exchange(state.unregister, nullptr)();
}

// Ends the statement, once: stops the server when its results are not over (what libpq has taken
// in is dropped; when the end is not among it, the server is asked once to cancel the statement,
// and what it sent before it stopped is read and dropped), reads the rest, undoes a statement
// stopped in its savepoint, and completes its end. The failure that came after the statement's
// own end (a pipeline's sync, a later statement of its text, its release), if any.
std::optional<Failure> endRoad(RoadState& state) {
  if (std::exchange(state.ended, true)) return std::nullopt;
  const bool cutShort = !rowsOver(state.sender);
  bool stopped = false;
  while (!rowsOver(state.sender)) {
    // Each poll takes the connection anew, so that a close or a cut from another thread ends it.
    const bool wait = stopped || state.plan.stop == PgStop::Drain;
    if (std::optional<ExecResult> next = nextRow(state.sender, wait ? PgWait::Yes : PgWait::No)) {
      if (rowsOver(state.sender)) noteLast(state, *next);
      continue;
    }
    stopStatement(*state.flags, *state.conn);
    stopped = true;
  }
  PgStreamRest rest = finishSender(state.sender);
  StatementEnd& end = *state.end;
  std::optional<Failure> failure;
  if (rest.failure) {
    failure = checkedResult(kStatementLabel, {}, {std::move(rest.failure), {}}, encodingOf(state))
                  .first.failure();
  }
  // A COPY to the client whose rows were dropped ran to its end unless the server failed it after.
  bool ranToEnd = (state.lastCame || state.copy == ClientCopy::ToClient) && !failure;
  if (state.plan.form == PgRoadForm::InSavepoint) {
    ExecResult release = rest.trailing.empty() ? ExecResult{} : std::move(rest.trailing.front());
    const bool released = isCommandOk(release);
    if (!released && ranToEnd) {
      failure = checkedResult(kReleaseLabel, kCommandOk, std::move(release), encodingOf(state))
                    .first.failure();
    }
    ranToEnd = ranToEnd && released;
    // A read the driver stopped is undone to its savepoint, so the user's transaction goes on as
    // it was; the user's own cancel and a failure of the statement's own leave it failed, as
    // psql leaves it.
    if (!released && cutShort && !state.flags->canceled) {
      end.undone = rollBackToSavepoint(*state.conn, state.savepoint);
    }
  } else if (!ranToEnd && state.plan.before == TransactionState::Idle) {
    end.undone = true;  // with the transaction the server ran it in
  }
  // The session went while the server had the statement. Inside the user's transaction it goes
  // with the transaction, which no session ends any more; alone (or as the transaction's end) the
  // server may have finished it before it found its client gone, unless it said it failed it.
  if (!ranToEnd && state.conn->status() == CONNECTION_BAD) {
    if (state.plan.before != TransactionState::Idle && !state.plan.asksToCommit) {
      end.undone = true;
    } else {
      end.undone = state.serverFailedIt;
      end.outcomeUnknown = !state.serverFailedIt;
    }
  }
  end.ranToEnd = ranToEnd;
  // A value that did not read in a setting the statement then changed (the server reports the
  // change once the statement is over) failed by that change.
  if (end.unreadValue && end.unreadValue->why != UnreadValue::Why::SettingChanged) {
    if (std::optional<SessionSetting> changed =
            state.reading->changedSetting(reportedSettings(*state.conn))) {
      end.unreadValue = UnreadValue{UnreadValue::Why::SettingChanged, {}, {}, std::move(changed)};
    }
  }
  end.commitRolledBack = ranToEnd && state.plan.asksToCommit && state.commandTag == kRollbackTag;
  closeStatement(state);
  return failure;
}

// The fact of a value that could not be read, with the summary its stream fails with.
Failure unreadFailure(RoadState& state, UnreadValue fact) {
  std::string summary = "A value could not be read";
  if (!fact.column.empty()) summary += " (column \"" + fact.column + "\")";
  if (fact.setting) summary += " under " + fact.setting->name + " " + fact.setting->value;
  state.end->unreadValue = std::move(fact);
  return Failure{std::move(summary)};
}

Failure cellFailure(RoadState& state, const PgCellFailure& cell) {
  const PgColumn& column = state.columns[cell.column];
  if (!cell.why) {
    return Failure{entity::valueTooLargeText(column.name, cell.text.size(), std::nullopt)};
  }
  UnreadValue fact;
  fact.column = column.name;
  fact.text = std::string(support::utf8Prefix(
      state.reading->wordsOf(cell.text.substr(0, kUnreadTextBytes)), kUnreadTextBytes));
  const PgReportedSettings& settings = state.reading->reported();
  switch (*cell.why) {
    case PgUnreadable::NotInEncoding:
      fact.why = UnreadValue::Why::NotInEncoding;
      fact.setting = SessionSetting{"client_encoding", settings.clientEncoding.value_or("")};
      break;
    case PgUnreadable::UnknownZone:
      fact.why = UnreadValue::Why::UnknownZone;
      fact.setting = SessionSetting{"TimeZone", settings.timeZone.value_or("")};
      break;
    case PgUnreadable::UnknownForm:
      fact.why = UnreadValue::Why::UnknownForm;
      break;
  }
  return unreadFailure(state, std::move(fact));
}

// Decodes the rows of a row-bearing result into read; false when one did not decode.
bool decodeInto(RoadState& state, const PGresult* result, Read& read) {
  PgCellReading& cells = state.reading->cells();
  if (!state.described) {
    state.columns = describePgColumns(result, cells);
    state.described = true;
  }
  if (std::optional<PgCellFailure> failed =
          appendPgRows(result, state.columns, cells, 0, PQntuples(result), read.rows)) {
    read.failure = cellFailure(state, *failed);
    read.decodeFailed = true;
  }
  return !read.decodeFailed;
}

// A setting the statement changed while its rows came, which what was read of them depended on,
// as the stream's failure (the rows of the batch are not given).
void checkSettingsKept(RoadState& state, Read& read) {
  if (read.failure) return;
  std::optional<SessionSetting> changed =
      state.reading->changedSetting(reportedSettings(*state.conn));
  if (!changed) return;
  UnreadValue fact;
  fact.why = UnreadValue::Why::SettingChanged;
  fact.setting = std::move(changed);
  read.failure = unreadFailure(state, std::move(fact));
  read.decodeFailed = true;
  read.rows.clear();
}

// Reads rows until a batch is full or the statement's results are over, and ends the statement
// when they are (a failure after its end taking the rows' place).
Read readRows(RoadState& state) {
  Read read;
  read.rows.reserve(kPgBatchRows);
  readRowsFrom(state.sender, [&](ExecResult&& next) {
    if (next.result && PQresultStatus(next.result.get()) == PGRES_SINGLE_TUPLE) {
      return decodeInto(state, next.result.get(), read) && read.rows.size() < kPgBatchRows;
    }
    noteLast(state, next);
    auto [checked, sqlState] =
        checkedResult(kStatementLabel, kStatementEnds, std::move(next), encodingOf(state));
    if (checked.isFailure()) {
      read.failure = std::move(checked).failure();
      // libpq's own failures (a connection that broke) carry no SQLSTATE.
      state.serverFailedIt = state.serverFailedIt || !sqlState.empty();
      return false;
    }
    // The end of the rows, which also holds them all should libpq have refused single rows.
    decodeInto(state, checked.result().get(), read);
    return false;
  });
  if (!read.failure && rowsOver(state.sender)) {
    if (std::optional<Failure> after = endRoad(state)) read.failure = std::move(after);
  }
  // Checked once the batch is in: a server that reports a change at once reports it among the
  // rows, and one that reports it at the statement's end before the end is read.
  checkSettingsKept(state, read);
  return read;
}

std::unique_ptr<RowStream> readStream(std::shared_ptr<RoadState> state) {
  return makeStream<Row>(
      [state]() -> Outcome<std::optional<RowBatch>> {
        if (std::optional<Outcome<RowBatch>> first = std::exchange(state->first, std::nullopt)) {
          if (first->isFailure()) return std::move(*first).failure();
          return std::optional<RowBatch>{std::move(*first).result()};
        }
        if (state->ended || state->flags->canceled) return std::optional<RowBatch>{};
        Read read = readRows(*state);
        if (read.failure) return std::move(*read.failure);
        if (read.rows.empty()) return std::optional<RowBatch>{};
        return std::optional<RowBatch>{std::move(read.rows)};
      },
      // Also after a failed pull, so that the server never runs on for a stream nobody reads.
      [state]() -> Outcome<Unit> {
        endRoad(*state);
        return Unit{};
      });
}

// A statement a cancel kept from being sent: no columns, no rows.
QueryResult notSentResult() {
  return QueryResult{{}, makeStream<Row>([]() -> Outcome<std::optional<RowBatch>> {
                       return std::optional<RowBatch>{};
                     })};
}

// What the server made of a text it refused before anything of it ran.
struct Refusal {
  Failure failure;
  std::string sqlState;
};

// Sends the statement as the plan's form says. In its savepoint the text is parsed in a step of its
// own before it runs, so that a refusal there is known to have come before anything of it ran:
// that refusal, if any, whose steps after it the server skipped. Throws PgError (LibpqError) when
// the savepoint could not be made, after ending the statement: nothing ran, so nothing is left to
// undo.
std::optional<Refusal> send(RoadState& state, const char* sql) {
  if (state.plan.form == PgRoadForm::Alone) {
    state.sender = std::make_unique<PgSimpleQuery>(*state.conn, sql);
    return std::nullopt;
  }
  state.savepoint = std::string(kSavepointPrefix) + entity::newRandomBid().text();
  const std::string makeSavepoint = "savepoint " + state.savepoint;
  const std::string release = "release savepoint " + state.savepoint;
  const std::array<PgPipelineStep, 4> steps{{{makeSavepoint.c_str(), PgSend::Whole},
                                             {sql, PgSend::Parse},
                                             {nullptr, PgSend::RunParsed},
                                             {release.c_str(), PgSend::Whole}}};
  auto pipeline = std::make_unique<PgPipeline>(*state.conn, steps, PgPipelineSync::AtEnd);
  Outcome<PgResultPtr> made =
      checkedResult(kSavepointLabel, kCommandOk, pipeline->nextOutcome()).first;
  state.sender = std::move(pipeline);
  if (made.isFailure()) {
    finishSender(state.sender);
    state.ended = true;
    closeStatement(state);
    throw PgError(PgError::Kind::LibpqError, std::move(made).failure().message);
  }
  auto [parsed, sqlState] = checkedResult(
      kStatementLabel, kCommandOk,
      std::get<std::unique_ptr<PgPipeline>>(state.sender)->nextOutcome(), encodingOf(state));
  if (parsed.isResult()) return std::nullopt;
  return Refusal{std::move(parsed).failure(), std::move(sqlState)};
}

// Why the statement cannot be sent as the session is, if it cannot: a setting its results cannot
// be read in when it may return rows, or its text's encoding; its end's setting says which. Else
// its text in the session's encoding is put in state.sent, where that is not the text itself.
std::optional<Unsent> sendable(RoadState& state, std::string_view sql) {
  const std::optional<SessionSetting> unreadable = state.reading->unreadableSetting();
  const bool ascii = std::all_of(sql.begin(), sql.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (unreadable &&
      (state.plan.mayReturnRows || (!ascii && unreadable->name == "client_encoding"))) {
    state.end->setting = unreadable;
    return Unsent::SettingUnreadable;
  }
  PgClientEncoding* encoding = state.reading->encoding();
  if (encoding == nullptr || ascii) return std::nullopt;
  std::optional<std::string> written = encoding->fromUtf8(sql);
  if (!written) {
    state.end->setting =
        SessionSetting{"client_encoding", state.reading->reported().clientEncoding.value_or("")};
    return Unsent::TextNotInEncoding;
  }
  state.sent = std::move(*written);
  return std::nullopt;
}

}  // namespace

PgRoadOpening openStatement(ResourceScope& scope, const std::shared_ptr<PgConnection>& conn,
                            PgSessionReader& reader, const char* sql, const PgStatementPlan& plan,
                            const std::shared_ptr<PgStatementFlags>& flags,
                            const std::shared_ptr<StatementEnd>& end) {
  auto state = std::make_shared<RoadState>();
  state->conn = conn;
  state->flags = flags;
  state->end = end;
  state->plan = plan;
  conn->openNotices();
  flags->inProgress = true;
  if (flags->canceled) {
    // The user sees that the canceled statement did not run, and the transaction fails with it.
    if (plan.before == TransactionState::Open) {
      (void)execChecked(kFailTransactionLabel, {}, *conn, "select 1/0");
    }
    state->ended = true;
    closeStatement(*state);
    end->unsent = Unsent::Canceled;
    return {notSentResult()};
  }
  state->reading = reader.readingOf(reportedSettings(*conn));
  if (std::optional<Unsent> unsent = sendable(*state, sql)) {
    state->ended = true;
    closeStatement(*state);
    end->unsent = *unsent;
    return {
        Failure{"Not sent: the session's " + end->setting->name + " is " + end->setting->value}};
  }
  if (!state->sent.empty()) sql = state->sent.c_str();
  const ReleaseHandle handle = scope.registerRelease([state] { endRoad(*state); });
  state->unregister = [&scope, handle] { scope.releaseEarly(handle); };
  PgRoadOpening opening{Failure{}};
  if (std::optional<Refusal> refused = send(*state, sql)) {
    // The run and the release were skipped: only the sync is left to read.
    finishSender(state->sender);
    if (refused->sqlState != kSyntaxErrorState || !rollBackToSavepoint(*conn, state->savepoint)) {
      // Refused as psql's statement would be, which leaves the user's transaction failed (or the
      // refusal could not be undone: the connection is gone, and the text goes nowhere else).
      state->ended = true;
      closeStatement(*state);
      opening.result = std::move(refused->failure);
      return opening;
    }
    // Nothing of the text ran, and the refusal is undone: the text goes alone, as psql sends it,
    // for the server to read it as psql's (a text of several statements, which only the simple
    // protocol takes, or the syntax error with psql's line and caret).
    state->plan.form = PgRoadForm::Alone;
    state->sender = std::make_unique<PgSimpleQuery>(*conn, sql);
    opening.sentAgainAlone = true;
  }
  Read first = readRows(*state);
  if (first.failure && !first.decodeFailed) {
    std::optional<Failure> after = endRoad(*state);
    // A COPY's rows can still fail on the server while they are dropped (a division by zero in
    // its query): that failure is what became of it.
    opening.result = after && state->copiedOut ? std::move(*after) : std::move(*first.failure);
    return opening;
  }
  if (first.failure) {
    state->first.emplace(std::move(*first.failure));
  } else {
    state->first.emplace(std::move(first.rows));
  }
  QueryHeader header = pgQueryHeader(state->columns);
  opening.result = QueryResult{std::move(header), readStream(state)};
  return opening;
}

}  // namespace lumra::sql

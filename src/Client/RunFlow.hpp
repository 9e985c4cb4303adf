#pragma once
// The life of a started run, which one owner holds from its POST to its last prune: the run
// enters the connection's line (ConnectionUsers) before its POST is answered, takes the
// connection lock in its turn, executes on the slot's connection (Run/ExecuteRun.hpp), reconnects
// when the executor finds that connection lost, hands the connection it ends with back to the
// slot, frees the lock and prunes the result cache, sparing the datasets of every run the client
// holds and of every run whose flow has not ended (this one among them).
//
// Its turn: a run posted while the lock is free and no run waits takes the lock in its POST, and
// its first statement answers executing; any other reads "waiting", with no stage time, until its
// statement goes to the database, and takes the lock once no close or replacement of the
// connection is pending and every run posted before it has taken it or left. A close or a
// replacement of the connection cancels it (ConnectionUsers::takeOver), and so does the client's
// shutdown.
// Its connection: a run is tied to the connection it was written for (its target: the stored
// connection and settings, whichever opening of them). When the slot holds another by the time
// the lock is had, every statement ends with run::kConnectionChangedText, and when the slot is
// empty because the open of the target failed (or was given up), with
// run::kConnectionNotOpenedText; nothing is sent either way. A slot empty otherwise is left to
// the executor, which ends the statements as after a lost connection. A reconnect opens a new
// connection from the slot's settings and the accepted host keys (a tunnelled connection gets a
// new tunnel), never while a close or replacement is pending.
// What the executor is handed from here, once, at the start: the connection, the reconnect, and
// the services (the cache, the statistics, the cancel limit, the folders the back end holds).
// Its failures: an exception of the flow is logged as an ERROR "error" event whose payload is
// cleared of the connection's secrets; a flow that cannot be started ends the run unsent.
// Threads: startRun and cancelRun run on request threads and never wait for the connection lock;
// the flow runs on a thread of the client's run flows (Client::runFlows), which its stop cancels.
#include <string>
#include <string_view>

#include "Client/ClientConnection.hpp"
#include "Entity/Model/EntityRecords.hpp"
#include "Run/DatasetTexts.hpp"
#include "Run/RunState.hpp"
#include "Sql/Core/ConnectionInfo.hpp"

namespace lumra::client {

class Client;

inline constexpr std::string_view kRunFlowFailureText = "Unexpected exception in run flow";

// Registers the created run initial in the client's runs and starts its life, for the connection
// target; returns the run's record as its POST answers it. Throws std::system_error when no
// thread can be started: the run is then registered and has ended with run::kFlowNotStartedText.
entity::Run startRun(Client& client, run::RunState initial, ConnectionTarget target);

// Cancels the run the client holds as id, if any: a run none of whose statements has started
// ends cancelled at once (it may be waiting for its turn behind a long statement), and the run's
// signal stops the one under way.
void cancelRun(Client& client, const std::string& id);

// text with every secret of info (passwords, the BigQuery key) and every SQL password literal
// replaced by ***.
std::string withoutSecrets(std::string text, const sql::ConnectionInfo& info);

}  // namespace lumra::client

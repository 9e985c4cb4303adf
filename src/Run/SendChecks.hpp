#pragma once
// The checks a statement of a run passes before it is sent, and its sending: the waiting stage
// of the executor (ExecuteRun.hpp). The executor's own; no other component includes it.
//
// kSendChecks (SendChecks.cpp) holds them in the order they are made; the first that decides the
// statement's next state ends the sequence, and a statement that passes them all is sent:
//  1. The run is cancelled. First, because a cancel decides every statement whose turn comes
//     after it: the statement ends cancelled whatever else holds, without a result. A plain
//     statement on a healthy connection goes to its driver with its cancel, which sends nothing of
//     it and leaves the transaction as the database leaves it after a cancel of the statement;
//     but not once the driver of the statement before has said the transaction is over or failed,
//     which a cancel leaves as it is.
//  2. The connection is lost (kLostNotSentText), or its path (an SSH tunnel) is known to have
//     ended, which the first statement to find it so says, with the reconnect's outcome, having
//     replaced the connection as a failure would. Before the rest, which read the session.
//  3. A client command the back end refuses (a delimiter command, "source", "system"): an error,
//     unsent. Neither it nor the next has anything for the server, so no session check applies.
//  4. A statement with nothing to run: it ends as one that ran and returned nothing.
//  5. The session no longer reads the script as its split assumed (SplitGuard.hpp): the text
//     itself would be cut wrongly, whatever session it went to.
//  6. A statement of this run replaced the session (kNotRunAfterSessionMoveText): what comes
//     after would run on a session the user did not set up.
//  7. A session a run before replaced is noted on the first statement that reaches it here
//     (kNewSessionNoticeText); this never ends the statement.
//  8. A folder the back end holds has moved (kNotSentText). Last, as near the sending as can be:
//     one sent once a folder has moved would run on the database and then fail to keep its
//     outcome.
// A statement that ends here has nothing in the cache to discard: its result's folder is made with
// its first rows, after it is sent.
// Threads: on the executor's thread.
#include "Run/StatementStates.hpp"

namespace lumra::run::execution {

// The waiting stage: the statement's next state as the first of kSendChecks to decide it gives,
// or, once it has passed them all, its query started on the connection with the cancel watcher
// armed over it. Throws what the driver's start and the cache throw.
WaitingNext runWaiting(SWaiting, StmtEnv& env);

}  // namespace lumra::run::execution

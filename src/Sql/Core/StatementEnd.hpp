#pragma once
// What the database did with one statement, as its driver saw it: whether the statement ran to its
// end, what of it was undone, the state of the user's transaction afterwards and what the server
// said beside the result. A driver reports these facts and words none of them; the run executor
// alone turns them into the statement's state, message and notices.
// Threads: a plain value.
#include <cstddef>
#include <string>
#include <vector>

namespace lumra::sql {

// The user's transaction on the session, as the server last reported it.
enum class TransactionState {
  Idle,     // none is open
  Open,     // one is open and healthy: later statements run in it
  Failed,   // one is open and failed: the server refuses all but its end, which rolls it back
  Unknown,  // the session was lost, or the driver cannot tell
};

struct StatementEnd {
  // The server ran the statement to its end (it sent its last row and the statement's end), and
  // nothing of it was undone since: what it did stands, inside the user's transaction when it ran
  // in one.
  bool ranToEnd = false;
  // The statement was stopped before its end (its reader stopped early, or a cancel landed) and
  // what it did was rolled back: with the transaction the server ran it in, or to the driver's own
  // savepoint inside the user's transaction, which then goes on.
  bool undone = false;
  // The user's transaction once the statement was over.
  TransactionState transaction = TransactionState::Unknown;
  // The statement asked to commit the user's transaction, and the server rolled it back instead
  // (the transaction had failed): nothing of it was kept.
  bool commitRolledBack = false;
  // What the server said beside the result (notices and warnings), in order, each as the database's
  // own client prints it; the driver keeps a bounded number of them.
  std::vector<std::string> notices;
  std::size_t noticesLeftOut = 0;  // those beyond the bound, not kept
  friend bool operator==(const StatementEnd&, const StatementEnd&) = default;
};

}  // namespace lumra::sql

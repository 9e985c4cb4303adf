#pragma once
// A text that the server would run as several statements (a client sends a DELIMITER section of
// several whole), run one statement at a time as the server runs such a text: in order, and none
// after the first that fails. The text's result is the first of its statements that gives a result
// set; the statements before it ran for what they do, and those after it run once its rows have
// ended or its stream has been closed, their result sets counted among those left out and the
// first failure among them the text's failure after its rows. A cancel leaves the rest unrun. The
// text's end says how many of its statements ran to their end (StatementEnd::pieces).
// Threads: as the streams of the statements it starts, on the thread that pulls the rows.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "Sql/Core/RowStream.hpp"

namespace lumra::sql {

// One statement started: its result, and what the database did with it (whether it ran to its
// end, its further result sets, its failure after its rows), complete once its rows have ended or
// its stream has been closed.
struct StartedStatement {
  QueryResult result;
  std::function<StatementEnd()> end = [] { return StatementEnd{}; };
};

using StartStatement = std::function<Outcome<StartedStatement>(const std::string& sql)>;

// The text's start: its result, or the failure of the statement that failed, and how many of its
// statements ran to their end before that one.
struct PiecesStarted {
  Outcome<StartedStatement> started;
  std::size_t ranToEndBefore = 0;
};

// Runs pieces through start as above; cancelled tells whether the text's cancel has come. The
// result's stream holds copies of both. Requires: pieces is not empty.
PiecesStarted runStatementPieces(std::vector<std::string> pieces, const StartStatement& start,
                                 const std::function<bool()>& cancelled);

}  // namespace lumra::sql

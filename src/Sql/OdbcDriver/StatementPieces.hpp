#pragma once
// A text that the server would run as several statements (a client sends a DELIMITER section of
// several whole), run one statement at a time as the server runs such a text: in order, and none
// after the first that fails. The text's result is the first of its statements that gives a result
// set; the statements before it ran for what they do, and those after it run once its rows have
// ended or its stream has been closed, their result sets counted among those left out and the
// first failure among them the text's failure after its rows. A cancel leaves the rest unrun.
// Threads: as the streams of the statements it starts, on the thread that pulls the rows.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "Sql/Core/RowStream.hpp"

namespace lumra::sql {

// One statement started: its result, and the count of result sets after its first that it left
// out (complete once its rows have ended or its stream has been closed).
struct StartedStatement {
  QueryResult result;
  std::function<std::size_t()> leftOutSets = [] { return std::size_t{0}; };
};

using StartStatement = std::function<Outcome<StartedStatement>(const std::string& sql)>;

// Runs pieces through start as above; cancelled tells whether the text's cancel has come. The
// result's stream holds copies of both. Requires: pieces is not empty.
Outcome<StartedStatement> runStatementPieces(std::vector<std::string> pieces,
                                             const StartStatement& start,
                                             const std::function<bool()>& cancelled);

}  // namespace lumra::sql

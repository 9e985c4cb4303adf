#pragma once
// How the results of a libpq pipeline are read past one statement or up to a sync point, for the
// connection's own pipelines and those whose results are read across calls
// (PgStreamedPipeline.hpp).
// Threads: as libpq's: the caller alone is inside the PGconn.
#include <libpq-fe.h>

#include "Sql/Postgres/PgConnection.hpp"

namespace lumra::sql {

// One statement's results, up to the empty result that ends them: the last, an error kept over
// later ones; none with the connection's error when there was none.
PgConnection::ExecResult nextPipelineResult(PGconn* conn);

// Reads up to the pipeline's next sync point; false when the connection was lost first, or when
// libpq owes nothing more (an empty result twice in a row), which leaves no sync to wait for.
// An error the server reported there (a commit that the sync made and that failed) is put in
// failure, when given, unless one is there already.
bool awaitPipelineSync(PGconn* conn, PgResultPtr* failure = nullptr);

}  // namespace lumra::sql

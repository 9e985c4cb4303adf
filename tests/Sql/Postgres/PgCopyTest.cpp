// COPY to and from the client beside psql: the driver has no client output to write a COPY's rows
// to and no client input to read them from, so its end says which it would have needed (for the
// run to say what the user can do instead); the server ends the COPY as it would end it for psql
// (TO STDOUT runs to its end or its own failure; FROM STDIN fails, nothing copied), and the
// user's transaction is left as the server leaves it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Sql/Postgres/PgConnection.hpp"
#include "Sql/Postgres/PostgresDriver.hpp"
#include "Sql/Postgres/PsqlBeside.hpp"
#include "TestSupport/PostgresServer.hpp"
#include "TestSupport/Require.hpp"

namespace lumra::sql {
namespace {

struct CopyCase {
  std::vector<std::string> statements;  // {t} is the case's table
  // The driver's, in order: the server's words, or the end's word of a COPY through the client.
  std::vector<std::string> failures;
  bool psqlAlike = true;  // psql ends with the same table and prints the same errors
};

TEST(PgCopyTest, CopyToTheClientSaysWhatToDoInsteadAndLeavesTheTransactionAsTheServerDoes) {
  const auto server = testsupport::postgresServerFromEnv();
  if (!server) LUMRA_COMPONENT_ABSENT(std::string(testsupport::kNoPostgresServer));
  const std::string out = "COPY TO the client, run to its end";
  const std::string in = "COPY FROM the client";
  const std::string aborted =
      "ERROR:  current transaction is aborted, commands ignored until end of transaction block";
  const std::vector<CopyCase> cases{
      {{"copy (select 1) to stdout", "copy {t} to stdout with (format csv)"}, {out, out}},
      {{"begin", "insert into {t} values (1)", "copy (select v from {t}) to stdout",
        "insert into {t} values (2)", "commit"},
       {out}},
      // The server's own failure, before and after rows were sent, fails the transaction.
      {{"copy (select 1/0) to stdout"}, {"ERROR:  division by zero"}},
      {{"begin", "insert into {t} values (1)",
        "copy (select 1/(g - 3000) from generate_series(1, 5000) g) to stdout",
        "insert into {t} values (2)", "commit"},
       {"ERROR:  division by zero", aborted}},
      // Nothing to read from: the server is told so and fails the COPY, as it fails any statement.
      {{"copy {t} from stdin"}, {in}, false},
      {{"begin", "insert into {t} values (1)", "copy {t} from stdin", "insert into {t} values (2)",
        "commit"},
       {in, aborted},
       false},
  };
  RawConnection watcher =
      connectPostgres(logging::LogFn{}, testsupport::postgresConnectionInfo(*server));
  for (const CopyCase& c : cases) {
    std::string name;
    for (const std::string& statement : c.statements) name += statement + "; ";
    const std::string theirs = testsupport::uniquePostgresName("copy_psql_");
    const std::string ours = testsupport::uniquePostgresName("copy_ours_");
    for (const std::string& table : {theirs, ours}) {
      ASSERT_TRUE(
          collectQueryRows(watcher.rcQuery, "create table " + table + " (v int)").isResult());
    }
    RawConnection raw =
        connectPostgres(logging::LogFn{}, testsupport::postgresConnectionInfo(*server));
    std::vector<std::string> failures;
    for (const std::string& statement : c.statements) {
      QueryStart start = raw.rcQuery(withTable(statement, ours));
      Outcome<QueryRows> outcome = runScoped([&](ResourceScope& scope) -> Outcome<QueryRows> {
        Outcome<QueryResult> result = start.result(scope);
        if (result.isFailure()) return std::move(result).failure();
        return readQueryRows(std::move(result).result(), start.end);
      });
      const StatementEnd end = start.end();
      if (end.copy == ClientCopy::ToClient && end.ranToEnd) {
        failures.push_back(out);
      } else if (end.copy == ClientCopy::FromClient) {
        failures.push_back(in);
      } else if (outcome.isFailure()) {
        failures.push_back(trimmedEnd(outcome.failure().message));
      }
      if (end.copy != ClientCopy::None) {
        EXPECT_TRUE(outcome.isFailure()) << statement << " read as a result";
      }
    }
    EXPECT_EQ(failures, c.failures) << name;
    // The connection takes the next statement.
    EXPECT_TRUE(collectQueryRows(raw.rcQuery, "select 1").isResult()) << name;
    raw.rcClose();
    const std::vector<std::string> kept =
        psqlLines(*server, "select v from " + ours + " order by v");
    if (c.psqlAlike) {
      std::string script;
      for (const std::string& statement : c.statements) {
        script += withTable(statement, theirs) + ";\n";
      }
      const PsqlRun psql = runPsqlFile(*server, script);
      std::vector<std::string> serverFailures;
      for (const std::string& failure : failures) {
        if (failure != out) serverFailures.push_back(failure);
      }
      EXPECT_EQ(serverFailures, psqlErrors(psql.err)) << name;
      EXPECT_EQ(kept, psqlLines(*server, "select v from " + theirs + " order by v")) << name;
    } else {
      EXPECT_TRUE(kept.empty()) << name;
    }
    for (const std::string& table : {theirs, ours}) {
      (void)collectQueryRows(watcher.rcQuery, "drop table " + table);
    }
  }
  watcher.rcClose();
}

}  // namespace
}  // namespace lumra::sql

// The executor over the real MySQL driver and the MariaDB test server: what the database did with
// each statement (a DELIMITER section cancelled at each of its statements, an error the server
// signalled after a result set, an executable comment the server does not run, a write whose
// result was cut at the row cap, a cancel before a statement was sent) reads in its dataset as
// the server's own tables, and `mariadb --batch`, have it afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Run/DatasetTexts.hpp"
#include "Run/RealServerRun.hpp"
#include "TestSupport/Require.hpp"

namespace lumra::run {
namespace {

using namespace std::chrono_literals;
using entity::DatasetState;

class MySqlRunTest : public RealServerRunTest {
 protected:
  void SetUp() override {
    const std::optional<sql::ConnectionInfo> info = mariaDbInfoFromEnv();
    if (!info) LUMRA_COMPONENT_ABSENT(std::string(kNoMariaDbServer));
    open(*info, "create table T (v int) engine = InnoDB", "drop table if exists T");
  }

  // The values of the table, in order.
  std::vector<std::int64_t> values() {
    std::vector<std::int64_t> all;
    const sql::Outcome<sql::QueryRows> rows =
        sql::collectConnectionRows(admin_->cRaw, onTable("select v from T order by v"));
    EXPECT_FALSE(rows.isFailure());
    if (rows.isFailure()) return all;
    for (const sql::Row& row : rows.result().rows) {
      all.push_back(std::get<sql::IntValue>(row.at(0)).value);
    }
    return all;
  }

  // Waits (bounded) until the server runs a statement that begins so for the run's session.
  void waitForStatement(const std::string& begins) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (onAdmin("select count(*) from information_schema.processlist where info like '" +
                   begins + "%'") != 1) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "the server never ran " << begins;
      std::this_thread::sleep_for(10ms);
    }
  }
};

// With the cache's disk full, every statement the server ran says so, what stands of it (the
// driver cannot tell whether a transaction is open) and why its result is not there, and the
// table holds what it says: a plain write, one with a row, a transaction that commits and one
// that rolls back, and one with more rows than a batch (the driver has them all before the first:
// the statement ran to its end).
TEST_F(MySqlRunTest, OnAFullCacheDiskEachWriteSaysWhatStandsAsTheTableHoldsIt) {
  const std::string ran =
      std::string(kDiskFullText) +
      ". This statement ran to its end on the database, and what it did stands (committed, or in "
      "the transaction it ran in). " +
      kNotKept;
  const auto count = [](int v) { return "select count(*) from T where v = " + std::to_string(v); };
  expectWritesOnAFullDisk({
      {"insert into T values (1)", {ran}, count(1), 1},
      {"insert into T values (2) returning v", {ran}, count(2), 1},
      {"begin; insert into T values (3); commit", {ran, ran, ran}, count(3), 1},
      {"begin; insert into T values (4) returning v; rollback", {ran, ran, ran}, count(4), 0},
      {"insert into T select 5 from seq_1_to_5000 returning v", {ran}, count(5), 5000},
  });
}

// A DELIMITER section of two to four statements, cancelled while the server runs each of them in
// turn: the statements before it ran, those after it never did, and the dataset says how many ran
// to their end. A SELECT SLEEP that the cancel's KILL QUERY interrupts fails (as the server's
// client reads it), a DO SLEEP ends as if it had slept; a section none of whose statements ran to
// its end reads cancelled, and one whose last statement the cancel found ran to its end.
TEST_F(MySqlRunTest, ADelimiterSectionCancelledAtEachStatementSaysHowManyRan) {
  struct Sleep {
    std::string text;
    bool endsWhenKilled;
  };
  for (const Sleep& sleep : {Sleep{"select sleep(30) as s", false}, Sleep{"do sleep(30)", true}}) {
    for (std::size_t pieces = 2; pieces <= 4; ++pieces) {
      for (std::size_t at = 1; at <= pieces; ++at) {
        std::string section;
        std::vector<std::int64_t> written;  // by the statements before the one cancelled
        for (std::size_t piece = 1; piece <= pieces; ++piece) {
          if (!section.empty()) section += "; ";
          if (piece == at) {
            section += sleep.text;
          } else {
            section += "insert into T values (" + std::to_string(piece) + ")";
            if (piece < at) written.push_back(static_cast<std::int64_t>(piece));
          }
        }
        const std::string script = "delimiter //\n" + section + "//";
        SCOPED_TRACE(script);
        onAdmin("delete from T");
        const auto state = execute(script, {}, [&](RunCell& cell) {
          waitForStatement(sleep.text);
          cell.read()->rsCancel->signal();
        });
        ASSERT_EQ(state->rsRun.statements.size(), 1u);
        const entity::Dataset& d = dataset(*state, 0);
        EXPECT_EQ(values(), written);
        const std::size_t ran = at - (sleep.endsWhenKilled ? 0 : 1);
        if (ran == pieces) {
          EXPECT_EQ(d.state, DatasetState::DSSuccess) << d.message.value_or("");
          EXPECT_EQ(d.notices, std::vector<std::string>{std::string(kRanBeforeCancelText)});
        } else if (ran == 0) {
          EXPECT_EQ(d.state, DatasetState::DSCanceled) << d.message.value_or("");
          EXPECT_EQ(d.message, std::nullopt);
        } else {
          EXPECT_EQ(d.state, DatasetState::DSError);
          EXPECT_EQ(d.message, piecesCancelledText(ran, pieces));
        }
      }
    }
  }
}

// The section's first statement, a read whose rows are being stored when the cancel comes: the
// insert after it never runs, and the dataset says that the first of the two ran, where it read
// as run to its end. Its rows stand beside the error, cut, when the storing saw the cancel before
// its next fetch; the driver's cancel, given on the watcher's thread meanwhile, may fail that
// fetch first, and then none are kept: either way nothing reads as the whole result.
TEST_F(MySqlRunTest, ADelimiterSectionCancelledWhileItsRowsAreStoredSaysTheRestDidNotRun) {
  const auto state = execute(
      "delimiter //\nselect a.seq, b.seq from seq_1_to_2000 a, seq_1_to_1000 b; insert into T "
      "values (1)//",
      {}, [&](RunCell& cell) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (dataset(*cell.read(), 0).state != DatasetState::DSStreaming) {
          ASSERT_LT(std::chrono::steady_clock::now(), until) << "the rows were never stored";
          std::this_thread::sleep_for(1ms);
        }
        cell.read()->rsCancel->signal();
      });
  const entity::Dataset& d = dataset(*state, 0);
  EXPECT_EQ(values(), std::vector<std::int64_t>{});
  EXPECT_EQ(d.state, DatasetState::DSError);
  EXPECT_EQ(d.message, piecesCancelledText(1, 2));
  EXPECT_NE(d.isTruncated, false) << "the rows kept read as the whole result";
}

// A SIGNAL after a result set fails its statement as the server's client reads it (ERROR 1644,
// whatever the SQLSTATE, HY000 among them), the rows it sent kept beside the error; a warning's
// SQLSTATE fails nothing.
TEST_F(MySqlRunTest, ASignalAfterAResultSetFailsItsStatementAsTheClientReadsIt) {
  struct Case {
    std::string name;
    std::string body;  // of a procedure that selects first
    bool fails;
  };
  const Case cases[] = {
      {"45000", "select 1 as a; signal sqlstate '45000';", true},
      {"HY000", "select 1 as a; signal sqlstate 'HY000';", true},
      {"HY000 with a text", "select 1 as a; signal sqlstate 'HY000' set message_text = 'boom';",
       true},
      {"a named condition",
       "declare c condition for sqlstate '45001'; select 1 as a; select 2 as b; signal c;", true},
      {"a warning", "select 1 as a; signal sqlstate '01000';", false},
  };
  const std::regex clientError("ERROR ([0-9]+) \\(([0-9A-Z]+)\\)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    onAdmin("drop procedure if exists T_p");
    onAdmin("create procedure T_p() begin " + c.body + " end");
    for (const std::string& call :
         {onTable("call T_p()"), onTable("delimiter //\nbegin not atomic " + c.body + " end//")}) {
      SCOPED_TRACE(call);
      const auto state = execute(call);
      const entity::Dataset& d = dataset(*state, 0);
      const MariaDbBatch client =
          mariadbBatch(call.starts_with("delimiter") ? call + "\ndelimiter ;\n" : call + ";\n");
      std::smatch matched;
      const bool clientFailed = std::regex_search(client.err, matched, clientError);
      EXPECT_EQ(clientFailed, c.fails) << client.err;
      EXPECT_EQ(d.rowCount, 1) << "the rows sent before the SIGNAL stand";
      if (!c.fails) {
        EXPECT_EQ(d.state, DatasetState::DSSuccess) << d.message.value_or("");
        continue;
      }
      EXPECT_EQ(d.state, DatasetState::DSError);
      EXPECT_TRUE(d.message.value_or("").starts_with("ERROR " + matched[1].str() + ": "))
          << d.message.value_or("") << " beside the client's " << matched[0];
    }
  }
  onAdmin("drop procedure if exists T_p");
}

// An executable comment the server does not run (a version above its own, or one of MySQL 5.7's)
// is a plain comment: the statement gives no rows and costs no session, so what the session holds
// stays for the statements after it and the next run; one the server runs gives its rows.
TEST_F(MySqlRunTest, AnExecutableCommentTheServerDoesNotRunKeepsTheSession) {
  struct Case {
    std::string comment;
    std::int64_t rows;  // the rows the server returns for it
  };
  const Case cases[] = {
      {"/*!999999 VALUES (7) */", 0},  {"/*M!999999 VALUES (7) */", 0},
      {"/*!99999 VALUES (7) */", 0},   {"/*!50000 VALUES (7) */", 1},
      {"/*M!100000 VALUES (7) */", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    const auto state =
        execute("set @keep = 1; " + c.comment + "; select 1 from dual where @keep = 1");
    ASSERT_EQ(state->rsRun.statements.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(dataset(*state, i).state, DatasetState::DSSuccess)
          << i << ": " << dataset(*state, i).message.value_or("");
    }
    EXPECT_EQ(dataset(*state, 1).rowCount, c.rows);
    EXPECT_EQ(dataset(*state, 2).rowCount, 1) << "@keep was lost";
    const auto next = execute("select 1 from dual where @keep = 1");
    EXPECT_EQ(dataset(*next, 0).rowCount, 1) << "the next run's session is another";
    EXPECT_EQ(dataset(*next, 0).notices, std::vector<std::string>{});
    // The server's own client reads the comment alike: its rows, or nothing but the select's.
    const MariaDbBatch client = mariadbBatch("set @keep = 1; " + c.comment + "; select @keep;\n");
    EXPECT_EQ(client.out, c.rows == 1 ? "7\n7\n@keep\n1\n" : "@keep\n1\n");
  }
}

// A write with RETURNING whose result is cut at the row cap ran to its end on the server before
// its first row came (the driver reads a result whole): alone and in a transaction, every row it
// wrote stays, and its dataset says so, as a read cut at the cap does.
TEST_F(MySqlRunTest, AWriteCutAtTheRowCapSaysWhatItKept) {
  RunServices services;
  services.maxResultRows = 1000;
  sql::StatementEnd kept;
  kept.ranToEnd = true;
  struct Case {
    std::string script;
    std::size_t statement;  // whose result is cut
    std::int64_t written;   // the rows the table holds afterwards
  };
  const Case cases[] = {
      {"insert into T select seq from seq_1_to_1100 returning v", 0, 1100},
      {"start transaction; insert into T select seq from seq_1_to_1100 returning v; commit", 1,
       1100},
      {"select seq from seq_1_to_1100", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    onAdmin("delete from T");
    const auto state = execute(c.script, services);
    const entity::Dataset& cut = dataset(*state, c.statement);
    EXPECT_EQ(cut.state, DatasetState::DSSuccess) << cut.message.value_or("");
    EXPECT_EQ(cut.rowCount, 1000);
    EXPECT_EQ(cut.isTruncated, true);
    EXPECT_EQ(cut.notices, std::vector<std::string>{rowCapText(kept, 1000)});
    EXPECT_EQ(onAdmin("select count(*) from T"), c.written);
  }
}

// A cancel that comes before a statement is sent leaves the user's transaction as MySQL leaves it
// after a KILL QUERY of the statement: open, with what it did before kept for its COMMIT; the
// statements read cancelled, and nothing more is said of the transaction.
TEST_F(MySqlRunTest, ACancelBeforeAStatementIsSentLeavesTheTransactionAsItWas) {
  const auto opened = execute("start transaction; insert into T values (1)");
  EXPECT_EQ(dataset(*opened, 1).state, DatasetState::DSSuccess);
  const auto cancelled = executeCancelled("insert into T values (2); commit");
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(dataset(*cancelled, i).state, DatasetState::DSCanceled) << i;
    EXPECT_EQ(dataset(*cancelled, i).notices, std::vector<std::string>{}) << i;
  }
  EXPECT_EQ(onAdmin("select count(*) from T"), 0) << "the transaction is still open";
  const auto committed = execute("commit");
  EXPECT_EQ(dataset(*committed, 0).state, DatasetState::DSSuccess);
  EXPECT_EQ(values(), std::vector<std::int64_t>{1});
}

}  // namespace
}  // namespace lumra::run

// Splitting a few megabytes of SQL into statements with each dialect lexer, beside the same split
// by PostgreSQL's own scanner (libpg_query's pg_query_split_with_scanner). BM_Lex* build the whole
// LexResult, every token kept; BM_Split* find the statements as a run splits a script
// (ScriptSplitter: the database client's rules, no token kept), which is what the scanner's split
// gives. Each reports bytes per second over the same text, and the run
// ends with each lexer's speed as a multiple of the scanner's on the same text.
//
// With LUMRA_BENCH_PG_REGRESS_SQL naming a file (bench/make-pg-regress-sql.py makes one from
// PostgreSQL's regression SQL), the PostgreSQL lexer and the scanner also split that text.
#include <benchmark/benchmark.h>
#include <pg_query.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Sql/Lex/Lexer.hpp"
#include "Sql/Lex/MySqlLexer.hpp"
#include "Sql/Lex/PostgresLexer.hpp"

namespace {

using namespace lumra;

constexpr std::size_t kCorpusBytes = 4 * 1024 * 1024;

// Statements both dialects read alike: words, quoted names and strings, numbers, operators,
// comments and some text outside ASCII.
const char* const kCommonStatements[] = {
    "SELECT o.id, o.customer_id, sum(l.amount * l.quantity) AS total\n"
    "  FROM orders o JOIN order_lines l ON l.order_id = o.id\n"
    " WHERE o.created_at >= '2024-01-01' AND o.status IN ('paid', 'shipped')\n"
    " GROUP BY o.id, o.customer_id HAVING sum(l.amount) > 100.50 ORDER BY total DESC LIMIT 50;\n",
    "insert into events (kind, payload, weight) values ('click', '{\"x\": 1, \"y\": [2, 3]}', "
    "1.5e-3),"
    " ('view', 'it''s fine; really', 42);\n",
    "-- nightly clean-up; keeps a week\n"
    "delete from sessions where last_seen < now() - interval '7 days';\n",
    "/* report for the caf\xC3\xA9 team: r\xC3\xA9sum\xC3\xA9 of sales */\n"
    "select \"Name\", \"Caf\xC3\xA9 Count\" from stats where id <> 7 and ratio <= .25;\n",
    "update accounts set balance = balance - 10, note = 'transfer \xE2\x86\x92 savings'"
    " where id = 12345 and balance >= 10;\n",
    "create table if not exists t_items (id bigint primary key, name text not null, "
    "price numeric(12, 2) default 0.00, tags text[]);\n",
    "select case when a > 0 then 'pos' when a < 0 then 'neg' else 'zero' end, "
    "coalesce(b, 0) + 3 * (c - 1) / 2 from samples;\n",
};

// Forms only PostgreSQL has: dollar quotes, escape strings, positional parameters, casts.
const char* const kPostgresStatements[] = {
    "create function add_one(i integer) returns integer as $body$\n"
    "begin\n  return i + 1; -- the semicolons here stay inside\nend;\n$body$ language plpgsql;\n",
    "select E'line\\none; two', $1::int, $2::text, x'1F', b'1010' from pg_catalog.pg_class;\n",
};

std::string makeCorpus(bool postgres) {
  std::mt19937 rng(11);
  const std::size_t common = std::size(kCommonStatements);
  const std::size_t extra = postgres ? std::size(kPostgresStatements) : 0;
  std::uniform_int_distribution<std::size_t> pick(0, common + extra - 1);
  std::string text;
  text.reserve(kCorpusBytes + 1024);
  while (text.size() < kCorpusBytes) {
    const std::size_t i = pick(rng);
    text += i < common ? kCommonStatements[i] : kPostgresStatements[i - common];
  }
  return text;
}

const std::string& postgresCorpus() {
  static const std::string text = makeCorpus(true);
  return text;
}

const std::string& mysqlCorpus() {
  static const std::string text = makeCorpus(false);
  return text;
}

void lexWith(benchmark::State& state, const sql::StatementLexer& lexer, const std::string& text) {
  for (auto _ : state) {
    const sql::LexResult result = sql::lexSqlWith(lexer, text);
    if (result.fragment) std::abort();  // the corpus must lex to its end
    benchmark::DoNotOptimize(result.statements.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

void splitWith(benchmark::State& state, sql::ScriptDialect dialect, const std::string& text) {
  for (auto _ : state) {
    sql::ScriptSplitter splitter(dialect, text);
    std::size_t statements = 0;
    while (splitter.next()) ++statements;
    if (splitter.fragment()) std::abort();
    benchmark::DoNotOptimize(statements);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

void BM_LexPostgres(benchmark::State& state) {
  lexWith(state, sql::postgresStatementLexer(), postgresCorpus());
}

void BM_LexMySql(benchmark::State& state) {
  lexWith(state, sql::mysqlStatementLexer(), mysqlCorpus());
}

void BM_LexPostgresOnMySqlCorpus(benchmark::State& state) {
  lexWith(state, sql::postgresStatementLexer(), mysqlCorpus());
}

void BM_SplitPostgres(benchmark::State& state) {
  splitWith(state, sql::ScriptDialect::PostgresSession, postgresCorpus());
}

void BM_SplitMySql(benchmark::State& state) {
  splitWith(state, sql::ScriptDialect::MySql, mysqlCorpus());
}

void splitWithScanner(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    PgQuerySplitResult result = pg_query_split_with_scanner(text.c_str());
    if (result.error != nullptr) std::abort();
    benchmark::DoNotOptimize(result.n_stmts);
    pg_query_free_split_result(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

void BM_PgQueryScannerSplit(benchmark::State& state) { splitWithScanner(state, postgresCorpus()); }

void BM_PgQueryScannerSplitOnMySqlCorpus(benchmark::State& state) {
  splitWithScanner(state, mysqlCorpus());
}

// The text named by LUMRA_BENCH_PG_REGRESS_SQL, or "" when the variable is not set.
std::string regressionText() {
  const char* path = std::getenv("LUMRA_BENCH_PG_REGRESS_SQL");
  if (path == nullptr || *path == '\0') return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read LUMRA_BENCH_PG_REGRESS_SQL=%s\n", path);
    std::exit(1);
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

BENCHMARK(BM_LexPostgres)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitPostgres)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PgQueryScannerSplit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexMySql)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitMySql)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexPostgresOnMySqlCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PgQueryScannerSplitOnMySqlCorpus)->Unit(benchmark::kMillisecond);

// Each lexer beside the scanner on the same text.
const std::pair<const char*, const char*> kComparisons[] = {
    {"BM_LexPostgres", "BM_PgQueryScannerSplit"},
    {"BM_SplitPostgres", "BM_PgQueryScannerSplit"},
    {"BM_LexMySql", "BM_PgQueryScannerSplitOnMySqlCorpus"},
    {"BM_SplitMySql", "BM_PgQueryScannerSplitOnMySqlCorpus"},
    {"BM_LexPostgresOnMySqlCorpus", "BM_PgQueryScannerSplitOnMySqlCorpus"},
    {"BM_LexPostgresRegressionSql", "BM_PgQueryScannerSplitRegressionSql"},
    {"BM_SplitPostgresRegressionSql", "BM_PgQueryScannerSplitRegressionSql"},
};

// The console report, then the speed ratios of kComparisons.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto rate = run.counters.find("bytes_per_second");
      if (rate != run.counters.end() && !run.error_occurred) {
        bytesPerSecond_[run.benchmark_name()] = rate->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // With --benchmark_repetitions, the medians are compared.
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [ours, scanner] : kComparisons) {
      const double a = rate(ours);
      const double b = rate(scanner);
      if (a <= 0 || b <= 0) continue;
      GetOutputStream() << ours << " / " << scanner << ": " << a / b << "x\n";
    }
  }

 private:
  double rate(const std::string& name) const {
    for (const std::string& key : {name + "_median", name}) {
      if (const auto found = bytesPerSecond_.find(key); found != bytesPerSecond_.end()) {
        return found->second;
      }
    }
    return 0;
  }

  std::map<std::string, double> bytesPerSecond_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  static const std::string regression = regressionText();
  if (!regression.empty()) {
    benchmark::RegisterBenchmark("BM_LexPostgresRegressionSql", [](benchmark::State& state) {
      lexWith(state, sql::postgresStatementLexer(), regression);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SplitPostgresRegressionSql", [](benchmark::State& state) {
      splitWith(state, sql::ScriptDialect::PostgresSession, regression);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        "BM_PgQueryScannerSplitRegressionSql",
        [](benchmark::State& state) { splitWithScanner(state, regression); })
        ->Unit(benchmark::kMillisecond);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

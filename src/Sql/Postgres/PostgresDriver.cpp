#include "Sql/Postgres/PostgresDriver.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <utility>

#include "Sql/Core/CancelSlot.hpp"
#include "Sql/Lex/ClientQueryLexErrorEvent.hpp"
#include "Sql/Lex/Lexer.hpp"
#include "Sql/Postgres/PgClassificationEvent.hpp"
#include "Sql/Postgres/PgClassify.hpp"
#include "Sql/Postgres/PgConnection.hpp"
#include "Sql/Postgres/PgSchemaSql.hpp"
#include "Sql/Postgres/PgSentText.hpp"
#include "Sql/Postgres/PgStatementRoad.hpp"
#include "Sql/Schema/MetadataFold.hpp"
#include "Sql/Schema/PreviewSql.hpp"
#include "Support/Display/Display.hpp"

namespace lumra::sql {
namespace {

PGTransactionStatusType checkedTransactionStatus(const PgConnection& conn) {
  const PGTransactionStatusType status = conn.transactionStatus();
  if (status < PQTRANS_IDLE || status > PQTRANS_UNKNOWN) {
    throw support::Error(
        support::ErrorKind::External,
        "user error (Unknown transaction status " + std::to_string(static_cast<int>(status)) + ")");
  }
  return status;
}

// The text the driver sends: the statement as the caller shares it, from its first word on, and
// as psql sends it (PgSentText.hpp), so that an error's line and caret are counted as psql counts
// them.
struct StatementText {
  std::shared_ptr<const std::string> text;  // never null
  std::size_t sqlBegin = 0;                 // where the statement's first word starts in text
  std::optional<std::string> sent;          // psql's text, where it is not text from sqlBegin on

  // NUL-terminated, as long as text is held.
  const char* sql() const noexcept { return sent ? sent->c_str() : text->c_str() + sqlBegin; }
};

// What one lexing pass finds of a statement's text.
struct LexedText {
  PgClassification classification;
  std::string_view firstWord;       // views the text; empty when it has none
  bool saysReturning = false;       // one of its words is RETURNING
  bool parameter = false;           // it holds a $n
  std::size_t sqlBegin = 0;         // where its first word starts
  std::optional<std::string> sent;  // psql's text, where it is not the text from sqlBegin on
};

class Driver : public std::enable_shared_from_this<Driver> {
 public:
  Driver(logging::LogFn log, std::shared_ptr<PgConnection> conn, entity::DBType kind)
      : log_(std::move(log)), conn_(std::move(conn)), kind_(kind) {}

  // Requires: sql is not null.
  QueryStart query(std::shared_ptr<const std::string> sql);

 private:
  // Lexes and classifies the text, logging a lex error. Throws PgError
  // (MultipleStatementsPassed) for a text of several statements.
  LexedText lex(const std::string& sqlText) const;
  // Runs the statement as plan says when the query's result is asked for.
  SqlM<QueryResult> resultAction(std::shared_ptr<const StatementText> statement,
                                 const PgClassification& classification,
                                 const PgStatementPlan& plan,
                                 std::shared_ptr<PgStatementFlags> flags,
                                 std::shared_ptr<StatementEnd> end);

  void logEvent(logging::LogEventType type, support::Json data) const {
    if (!log_) return;
    log_(logging::RawLogEvent{std::move(data), support::utcNow(),
                              std::string(logging::logEventTypeName(type)), logging::Level::INFO});
  }
  void logClassification(std::string_view sql, ExecutionState state,
                         const PgClassification& classification) const {
    if (!log_) return;
    logEvent(
        logging::LogEventType::ClientPostgresClassificationEventType,
        clientPostgresClassificationEventToJson(classificationEvent(sql, state, classification)));
  }
  void logLexError(const std::string& sql, std::string message,
                   const StatementSpans& statements) const {
    if (!log_) return;
    logEvent(logging::LogEventType::ClientQueryLexErrorEventType,
             lexErrorEventFor(std::move(message), kind_, sql, statements).data());
  }
  logging::LogFn log_;
  std::shared_ptr<PgConnection> conn_;
  entity::DBType kind_;
  PgSessionReader reader_;
};

LexedText Driver::lex(const std::string& sqlText) const {
  LexedText found;
  PgSentText sent(sqlText);
  // One pass that keeps no tokens, whatever the size of the text: the statements as spans, split
  // as a run splits a script (with the session's standard_conforming_strings, so that a statement
  // a run cut from a script is one statement here too), the words classified as they are read
  // (the classification of the statement when there turns out to be one), what its words say of
  // its rows, and the text psql would send of it.
  std::optional<StatementType> words;
  const StandardStrings strings = conn_->standardStrings();
  const StatementSpans lexed = splitScript(
      scriptDialectFor(kind_), sqlText, {strings.now, strings.atStart},
      [&words, &found, &sent](const LexToken& token) {
        if (token.category == TokenCategory::TokIdn) {
          words = addPgWord(words, token.text);
          if (found.firstWord.empty()) found.firstWord = token.text;
          found.saysReturning = found.saysReturning || pgWordIs(token.text, "RETURNING");
        }
        if (token.category == TokenCategory::TokPos) found.parameter = true;
        sent.add(token);
      });
  PgClassification& classification = found.classification;
  if (lexed.statements.empty() || lexed.fragment) {
    classification.hadLexFailure = true;
    if (lexed.fragment) sent.addUnreadRest(lexed.fragment->stop);
  } else if (lexed.statements.size() > 1) {
    logLexError(sqlText, "Multiple statements passed to Sql.query.", lexed);
    throw PgError(PgError::Kind::MultipleStatementsPassed, std::string(kMultipleStatementsText));
  } else if (words) {
    classification.statementType = words;
  } else {
    classification.hadClassificationFailure = true;
    logLexError(sqlText, "classification error: " + support::displayText(kClassifyFailure), lexed);
  }
  if (!classification.statementType) classification.statementType = StatementType::Command;
  // A text of nothing but blanks and comments goes as it came, for the server to call it empty.
  found.sqlBegin = sent.begin().value_or(0);
  found.sent = std::move(sent).finish();
  return found;
}

// How the statement goes, from what its words say and the user's transaction as it finds it.
PgStatementPlan planStatement(const LexedText& lexed, PGTransactionStatusType status) {
  PgStatementPlan plan;
  plan.before = transactionStateOf(status);
  const bool lexFailure = lexed.classification.hadLexFailure;
  plan.mayReturnRows = !lexFailure && pgMayReturnRows(lexed.firstWord, lexed.saysReturning);
  // Only a statement that may return rows can be stopped before its end by its reader, which
  // inside the user's transaction only a savepoint of its own undoes without failing it. The
  // savepoint's pipeline (the extended protocol) takes a $1 for a parameter the statement is owed
  // and fails the bind; alone the server names the parameter that has no value, with its line and
  // caret, as psql shows it. A statement whose rows come once its work is done is not stopped but
  // read to its end, so it needs no undo, and goes alone: a savepoint would be a subtransaction of
  // the user's, whose id the rows it writes would carry.
  if (plan.before == TransactionState::Open && plan.mayReturnRows && !lexed.parameter) {
    if (pgRowsComeOnceDone(lexed.firstWord)) {
      plan.stop = PgStop::Drain;
    } else {
      plan.form = PgRoadForm::InSavepoint;
    }
  }
  plan.asksToCommit = !lexFailure && pgAsksToCommit(lexed.firstWord);
  return plan;
}

QueryStart Driver::query(std::shared_ptr<const std::string> sql) {
  LexedText lexed = lex(*sql);
  logClassification(*sql, ExecutionState::PreExec, lexed.classification);
  const PGTransactionStatusType status = checkedTransactionStatus(*conn_);
  lexed.classification.wasInTransaction = status == PQTRANS_INTRANS || status == PQTRANS_INERROR;
  const PgStatementPlan plan = planStatement(lexed, status);

  auto flags = std::make_shared<PgStatementFlags>();
  std::function<void()> cancel = [flags, conn = conn_]() { cancelStatement(*flags, *conn); };
  auto end = std::make_shared<StatementEnd>();
  // Held for the result action, which may run after the caller has let go of the text.
  auto statement = std::make_shared<const StatementText>(
      StatementText{std::move(sql), lexed.sqlBegin, std::move(lexed.sent)});
  return QueryStart{std::move(cancel),
                    resultAction(std::move(statement), lexed.classification, plan, flags, end),
                    [end] { return *end; }};
}

SqlM<QueryResult> Driver::resultAction(std::shared_ptr<const StatementText> statement,
                                       const PgClassification& classification,
                                       const PgStatementPlan& plan,
                                       std::shared_ptr<PgStatementFlags> flags,
                                       std::shared_ptr<StatementEnd> end) {
  return [self = shared_from_this(), statement, classification, plan, flags,
          end](ResourceScope& scope) -> Outcome<QueryResult> {
    try {
      PgRoadOpening opened =
          openStatement(scope, self->conn_, self->reader_, statement->sql(), plan, flags, end);
      PgClassification ran = classification;
      if (opened.sentAgainAlone) {
        ran = PgClassification{StatementType::Command, true, false, false,
                               classification.wasInTransaction};
      }
      self->logClassification(*statement->text, ExecutionState::PostExec, ran);
      return std::move(opened.result);
    } catch (const PgError& e) {
      if (e.pgKind() != PgError::Kind::LibpqError) throw;
      return Failure{e.text()};
    }
  };
}

Outcome<TableItem> parseTableRow(const Row& row) {
  if (row.size() == 2 && std::holds_alternative<TextValue>(row[0]) &&
      std::holds_alternative<TextValue>(row[1])) {
    return TableItem{std::get<TextValue>(row[0]).text, std::get<TextValue>(row[1]).text};
  }
  return Failure{"Querying the database's row list yielded malformed data: " + showRow(row)};
}

Outcome<ColumnItem> parseColumnRow(const Row& row) {
  const bool allText =
      row.size() == 4 && std::all_of(row.begin(), row.end(), [](const SqlValue& v) {
        return std::holds_alternative<TextValue>(v);
      });
  if (!allText) {
    return Failure{"Querying the database's column list yielded a malformed data: " + showRow(row)};
  }
  auto text = [&](std::size_t i) { return std::get<TextValue>(row[i]).text; };
  return ColumnItem{text(0), text(1), text(2), columnTypeFromName(text(3))};
}

}  // namespace

std::string quoteIdentifier(std::string_view name) {
  return quoteSqlIdentifier(PreviewDialect::Postgres, name);
}

ColumnType columnTypeFromName(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, ColumnType>, 14> kTypes{{
      {"text", ColumnType::TextType},
      {"character varying", ColumnType::TextType},
      {"bytea", ColumnType::BinaryType},
      {"bigint", ColumnType::IntType},
      {"integer", ColumnType::IntType},
      {"smallint", ColumnType::IntType},
      {"real", ColumnType::DoubleType},
      {"double precision", ColumnType::DoubleType},
      {"numeric", ColumnType::NumericType},
      {"boolean", ColumnType::BoolType},
      {"date", ColumnType::DateType},
      {"time with time zone", ColumnType::TimeType},
      {"time without time zone", ColumnType::TimeType},
      {"timestamp with time zone", ColumnType::TimestampType},
  }};
  if (name == "timestamp without time zone") return ColumnType::TimestampType;
  for (const auto& [typeName, type] : kTypes) {
    if (typeName == name) return type;
  }
  return ColumnType::OtherType;
}

RawConnection connectPostgres(logging::LogFn log, const ConnectionInfo& info) {
  return connectPostgres(std::move(log), info, kPgConnectTimeoutSeconds);
}

RawConnection connectPostgres(logging::LogFn log, const ConnectionInfo& info,
                              int connectTimeoutSeconds) {
  const std::string conninfo =
      postgresConnInfo({info.ciHost, info.ciPort, info.ciDatabase, info.ciUser, info.ciPassword,
                        connectTimeoutSeconds});
  std::shared_ptr<PgConnection> conn = PgConnection::open(conninfo);
  auto driver = std::make_shared<Driver>(std::move(log), conn, info.ciType);
  // A lent text is copied: the result action may run after the caller's text is gone.
  auto query = [driver](const std::string& sql) {
    return driver->query(std::make_shared<const std::string>(sql));
  };

  RawConnection raw;
  raw.rcStatus = [conn]() { return connectionStatusOf(conn->status()); };
  raw.rcClose = [conn]() { conn->close(); };
  raw.rcCutOff = [conn]() { conn->cutOff(); };
  raw.rcQuery = query;
  raw.rcQueryShared = [driver](std::shared_ptr<const std::string> sql) {
    return driver->query(std::move(sql));
  };
  raw.rcTables =
      collectParsedRows<TableItem>([query]() { return query(kPgTablesSql); }, parseTableRow);
  raw.rcColumns =
      collectParsedRows<ColumnItem>([query]() { return query(kPgColumnsSql); }, parseColumnRow);
  auto tableCancel = std::make_shared<CancelSlot>();
  const auto tableQuery = CancelSlot::holding(tableCancel, query);
  raw.rcMetadata = metadataFromQuery([tableQuery]() { return tableQuery(kPgMetadataSql); });
  raw.rcPreview = [tableQuery](const SchemaPath& path) -> SqlM<QueryRows> {
    const std::string sql = previewSql(PreviewDialect::Postgres, path).result();
    return [tableQuery, sql](ResourceScope& scope) -> Outcome<QueryRows> {
      QueryStart start = tableQuery(sql);
      Outcome<QueryResult> result = start.result(scope);
      if (result.isFailure()) return std::move(result).failure();
      return readQueryRows(std::move(result).result());
    };
  };
  raw.rcCancelTableQuery = [tableCancel]() { tableCancel->cancel(); };
  raw.rcStandardStrings = [conn]() { return conn->standardStrings(); };
  return raw;
}

}  // namespace lumra::sql

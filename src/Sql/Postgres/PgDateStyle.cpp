#include "Sql/Postgres/PgDateStyle.hpp"

#include <optional>
#include <string>

namespace lumra::sql {

bool isIsoDateStyle(std::string_view reported) noexcept {
  return reported == "ISO" || reported.starts_with("ISO,");
}

void holdIsoDateOutput(PgConnection& connection, const PgStatementFlags& flags) {
  if (flags.inProgress || flags.canceled) return;
  const std::optional<std::string> reported = connection.parameterStatus("DateStyle");
  if (!reported || isIsoDateStyle(*reported)) return;
  const PGTransactionStatusType status = connection.transactionStatus();
  if (status != PQTRANS_IDLE && status != PQTRANS_INTRANS) return;
  // The output style alone: the field order stays as the script set it. Inside the user's
  // transaction the hold lasts only as long as the transaction (or the savepoint it is in), so
  // whatever the script set keeps its own scope: a SET LOCAL ends with the transaction, a SET is
  // kept by COMMIT and undone by ROLLBACK, and the style the session is left with is held in
  // turn once the transaction has ended. A session-wide SET here would be committed with the
  // transaction, and the session would keep the order of a SET LOCAL after it had ended.
  const char* hold =
      status == PQTRANS_INTRANS ? "set local DateStyle to 'ISO'" : "set DateStyle to 'ISO'";
  (void)execChecked("holdIsoDateOutput", {PGRES_COMMAND_OK}, connection, hold);
}

}  // namespace lumra::sql

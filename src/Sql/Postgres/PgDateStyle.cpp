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
  // The output style alone: the field order stays as the script set it.
  (void)execChecked("holdIsoDateOutput", {PGRES_COMMAND_OK}, connection, "set DateStyle to 'ISO'");
}

}  // namespace lumra::sql

#pragma once
// The driver's hold on the server's date output style. Cells are decoded from ISO dates
// (Sql/Postgres/PgDecode.hpp), and a script may change DateStyle to any other style (SET
// DateStyle, RESET ALL and DISCARD ALL, which go back to the server's default, set_config). The
// server reports DateStyle after each change; where a statement has left an output style other
// than ISO, the driver sets ISO again, which keeps the field order (MDY, DMY or YMD) the script
// chose: that order decides how the server reads the script's own date literals.
// Threads: the thread that runs the connection's statements.
#include "Sql/Postgres/PgConnection.hpp"

namespace lumra::sql {

// Whether a reported DateStyle ("ISO, MDY", "German, DMY") writes dates in ISO 8601.
bool isIsoDateStyle(std::string_view reported) noexcept;

// Called where a statement has ended on the server: when the DateStyle the server last reported
// is not ISO and the connection can take a statement, sends "set DateStyle to 'ISO'" on an idle
// connection and "set local DateStyle to 'ISO'" inside a transaction that has not failed, so that
// the hold never outlives the scope of what the script set. Sends nothing while the statement of
// flags may still be cancelled (it is in progress, or a cancel has come), since the cancel could
// land on this statement and fail the user's transaction: the next statement's end holds the style
// instead. The outcome is dropped; a lost connection shows in the next statement.
void holdIsoDateOutput(PgConnection& connection, const PgStatementFlags& flags);

}  // namespace lumra::sql

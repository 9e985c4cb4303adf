#pragma once
// The text the MariaDB ODBC driver is given for a MySQL statement where, given the statement as
// written, it would refuse it or send the server a copy of its own; the server then runs the
// statement as written.
//
// - SET NAMES, which the driver refuses itself ("SQL command SET NAMES is not allowed") when NAMES
//   is its second word: NAMES goes in an executable comment, "SET /*!NAMES*/ utf8mb4", which the
//   driver passes over and the server reads as NAMES (whether the statement is sent at all is
//   MySqlCharsetRule.hpp's).
// - CREATE TRIGGER, CREATE EVENT, CREATE AGGREGATE FUNCTION and CREATE PACKAGE [BODY] whose body
//   holds several statements: the driver prepares such a text on the server from a copy of its
//   own with every comment blanked, so that the stored body loses its comments and their line
//   breaks; the driver sends CREATE DEFINER ... as written, so "DEFINER=CURRENT_USER " goes before
//   the kind of object, the definer the server gives one without a DEFINER clause. With OR
//   REPLACE (which the DEFINER clause must follow) there is no such road: the body's comments are
//   blanked.
// Threads: pure.
#include <optional>
#include <string>
#include <string_view>

namespace lumra::sql {

// The driver's text for sql; nullopt: sql itself.
std::optional<std::string> mysqlDriverText(std::string_view sql);

}  // namespace lumra::sql

#pragma once
// Reading an ODBC connection string back into its attributes: the exact counterpart of the
// writer in OdbcConnStr.hpp, which gives every written string back as its written pairs.
// Threads: pure function.
#include <string_view>
#include <vector>

#include "Sql/OdbcConnStr/OdbcConnStr.hpp"

namespace lumra::sql {

// The attributes readable from the start of the text, in order, as (key, value): a key runs to
// the first "=", a value is "{...}" up to the first "}" or runs to the next ";". Never fails:
// reading stops silently at the first attribute without "=" or at text that follows a braced
// value other than ";". Nothing is trimmed, folded or deduplicated.
std::vector<ConnStrPair> parseConnStr(std::string_view text);

}  // namespace lumra::sql

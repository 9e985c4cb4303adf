#pragma once
// Masks password literals in SQL text that goes into log events (client.log and the remote
// service): the quoted literal after PASSWORD, IDENTIFIED BY or IDENTIFIED WITH <plugin> BY
// (keywords in any letter case) keeps its quotes and becomes ***. Everything else is unchanged.
// Threads: pure function.
#include <cstddef>
#include <string>
#include <string_view>

namespace lumra::sql {

inline constexpr std::string_view kMaskedSecret = "***";

std::string maskPasswordLiterals(std::string_view sql);

// What a log event keeps of sql (logging::textExcerpt), with password literals masked as above: a
// literal that the cut leaves open is masked to the end, and a masked text that came out longer
// is cut again. Costs the excerpt, whatever the size of sql.
std::string maskedExcerpt(std::string_view sql);
// The same with a bound of its own: the masked text of sql's first bytes at most, cut between
// characters.
std::string maskedPrefix(std::string_view sql, std::size_t bytes);

}  // namespace lumra::sql

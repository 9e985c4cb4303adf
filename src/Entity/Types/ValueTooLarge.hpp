#pragma once
// The failure text of a row that holds a value too large to keep, whichever part of the system
// meets it: a driver that cannot hold the value in memory, or a result store whose rows have a
// limit.
// Threads: pure functions.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lumra::entity {

// "Value too large: column \"<name>\" holds <size> bytes, " and then why: "and a row of a result
// holds at most <rowLimit> bytes" when the row passed a limit, "more than there is memory to hold"
// when there is none (rowLimit nullopt).
std::string valueTooLargeText(std::string_view column, std::size_t size,
                              std::optional<std::size_t> rowLimit);

}  // namespace lumra::entity

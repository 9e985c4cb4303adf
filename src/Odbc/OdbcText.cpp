/*
 * Finds the last non-space character and returns a view into the caller's bytes.
 */
#include "Odbc/OdbcText.hpp"

namespace lumra::odbc {

std::string_view trimCharPadding(std::string_view text) noexcept {
  const std::size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

}  // namespace lumra::odbc

#include "Entity/Types/ValueTooLarge.hpp"

namespace lumra::entity {

std::string valueTooLargeText(std::string_view column, std::size_t size,
                              std::optional<std::size_t> rowLimit) {
  std::string text = "Value too large: column \"" + std::string(column) + "\" holds " +
                     std::to_string(size) + " bytes, ";
  if (rowLimit) {
    text += "and a row of a result holds at most " + std::to_string(*rowLimit) + " bytes";
  } else {
    text += "more than there is memory to hold";
  }
  return text;
}

}  // namespace lumra::entity

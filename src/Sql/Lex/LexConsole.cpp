#include "Sql/Lex/LexConsole.hpp"

#include <string>

#include "Support/Platform.hpp"

namespace lumra::sql {

std::string parseFailureText(const ParseFailure& failure) {
  std::string out = "ERROR: ";
  for (std::size_t i = 0; i < failure.labels.size(); ++i) {
    if (i > 0) out += " > ";
    out += failure.labels[i];
  }
  if (!failure.labels.empty()) out += ": ";
  out += failure.message;
  return out;
}

void interactLines(const std::function<std::string(std::string_view)>& step, std::istream& in,
                   std::ostream& out) {
  std::string line;
  for (;;) {
    // getline fails only when it extracted nothing: a last line without a terminator still
    // comes back, and the read after it reports the end.
    if (!std::getline(in, line)) throw EndOfInputError();
    if (line.empty()) return;
    out << step(line) << support::kLineTerminator;
    out.flush();
  }
}

}  // namespace lumra::sql

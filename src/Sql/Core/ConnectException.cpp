/*
 * Turns a connect failure into display text and wraps it in an exception whose message is that
 * text. One visitor builds the text for the three failure kinds, and the other displays go through
 * it.
 */
#include "Sql/Core/ConnectException.hpp"

#include "Support/Display/Display.hpp"

namespace lumra::sql {

// The base is initialised before failure_, so the message is built while failure is still intact;
// only then is it moved.
ConnectException::ConnectException(ConnectFailure failure)
    : support::Error(support::ErrorKind::External, showConnectException(failure)),
      failure_(std::move(failure)) {}

std::string showsPrecSshError(int precedence, const ssh::SSHError& error) {
  return ssh::showsPrecSshError(precedence, error);
}

std::string showsPrecConnectException(int precedence, const ConnectFailure& failure,
                                      std::string_view rest) {
  struct Visitor {
    std::string operator()(const ConnectTimeout& t) const {
      return "ConnectTimeout " + support::displaySeconds(t.limit.count());
    }
    std::string operator()(const ConnectError& e) const {
      return "ConnectError " + support::displayText(e.message);
    }
    std::string operator()(const SSHConnectError& e) const {
      // The SSH failure is an argument here, so it is shown at 11, the level where parentheses
      // start.
      return "SSHConnectError " + showsPrecSshError(11, e.error);
    }
  };
  std::string inner = std::visit(Visitor{}, failure);
  // At 11, a ConnectError gives (ConnectError "no route"), and rest follows outside the
  // parentheses.
  std::string out = precedence >= 11 ? "(" + inner + ")" : std::move(inner);
  out += rest;
  return out;
}

std::string showConnectException(const ConnectFailure& failure) {
  return showsPrecConnectException(0, failure);
}

std::string showConnectExceptions(const std::vector<ConnectFailure>& failures) {
  std::string out = "[";
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i > 0) out += ',';
    out += showConnectException(failures[i]);
  }
  out += ']';
  return out;
}

}  // namespace lumra::sql

#include "Sql/ConnectException.hpp"

#include "Sql/CellValue.hpp"

namespace lumra::sql {
namespace {

// Whole seconds, then "." and the twelve fraction digits without trailing zeros when the
// fraction is not zero, then "s".
std::string showDuration(Picoseconds duration) {
  const std::int64_t picos = duration.count();
  const bool negative = picos < 0;
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(picos) : static_cast<std::uint64_t>(picos);
  const std::uint64_t perSecond = static_cast<std::uint64_t>(kPicosPerSecond);
  std::string out = negative ? "-" : "";
  out += std::to_string(magnitude / perSecond);
  if (const std::uint64_t fraction = magnitude % perSecond; fraction != 0) {
    std::string digits = std::to_string(fraction);
    digits.insert(0, 12 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  out += 's';
  return out;
}

}  // namespace

ConnectException::ConnectException(ConnectFailure failure)
    : support::Error(support::ErrorKind::External, showConnectException(failure)),
      failure_(std::move(failure)) {}

std::string showsPrecSshError(int precedence, const ssh::SSHError& error) {
  const std::string* detail = ssh::sshErrorDetail(error);
  if (detail == nullptr) return ssh::sshErrorName(error);
  std::string out = precedence >= 11 ? "(" : "";
  out += ssh::sshErrorName(error);
  out += ' ';
  appendQuotedText(out, *detail);
  if (precedence >= 11) out += ')';
  return out;
}

std::string showsPrecConnectException(int precedence, const ConnectFailure& failure,
                                      std::string_view rest) {
  struct Visitor {
    std::string operator()(const ConnectTimeout& t) const {
      return "ConnectTimeout " + showDuration(t.limit);
    }
    std::string operator()(const ConnectError& e) const {
      return "ConnectError " + quotedText(e.message);
    }
    std::string operator()(const SSHConnectError& e) const {
      return "SSHConnectError " + showsPrecSshError(11, e.error);
    }
  };
  std::string inner = std::visit(Visitor{}, failure);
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

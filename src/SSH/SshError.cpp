#include "SSH/SshError.hpp"

#include <array>

#include "Support/Display/Display.hpp"
#include "Support/Enumeration.hpp"

namespace lumra::ssh {
namespace {

using support::Json;
using support::JsonIn;
using support::JsonObject;

constexpr int kArg = support::kArgumentPrecedence;
constexpr std::array<std::string_view, 5> kLevelNames = {"LogNone", "LogWarning", "LogProtocol",
                                                         "LogPacket", "LogFunctions"};

[[noreturn]] void failKeyNotFound(const JsonIn& in, std::string_view name) {
  in.fail("The key \"" + std::string(name) + "\" was not found");
}

JsonIn namedField(const JsonIn& in, const support::JsonFields& fields, std::string_view key) {
  std::optional<JsonIn> member = fields.find(key);
  if (!member) failKeyNotFound(in, key);
  return *member;
}

std::string exceptionText(int precedence, const SSHError& kind, const std::string& message,
                          std::int64_t code) {
  return support::displayConstructor("SSHException",
                                     {showsPrecSshError(kArg, kind), support::displayText(message),
                                      support::displayInt(code, kArg)},
                                     precedence);
}

}  // namespace

int logVerbosityNumber(LogVerbosity level) noexcept { return static_cast<int>(level); }

LogVerbosity logVerbosityFromNumber(int number) {
  if (number < 0 || number > 4) {
    throw support::Error(support::ErrorKind::Internal,
                         "no SSH log verbosity has the number " + std::to_string(number));
  }
  return static_cast<LogVerbosity>(number);
}

LogVerbosity succLogVerbosity(LogVerbosity level) {
  if (level == LogVerbosity::LogFunctions) {
    throw support::Error(support::ErrorKind::Internal,
                         support::enumSuccFailureText("LogVerbosity"));
  }
  return logVerbosityFromNumber(logVerbosityNumber(level) + 1);
}

LogVerbosity predLogVerbosity(LogVerbosity level) {
  if (level == LogVerbosity::LogNone) {
    throw support::Error(support::ErrorKind::Internal,
                         support::enumPredFailureText("LogVerbosity"));
  }
  return logVerbosityFromNumber(logVerbosityNumber(level) - 1);
}

std::string_view logVerbosityName(LogVerbosity level) noexcept {
  return kLevelNames[static_cast<std::size_t>(level)];
}

const HostPort& validationServer(const ServerValidationError& error) noexcept {
  return std::visit([](const auto& e) -> const HostPort& { return e.server; }, error);
}

const HostSignature& presentedSignature(const ServerValidationError& error) noexcept {
  if (const auto* unknown = std::get_if<UnknownServerError>(&error)) return unknown->signature;
  return std::get<SignatureMismatchError>(error).mismatch.actual;
}

SSHException::SSHException(SSHError kind, std::string message, std::int64_t code)
    : support::Error(support::ErrorKind::External, exceptionText(0, kind, message, code)),
      kind_(std::move(kind)),
      message_(std::move(message)),
      code_(code) {}

std::string showsPrecSshOption(int precedence, const SSHOption& option) {
  struct Visitor {
    std::string operator()(const sshoption::SSHHost& o) const {
      return support::displayConstructor("SSHHost", {showHostname(o.host, kArg)}, p);
    }
    std::string operator()(const sshoption::SSHUser& o) const {
      return support::displayConstructor("SSHUser", {support::displayText(o.user)}, p);
    }
    std::string operator()(const sshoption::SSHLogVerbosity& o) const {
      return support::displayConstructor("SSHLogVerbosity",
                                         {std::string(logVerbosityName(o.level))}, p);
    }
    std::string operator()(const sshoption::SSHPort& o) const {
      return support::displayConstructor("SSHPort", {support::displayInt(o.port, kArg)}, p);
    }
    int p;
  };
  return std::visit(Visitor{precedence}, option);
}

std::string showsPrecServerValidationError(int precedence, const ServerValidationError& error) {
  if (const auto* unknown = std::get_if<UnknownServerError>(&error)) {
    return support::RecordDisplay("UnknownServerError")
        .field("server", showHostPort(unknown->server))
        .field("signature", showHostSignature(unknown->signature))
        .finish(precedence);
  }
  const auto& mismatch = std::get<SignatureMismatchError>(error);
  return support::RecordDisplay("SignatureMismatchError")
      .field("server", showHostPort(mismatch.server))
      .field("mismatch", showSignatureMismatch(mismatch.mismatch))
      .finish(precedence);
}

std::string showsPrecSshError(int precedence, const SSHError& error) {
  const char* name = sshErrorName(error);
  if (const std::string* detail = sshErrorDetail(error)) {
    return support::displayConstructor(name, {support::displayText(*detail)}, precedence);
  }
  if (const auto* option = std::get_if<ssherror::FailedToSetSSHOption>(&error)) {
    return support::displayConstructor(name, {showsPrecSshOption(kArg, option->option)},
                                       precedence);
  }
  if (const auto* key = std::get_if<ssherror::FailedToValidateServerPublicKey>(&error)) {
    return support::displayConstructor(name, {showsPrecServerValidationError(kArg, key->error)},
                                       precedence);
  }
  return name;
}

std::string showsPrecSshException(int precedence, const SSHException& exception) {
  return exceptionText(precedence, exception.kind(), exception.message(), exception.code());
}

Json logVerbosityToJson(LogVerbosity level) { return Json(logVerbosityName(level)); }

Json sshOptionToJson(const SSHOption& option) {
  struct Visitor {
    Json operator()(const sshoption::SSHHost& o) const {
      return tagged("SSHHost", hostnameToJson(o.host));
    }
    Json operator()(const sshoption::SSHUser& o) const { return tagged("SSHUser", Json(o.user)); }
    Json operator()(const sshoption::SSHLogVerbosity& o) const {
      return tagged("SSHLogVerbosity", logVerbosityToJson(o.level));
    }
    Json operator()(const sshoption::SSHPort& o) const {
      return tagged("SSHPort", Json(static_cast<long long>(o.port)));
    }
    static Json tagged(const char* tag, Json contents) {
      return JsonObject{{"tag", Json(tag)}, {"contents", std::move(contents)}};
    }
  };
  return std::visit(Visitor{}, option);
}

Json serverValidationErrorToJson(const ServerValidationError& error) {
  if (const auto* unknown = std::get_if<UnknownServerError>(&error)) {
    return JsonObject{{"tag", Json("UnknownServerError")},
                      {"server", hostPortToJson(unknown->server)},
                      {"signature", hostSignatureToJson(unknown->signature)}};
  }
  const auto& mismatch = std::get<SignatureMismatchError>(error);
  return JsonObject{{"tag", Json("SignatureMismatchError")},
                    {"server", hostPortToJson(mismatch.server)},
                    {"mismatch", signatureMismatchToJson(mismatch.mismatch)}};
}

LogVerbosity logVerbosityFromJson(const JsonIn& in) {
  const std::string& name = in.text("Text");
  for (std::size_t i = 0; i < kLevelNames.size(); ++i) {
    if (name == kLevelNames[i]) return static_cast<LogVerbosity>(i);
  }
  failKeyNotFound(in, name);
}

SSHOption sshOptionFromJson(const JsonIn& in) {
  const support::JsonFields fields = support::JsonFields::plain(in, "Object").withoutPathSteps();
  const std::string tag = fields.tag("tag");
  if (tag != "SSHHost" && tag != "SSHUser" && tag != "SSHLogVerbosity" && tag != "SSHPort") {
    failKeyNotFound(in, tag);
  }
  const JsonIn contents = fields.required("contents");
  if (tag == "SSHHost") return sshoption::SSHHost{hostnameFromJson(contents)};
  if (tag == "SSHUser") return sshoption::SSHUser{contents.text("Text")};
  if (tag == "SSHLogVerbosity") return sshoption::SSHLogVerbosity{logVerbosityFromJson(contents)};
  return sshoption::SSHPort{contents.integer<std::int64_t>("Int")};
}

ServerValidationError serverValidationErrorFromJson(const JsonIn& in) {
  const support::JsonFields fields = support::JsonFields::plain(in, "Object").withoutPathSteps();
  const std::string tag = fields.tag("tag");
  if (tag == "UnknownServerError") {
    HostPort server = hostPortFromJson(namedField(in, fields, "server"));
    HostSignature signature = hostSignatureFromJson(namedField(in, fields, "signature"));
    return UnknownServerError{std::move(server), std::move(signature)};
  }
  if (tag == "SignatureMismatchError") {
    HostPort server = hostPortFromJson(namedField(in, fields, "server"));
    SignatureMismatch mismatch = signatureMismatchFromJson(namedField(in, fields, "mismatch"));
    return SignatureMismatchError{std::move(server), std::move(mismatch)};
  }
  failKeyNotFound(in, tag);
}

}  // namespace lumra::ssh

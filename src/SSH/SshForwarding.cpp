#include "SSH/SshForwarding.hpp"

#include "Support/Display/Display.hpp"

namespace lumra::ssh {
namespace {

using support::Json;
using support::JsonFields;
using support::JsonIn;
using support::JsonObject;

constexpr std::string_view kAuthType = "Lumra.Sql.Types.SshAuth";
constexpr std::string_view kForwardingType = "Lumra.Sql.Types.SshForwarding";
constexpr std::string_view kEventType = "Lumra.Sql.Types.SshEvent";

}  // namespace

const std::string& sshAuthPassword(const SshAuth& auth) {
  return std::visit([](const auto& a) -> const std::string& { return a.saPassword; }, auth);
}

SshAuth withSshAuthPassword(SshAuth auth, std::string password) {
  std::visit([&](auto& a) { a.saPassword = std::move(password); }, auth);
  return auth;
}

SshAuth withSshAuthKeyFile(SshAuth auth, std::string keyFile) {
  if (auto* key = std::get_if<PrivateKeyAuth>(&auth)) key->saKeyFile = std::move(keyFile);
  return auth;
}

Json sshAuthToJson(const SshAuth& auth) {
  if (const auto* key = std::get_if<PrivateKeyAuth>(&auth)) {
    return Json(JsonObject{{"tag", Json("PrivateKeyAuth")},
                           {"keyFile", Json(key->saKeyFile)},
                           {"password", Json(key->saPassword)}});
  }
  return Json(JsonObject{{"tag", Json("PasswordAuth")},
                         {"password", Json(std::get<PasswordAuth>(auth).saPassword)}});
}

Json sshForwardingToJson(const SshForwarding& f) {
  return Json(JsonObject{{"host", Json(f.sfHost)},
                         {"port", Json(static_cast<long long>(f.sfPort))},
                         {"user", Json(f.sfUser)},
                         {"auth", sshAuthToJson(f.sfAuth)}});
}

Json sshEventToJson(const SshEvent& event) {
  return Json(JsonObject{{"tag", Json(event.seTag)}, {"contents", event.seContents}});
}

Json SshEvent::data() const { return sshEventToJson(*this); }

// The value writers keep member order, so the compact text of their objects is the direct form.
std::string sshAuthToEncoding(const SshAuth& auth) {
  return support::writeJson(sshAuthToJson(auth));
}
std::string sshForwardingToEncoding(const SshForwarding& f) {
  return support::writeJson(sshForwardingToJson(f));
}
std::string sshEventToEncoding(const SshEvent& event) {
  return support::writeJson(sshEventToJson(event));
}

SshAuth sshAuthFromJson(const JsonIn& in) {
  const auto fields = JsonFields::sum(in, kAuthType);
  const std::string tag = fields.tag("tag");
  if (tag == "PasswordAuth") {
    const auto record = fields.variant("PasswordAuth", kAuthType);
    return PasswordAuth{record.required("password").text("Text")};
  }
  if (tag == "PrivateKeyAuth") {
    const auto record = fields.variant("PrivateKeyAuth", kAuthType);
    std::string keyFile = record.required("keyFile").text("String");
    return PrivateKeyAuth{std::move(keyFile), record.required("password").text("Text")};
  }
  fields.failUnknownTag({"PasswordAuth", "PrivateKeyAuth"}, tag);
}

SshForwarding sshForwardingFromJson(const JsonIn& in) {
  const auto fields = JsonFields::record(in, "SshForwarding", kForwardingType);
  SshForwarding f;
  f.sfHost = fields.required("host").text("Text");
  f.sfPort = fields.required("port").integer<std::int64_t>("Int");
  f.sfUser = fields.required("user").text("Text");
  f.sfAuth = sshAuthFromJson(fields.required("auth"));
  return f;
}

SshEvent sshEventFromJson(const JsonIn& in) {
  const auto fields = JsonFields::record(in, "SshEvent", kEventType);
  SshEvent event;
  event.seTag = fields.required("tag").text("Text");
  event.seContents = fields.required("contents").value();
  return event;
}

std::string showSshAuth(const SshAuth& auth, int precedence) {
  if (const auto* key = std::get_if<PrivateKeyAuth>(&auth)) {
    return support::RecordDisplay("PrivateKeyAuth")
        .field("_saKeyFile", support::displayText(key->saKeyFile))
        .field("saPassword", support::kDisplayMask)
        .finish(precedence);
  }
  return support::RecordDisplay("PasswordAuth")
      .field("saPassword", support::kDisplayMask)
      .finish(precedence);
}

std::string showSshForwarding(const SshForwarding& f, int precedence) {
  return support::RecordDisplay("SshForwarding")
      .field("sfHost", support::displayText(f.sfHost))
      .field("sfPort", support::displayInt(f.sfPort))
      .field("sfUser", support::displayText(f.sfUser))
      .field("sfAuth", showSshAuth(f.sfAuth))
      .finish(precedence);
}

std::string showSshEvent(const SshEvent& event, int precedence) {
  return support::RecordDisplay("SshEvent")
      .field("seTag", support::displayText(event.seTag))
      .field("seContents", support::displayJson(event.seContents, 0))
      .finish(precedence);
}

void logSshEvent(const logging::LogFn& log, std::string tag, Json contents) {
  logging::emitLogEvent(log, SshEvent{std::move(tag), std::move(contents)});
}

}  // namespace lumra::ssh

/*
 * Converts connection settings to a JSON tree, to JSON text, back from JSON, and to a display
 * text. A single table of text fields drives the loops of these four conversions, so they share
 * names and order. Nickname and type are handled before the loop, and useSsh, the one boolean, is
 * slipped in at a fixed index. Both JSON forms carry the secrets in clear, while the display masks
 * them.
 */
#include "Sql/Core/ConnectionInfo.hpp"

#include <array>

#include "Support/Display/Display.hpp"

namespace lumra::sql {
namespace {

using support::Json;
using support::JsonObject;
using OptText = std::optional<std::string> ConnectionInfo::*;

// One row of the table: member is the JSON key, label the name in the display, and field the
// pointer to member through which the loops read or set the value. The secret flag affects the
// display alone, so a new sensitive field must set it to be masked there.
struct TextField {
  std::string_view member;
  std::string_view label;
  OptText field;
  bool secret;
};

// The thirteen optional texts in record order; "type" sits between the first and the rest and
// "useSsh" before the last, which the writers and the display put back in place.
constexpr std::array<TextField, 12> kTextFields{{
    {"host", "ciHost", &ConnectionInfo::ciHost, false},
    {"port", "ciPort", &ConnectionInfo::ciPort, false},
    {"database", "ciDatabase", &ConnectionInfo::ciDatabase, false},
    {"user", "ciUser", &ConnectionInfo::ciUser, false},
    {"password", "ciPassword", &ConnectionInfo::ciPassword, true},
    {"sshHost", "ciSshHost", &ConnectionInfo::ciSshHost, false},
    {"sshPort", "ciSshPort", &ConnectionInfo::ciSshPort, false},
    {"sshUser", "ciSshUser", &ConnectionInfo::ciSshUser, false},
    {"sshPassword", "ciSshPassword", &ConnectionInfo::ciSshPassword, true},
    {"sshKeyFile", "ciSshKeyFile", &ConnectionInfo::ciSshKeyFile, false},
    // useSsh comes here
    {"bigQueryKey", "ciBigQueryKey", &ConnectionInfo::ciBigQueryKey, true},
    {"", "", nullptr, false},
}};
// Host to sshKeyFile take indexes 0 to 9, so useSsh goes in just before index 10. A text field
// added ahead of useSsh must raise both this and kLastTextField.
constexpr std::size_t kFieldsBeforeUseSsh = 10;
// An inclusive bound: the loops stop after bigQueryKey at index 10. The row at index 11 has a null
// member pointer, which must not be applied to a record.
constexpr std::size_t kLastTextField = 10;

Json optionalText(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

void appendOptionalText(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    support::appendJsonString(out, *text);
  } else {
    out += "null";
  }
}

// Writes the comma first, so it fits only after an earlier member; this is why nickname is written
// by hand with the opening brace.
void appendMember(std::string& out, std::string_view name) {
  out += ',';
  support::appendJsonString(out, name);
  out += ':';
}

// Absence is tested before secrecy, so a display still tells an unset password (Nothing) from a
// set one (Just and the mask). An empty secret counts as set.
void appendShownText(std::string& out, const std::optional<std::string>& text, bool secret) {
  if (!text) {
    out += "Nothing";
  } else if (secret) {
    out += "Just ";
    out += support::kDisplayMask;
  } else {
    out += "Just ";
    support::appendDisplayText(out, *text);
  }
}

}  // namespace

Json connectionInfoToJson(const ConnectionInfo& info) {
  std::vector<JsonObject::Member> members;
  // Nickname, type, eleven texts from the table and useSsh make 14.
  members.reserve(14);
  members.emplace_back("nickname", optionalText(info.ciNickname));
  members.emplace_back("type", Json(entity::dbTypeText(info.ciType)));
  for (std::size_t i = 0; i <= kLastTextField; ++i) {
    if (i == kFieldsBeforeUseSsh) {
      members.emplace_back("useSsh", info.ciUseSsh ? Json(*info.ciUseSsh) : Json(nullptr));
    }
    members.emplace_back(std::string(kTextFields[i].member),
                         optionalText(info.*kTextFields[i].field));
  }
  return Json(JsonObject::fromMembers(std::move(members)));
}

void appendConnectionInfoJson(std::string& out, const ConnectionInfo& info) {
  out += "{\"nickname\":";
  appendOptionalText(out, info.ciNickname);
  appendMember(out, "type");
  support::appendJsonString(out, entity::dbTypeText(info.ciType));
  for (std::size_t i = 0; i <= kLastTextField; ++i) {
    if (i == kFieldsBeforeUseSsh) {
      appendMember(out, "useSsh");
      // Three states are kept apart: absent gives null, which differs from a stored false.
      out += info.ciUseSsh ? (*info.ciUseSsh ? "true" : "false") : "null";
    }
    appendMember(out, kTextFields[i].member);
    appendOptionalText(out, info.*kTextFields[i].field);
  }
  out += '}';
}

std::string connectionInfoToEncoding(const ConnectionInfo& info) {
  std::string out;
  appendConnectionInfoJson(out, info);
  return out;
}

ConnectionInfo connectionInfoFromJson(const support::JsonIn& in) {
  const auto fields =
      support::JsonFields::record(in, "ConnectionInfo", "Lumra.Sql.Types.ConnectionInfo");
  auto text = [&](std::string_view key) {
    return fields.optionalField(key, [](const support::JsonIn& v) { return v.text("Text"); });
  };
  // The default kind does not survive a successful read, because "type" is required and replaces
  // it.
  ConnectionInfo info;
  info.ciNickname = text("nickname");
  // A null "type" is not missing: the kind reader rejects it with its own text.
  info.ciType = entity::dbTypeFromJSON(fields.required("type"));
  for (std::size_t i = 0; i <= kLastTextField; ++i) {
    // Reading useSsh at its place in the order decides which error is reported: if useSsh and
    // bigQueryKey are both malformed, the one for useSsh is thrown.
    if (i == kFieldsBeforeUseSsh) {
      info.ciUseSsh = fields.optionalField(
          "useSsh", [](const support::JsonIn& v) { return v.boolean("Bool"); });
    }
    info.*kTextFields[i].field = text(kTextFields[i].member);
  }
  return info;
}

std::string showsPrecConnectionInfo(int precedence, const ConnectionInfo& info,
                                    std::string_view rest) {
  std::string out = precedence >= 11 ? "(" : "";
  out += "ConnectionInfo {ciNickname = ";
  appendShownText(out, info.ciNickname, false);
  out += ", ciType = ";
  out += entity::showDBType(info.ciType);
  for (std::size_t i = 0; i <= kLastTextField; ++i) {
    if (i == kFieldsBeforeUseSsh) {
      out += ", ciUseSsh = ";
      out += info.ciUseSsh ? (*info.ciUseSsh ? "Just True" : "Just False") : "Nothing";
    }
    out += ", ";
    out += kTextFields[i].label;
    out += " = ";
    appendShownText(out, info.*kTextFields[i].field, kTextFields[i].secret);
  }
  out += '}';
  if (precedence >= 11) out += ')';
  out += rest;
  return out;
}

std::string showConnectionInfo(const ConnectionInfo& info) {
  return showsPrecConnectionInfo(0, info);
}

}  // namespace lumra::sql

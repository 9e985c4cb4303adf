/*
 * Writes and reads a connection description as JSON, with one encode and one decode shared by the
 * plain and the stored form. The forms differ only in the function passed for "bigQueryKey": the
 * plain pair treats it as text, the stored pair encrypts and decrypts it with the caller's cipher.
 * Loading runs inside jsonFieldFromPersistValue, which turns a decode error into a returned
 * failure.
 */
#include "Entity/Model/BaseConnectionInfo.hpp"

#include <functional>
#include <string_view>
#include <utility>

#include "Entity/Types/JsonField.hpp"

namespace lumra::entity {
namespace {

constexpr std::string_view kConstructor = "BaseConnectionInfo";
constexpr std::string_view kTypeName = "Lumra.Entity.Types.BaseConnectionInfo.BaseConnectionInfo";
constexpr std::string_view kUndecryptable = "the key could not be decrypted";

// Puts the comma first, so another member must already be in the buffer; encode writes "type" by
// hand for that reason.
void appendMember(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  out += ',';
  support::appendJsonString(out, key);
  out += ':';
  if (value) {
    support::appendJsonString(out, *value);
  } else {
    out += "null";
  }
}

// Writes the text directly into one buffer; writeKey appends the "bigQueryKey" value token.
std::string encode(const BaseConnectionInfo& info,
                   const std::function<void(std::string&, const std::string&)>& writeKey) {
  std::string out = "{";
  support::appendJsonString(out, "type");
  out += ':';
  support::appendJsonString(out, dbTypeText(info.type));
  appendMember(out, "nickname", info.nickname);
  appendMember(out, "host", info.host);
  appendMember(out, "port", info.port);
  appendMember(out, "database", info.database);
  out += ",\"useSsh\":";
  // Presence is tested before the value is read, which keeps an absent flag (null) distinct from
  // false.
  out += !info.useSsh ? "null" : (*info.useSsh ? "true" : "false");
  appendMember(out, "sshHost", info.sshHost);
  appendMember(out, "sshPort", info.sshPort);
  out += ",\"bigQueryKey\":";
  // An absent key never reaches writeKey, so the cipher is not called for it.
  if (info.bigQueryKey) {
    writeKey(out, *info.bigQueryKey);
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

// Reads the description; readKey reads a non-null "bigQueryKey" value.
BaseConnectionInfo decode(const support::JsonIn& in,
                          const std::function<std::string(const support::JsonIn&)>& readKey) {
  const auto fields = support::JsonFields::record(in, kConstructor, kTypeName);
  // A missing "type" ends the reading before the other members are looked at.
  const support::JsonIn typeValue = fields.required("type");
  BaseConnectionInfo info;
  // The kind's failures are reported as they are, at the object's own path.
  info.type = dbTypeFromJSON(in.atSamePath(typeValue.value()));
  const auto text = [](const support::JsonIn& v) { return v.text("Text"); };
  info.nickname = fields.optionalField("nickname", text);
  info.host = fields.optionalField("host", text);
  info.port = fields.optionalField("port", text);
  info.database = fields.optionalField("database", text);
  info.useSsh =
      fields.optionalField("useSsh", [](const support::JsonIn& v) { return v.boolean("Bool"); });
  info.sshHost = fields.optionalField("sshHost", text);
  info.sshPort = fields.optionalField("sshPort", text);
  info.bigQueryKey = fields.optionalField("bigQueryKey", readKey);
  return info;
}

}  // namespace

// The key stands in clear in this text, unlike in the stored form.
std::string baseConnectionInfoToEncoding(const BaseConnectionInfo& info) {
  return encode(
      info, [](std::string& out, const std::string& key) { support::appendJsonString(out, key); });
}

// Takes no cipher, so a sealed key, being an object, is refused here as not a text.
BaseConnectionInfo baseConnectionInfoFromJSON(const support::JsonIn& in) {
  return decode(in, [](const support::JsonIn& v) { return v.text("Text"); });
}

SqlType baseConnectionInfoSqlType() { return jsonFieldSqlType(); }

PersistValue baseConnectionInfoToPersistValue(const BaseConnectionInfo& info,
                                              const CredentialCipher& cipher) {
  // The cipher's envelope goes in as a JSON value, not as a quoted string; the reader tells sealed
  // from plain keys by that shape.
  return PersistDbSpecific{encode(info, [&cipher](std::string& out, const std::string& key) {
    support::appendJson(out, encToJSON(cipher.encrypt(key)));
  })};
}

Read<BaseConnectionInfo> baseConnectionInfoFromPersistValue(const PersistValue& value,
                                                            const CredentialCipher& cipher) {
  return jsonFieldFromPersistValue(value, [&cipher](const support::JsonIn& in) {
    return decode(in, [&cipher](const support::JsonIn& v) -> std::string {
      // A key stored before keys were sealed is a plain string.
      if (!looksLikeEncJSON(v.value())) return v.text("Text");
      auto key = cipher.decrypt(encFromJSON(v));
      // Thrown from within decode, so a key that does not open fails the whole description instead
      // of reading as absent.
      if (!key) v.fail(std::string(kUndecryptable));
      return std::move(*key);
    });
  });
}

}  // namespace lumra::entity

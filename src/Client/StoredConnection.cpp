/*
 * Converts stored connections to JSON and back, edits single fields of them and renders them for
 * display. Writing and display go through std::visit, so the variant's alternative picks the
 * output; reading goes the other way and lets the "type" member pick the alternative. The
 * credentials functions serve as the nested step of the entry functions. The JSON carries
 * passwords as they are, while the display replaces them with a mask, so the two outputs are not
 * interchangeable.
 */
#include "Client/StoredConnection.hpp"

#include <utility>

#include "Entity/Types/Field.hpp"
#include "Support/BoundedQuote.hpp"
#include "Support/Display/Display.hpp"

namespace lumra::client {

namespace {

using support::Json;
using support::JsonIn;
using support::JsonObject;

// An absent value is written as an explicit null, so the member is present in the output either
// way.
Json optionalText(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

Json lastConnectedToJson(const std::optional<support::UtcTime>& time) {
  return time ? Json(entity::fieldTimeJsonText(*time)) : Json(nullptr);
}

// Null means never connected and is accepted here; a missing member is refused earlier, by the
// required field lookup in storedConnectionFromJson.
std::optional<support::UtcTime> lastConnectedFromJson(const JsonIn& in) {
  if (in.isNull()) return std::nullopt;
  auto parsed = support::parseUtcTime(in.text("UTCTime"));
  // The parse result holds either a time or the reason it failed. fail throws, so the get below
  // meets only a parsed time.
  if (auto* reason = std::get_if<std::string>(&parsed)) in.fail("could not parse date: " + *reason);
  return std::get<support::UtcTime>(parsed);
}

// The int in these three helpers is unused; it is there so that they fit the callback
// displayOptional takes.
std::string showText(const std::string& text, int) { return support::displayText(text); }
// Ignores the secret altogether, so not even its length shows. A reader can still tell a set
// password from an absent one, since displayOptional handles the absent case itself.
std::string showSecret(const std::string&, int) { return std::string(support::kDisplayMask); }
std::string showTime(const support::UtcTime& time, int) { return entity::fieldTimeJsonText(time); }

}  // namespace

const entity::Bid& storedConnectionId(const StoredConnection& stored) {
  // The explicit reference return type matters: with plain auto the lambda would return a copy,
  // and the caller would get a reference to a dead temporary. The result points into stored and is
  // valid only as long as that entry is alive and keeps its alternative.
  return std::visit([](const auto& s) -> const entity::Bid& { return s.scId; }, stored);
}

const std::optional<support::UtcTime>& storedConnectionLastConnected(
    const StoredConnection& stored) {
  return std::visit(
      [](const auto& s) -> const std::optional<support::UtcTime>& { return s.scLastConnected; },
      stored);
}

// Works on its own copy of the entry, so the caller's original stays as it was unless it is moved
// in.
StoredConnection setStoredConnectionId(StoredConnection stored, entity::Bid id) {
  std::visit([&id](auto& s) { s.scId = std::move(id); }, stored);
  return stored;
}

StoredConnection setStoredConnectionLastConnected(StoredConnection stored, support::UtcTime time) {
  std::visit([time](auto& s) { s.scLastConnected = time; }, stored);
  return stored;
}

Json connectionCredentialsToJson(const ConnectionCredentials& c) {
  return JsonObject{{"user", optionalText(c.ccUser)},
                    {"password", optionalText(c.ccPassword)},
                    {"sshUser", optionalText(c.ccSshUser)},
                    {"sshPassword", optionalText(c.ccSshPassword)},
                    {"sshKeyFile", optionalText(c.ccSshKeyFile)}};
}

Json storedConnectionToJson(const StoredConnection& stored) {
  return std::visit(
      [](const auto& s) -> Json {
        using S = std::decay_t<decltype(s)>;
        // The test must be if constexpr: each branch names a member that only its own alternative
        // has, so a plain if would not compile.
        if constexpr (std::is_same_v<S, StoredConnectionInfo>) {
          return JsonObject{{"type", "info"},
                            {"id", entity::bidToJSON(s.scId)},
                            {"info", sql::connectionInfoToJson(s.scInfo)},
                            {"lastConnected", lastConnectedToJson(s.scLastConnected)}};
        } else {
          // A third alternative added to the variant stops the build here instead of being written
          // out as "credentials".
          static_assert(std::is_same_v<S, StoredConnectionCredentials>);
          return JsonObject{{"type", "credentials"},
                            {"id", entity::bidToJSON(s.scId)},
                            {"credentials", connectionCredentialsToJson(s.scCredentials)},
                            {"lastConnected", lastConnectedToJson(s.scLastConnected)}};
        }
      },
      stored);
}

ConnectionCredentials connectionCredentialsFromJson(const JsonIn& in) {
  const auto fields =
      support::JsonFields::record(in, "ConnectionCredentials", kConnectionCredentialsTypeName);
  auto text = [](const JsonIn& member) { return member.text("Text"); };
  ConnectionCredentials c;
  // The members are read in this order and the first bad one throws. With a number for both user
  // and sshUser, the error names user.
  c.ccUser = fields.optionalField("user", text);
  c.ccPassword = fields.optionalField("password", text);
  c.ccSshUser = fields.optionalField("sshUser", text);
  c.ccSshPassword = fields.optionalField("sshPassword", text);
  c.ccSshKeyFile = fields.optionalField("sshKeyFile", text);
  return c;
}

StoredConnection storedConnectionFromJson(const JsonIn& in) {
  const auto fields = support::JsonFields::plain(in, "StoredConnection");
  // The id and lastConnected are read before the type, so an entry with no id and an unknown type
  // is reported for its id.
  entity::Bid id = fields.field("id", entity::bidFromJSON);
  std::optional<support::UtcTime> lastConnected =
      fields.field("lastConnected", lastConnectedFromJson);
  const std::optional<std::string> type =
      fields.optionalField("type", [](const JsonIn& member) { return member.text("Text"); });
  // An entry without a type counts as "info", so {"id": ..., "lastConnected": null, "info": {...}}
  // is accepted. Testing !type first also keeps the dereference valid.
  if (!type || *type == "info") {
    sql::ConnectionInfo info = fields.field("info", sql::connectionInfoFromJson);
    return StoredConnectionInfo{std::move(id), std::move(info), lastConnected};
  }
  // The comparison is exact, so "Credentials" with a capital falls through to the failure below.
  if (*type == "credentials") {
    ConnectionCredentials credentials = fields.field("credentials", connectionCredentialsFromJson);
    return StoredConnectionCredentials{std::move(id), std::move(credentials), lastConnected};
  }
  in.fail("unknown StoredConnection type: Just " +
          support::displayText(support::boundedQuote(*type)));
}

std::string showsPrecConnectionCredentials(int precedence, const ConnectionCredentials& c) {
  return support::RecordDisplay("ConnectionCredentials")
      .field("ccUser", support::displayOptional(c.ccUser, showText))
      .field("ccPassword", support::displayOptional(c.ccPassword, showSecret))
      .field("ccSshUser", support::displayOptional(c.ccSshUser, showText))
      .field("ccSshPassword", support::displayOptional(c.ccSshPassword, showSecret))
      .field("ccSshKeyFile", support::displayOptional(c.ccSshKeyFile, showText))
      .finish(precedence);
}

std::string showsPrecStoredConnection(int precedence, const StoredConnection& stored) {
  return std::visit(
      [precedence](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        // Rendered once, ahead of the branch, as both alternatives have this field.
        std::string last = support::displayOptional(s.scLastConnected, showTime);
        if constexpr (std::is_same_v<S, StoredConnectionInfo>) {
          return support::RecordDisplay("StoredConnectionInfo")
              .field("scId", entity::showsPrecBid(0, s.scId))
              .field("scInfo", sql::showsPrecConnectionInfo(0, s.scInfo))
              .field("scLastConnected", last)
              .finish(precedence);
        } else {
          return support::RecordDisplay("StoredConnectionCredentials")
              .field("scId", entity::showsPrecBid(0, s.scId))
              .field("scCredentials", showsPrecConnectionCredentials(0, s.scCredentials))
              .field("scLastConnected", last)
              .finish(precedence);
        }
      },
      stored);
}

}  // namespace lumra::client

/*
 * Turns the SSH values into display text and into JSON, and reads them back from JSON. The show
 * functions pass a precedence on to the support helpers, and a value made of other values is shown
 * by calling the show function of each part. The JSON writers and readers mirror each other: a
 * reader looks a field up under the name, or at the array position, where the writer put it.
 * Secrets are masked in the text forms only; the JSON of credentials carries them as they are.
 */
#include "SSH/SshTypes.hpp"

#include <string_view>
#include <vector>

#include "Support/Display/Display.hpp"

namespace lumra::ssh {
namespace {

using support::Json;
using support::JsonArray;
using support::JsonIn;
using support::JsonObject;

// value goes into the record as it stands, so a caller with free text runs it through displayText
// first; a number or the password mask needs no such step.
std::string wrapperForm(std::string_view name, std::string_view field, std::string value,
                        int precedence) {
  return support::RecordDisplay(name).field(field, value).finish(precedence);
}

// Takes raw text and applies displayText itself, unlike wrapperForm.
std::string positionalForm(std::string_view name, const std::string& text, int precedence) {
  return support::displayConstructor(name, {support::displayText(text)}, precedence);
}

std::string showUsername(const Username& value, int precedence) {
  return wrapperForm("Username", "unUsername", support::displayText(value.unUsername), precedence);
}
// The parameter has no name, so the secret cannot reach the text; an empty password shows the same
// mask as a long one.
std::string showPassword(const Password&, int precedence) {
  return wrapperForm("Password", "unPassword", std::string(support::kDisplayMask), precedence);
}
std::string showPrivateKeyFilePath(const PrivateKeyFilePath& value, int precedence) {
  return wrapperForm("PrivateKeyFilePath", "unPrivateKeyFilePath",
                     support::displayText(value.unPrivateKeyFilePath), precedence);
}
std::string showPublicKeyFilePath(const PublicKeyFilePath& value, int precedence) {
  return wrapperForm("PublicKeyFilePath", "unPublicKeyFilePath",
                     support::displayText(value.unPublicKeyFilePath), precedence);
}

// "The key \"name\" was not found": a missing member or an unknown alternative.
[[noreturn]] void failKeyNotFound(const JsonIn& in, std::string_view name) {
  // For an unknown alternative, name is the tag that was read: a tag of "CredsOther" fails with:
  // The key "CredsOther" was not found.
  in.fail("The key \"" + std::string(name) + "\" was not found");
}

// A record's object; a missing member is reported at the record's path, a member's own failure at
// the member's.
const JsonObject& recordObject(const JsonIn& in) { return in.object("record (:*:)"); }

JsonIn recordMember(const JsonIn& in, const JsonObject& object, std::string_view key) {
  const Json* member = object.find(key);
  if (member == nullptr) failKeyNotFound(in, key);
  return in.member(key, *member);
}

std::string textFromJson(const JsonIn& in) { return in.text("Text"); }

}  // namespace

// The result refers into the argument and lives no longer than it does. The lambda names its
// return type so that the user is not copied, and it compiles only while every alternative has a
// member called user.
const Username& credentialsUser(const Credentials& credentials) {
  return std::visit([](const auto& c) -> const Username& { return c.user; }, credentials);
}

std::string showHostname(const Hostname& value, int precedence) {
  return wrapperForm("Hostname", "unHostname", support::displayText(value.unHostname), precedence);
}

std::string showPort(const Port& value, int precedence) {
  return wrapperForm("Port", "unPort", std::to_string(value.unPort), precedence);
}

std::string showHostPort(const HostPort& value, int precedence) {
  // The fields are shown at the default precedence 0, since a record inside a field needs no
  // parentheses.
  return support::RecordDisplay("HostPort")
      .field("host", showHostname(value.host))
      .field("port", showPort(value.port))
      .finish(precedence);
}

std::string showHostSignature(const HostSignature& value, int precedence) {
  return support::RecordDisplay("HostSignature")
      .field("method", positionalForm("EncryptionMethod", value.method.text, 0))
      .field("pubkey", positionalForm("PublicKeyBase64", value.pubkey.text, 0))
      .finish(precedence);
}

std::string showSignatureMismatch(const SignatureMismatch& value, int precedence) {
  return support::RecordDisplay("SignatureMismatch")
      .field("expected", showHostSignature(value.expected))
      .field("actual", showHostSignature(value.actual))
      .finish(precedence);
}

std::string showCredentials(const Credentials& value, int precedence) {
  constexpr int kArg = support::kArgumentPrecedence;
  // A local struct cannot use the function's parameters, so precedence travels in the member p;
  // kArg is a compile-time constant and can be used directly. The fields are arguments of a
  // constructor and are shown at kArg, while p applies to the whole.
  struct Visitor {
    std::string operator()(const CredsPassword& c) const {
      return support::displayConstructor(
          "CredsPassword", {showUsername(c.user, kArg), showPassword(c.password, kArg)}, p);
    }
    std::string operator()(const CredsAutoKey& c) const {
      return support::displayConstructor(
          "CredsAutoKey", {showUsername(c.user, kArg), showPassword(c.passphrase, kArg)}, p);
    }
    std::string operator()(const CredsPrivateKey& c) const {
      return support::displayConstructor(
          "CredsPrivateKey",
          {showUsername(c.user, kArg), showPassword(c.passphrase, kArg),
           showPrivateKeyFilePath(c.privateKey, kArg)},
          p);
    }
    std::string operator()(const CredsKeyPair& c) const {
      return support::displayConstructor(
          "CredsKeyPair",
          {showUsername(c.user, kArg), showPassword(c.passphrase, kArg),
           showPrivateKeyFilePath(c.privateKey, kArg), showPublicKeyFilePath(c.publicKey, kArg)},
          p);
    }
    int p;
  };
  return std::visit(Visitor{precedence}, value);
}

// The port is mixed in last by exclusive or, so with a 64-bit size_t two ports of one host and
// salt never collide: 22 and 23 differ in the lowest bit, and so do their hashes. Equal values
// hash alike only under the same salt.
std::size_t hashHostPort(const HostPort& value, std::size_t salt) noexcept {
  std::size_t h = salt ^ std::hash<std::string>{}(value.host.unHostname);
  return (h * 16777619u) ^ static_cast<std::size_t>(value.port.unPort);
}

Json hostnameToJson(const Hostname& value) { return Json(value.unHostname); }
// The cast settles on one integer type, whichever type std::int64_t names on the platform.
Json portToJson(const Port& value) { return Json(static_cast<long long>(value.unPort)); }

Json hostPortToJson(const HostPort& value) {
  return JsonObject{{"host", hostnameToJson(value.host)}, {"port", portToJson(value.port)}};
}

Json hostSignatureToJson(const HostSignature& value) {
  return JsonObject{{"method", Json(value.method.text)}, {"pubkey", Json(value.pubkey.text)}};
}

Json signatureMismatchToJson(const SignatureMismatch& value) {
  return JsonObject{{"actual", hostSignatureToJson(value.actual)},
                    {"expected", hostSignatureToJson(value.expected)}};
}

Json credentialsToJson(const Credentials& value) {
  struct Visitor {
    Json operator()(const CredsPassword& c) const {
      return tagged("CredsPassword", {c.user.unUsername, c.password.unPassword});
    }
    Json operator()(const CredsAutoKey& c) const {
      return tagged("CredsAutoKey", {c.user.unUsername, c.passphrase.unPassword});
    }
    Json operator()(const CredsPrivateKey& c) const {
      return tagged("CredsPrivateKey", {c.user.unUsername, c.passphrase.unPassword,
                                        c.privateKey.unPrivateKeyFilePath});
    }
    Json operator()(const CredsKeyPair& c) const {
      return tagged("CredsKeyPair",
                    {c.user.unUsername, c.passphrase.unPassword, c.privateKey.unPrivateKeyFilePath,
                     c.publicKey.unPublicKeyFilePath});
    }
    // The fields lose their names here, so their order is the format: user "ann" with password
    // "pw" gives the contents ["ann", "pw"], and credentialsFromJson takes them back by position.
    // A change of order has to be made in both.
    static Json tagged(const char* tag, const std::vector<std::string>& fields) {
      JsonArray contents(fields.begin(), fields.end());
      return JsonObject{{"tag", Json(tag)}, {"contents", Json(std::move(contents))}};
    }
  };
  return std::visit(Visitor{}, value);
}

Hostname hostnameFromJson(const JsonIn& in) { return Hostname{textFromJson(in)}; }

Port portFromJson(const JsonIn& in) { return Port{in.wholeNumber<std::int64_t>("Int")}; }

HostPort hostPortFromJson(const JsonIn& in) {
  const JsonObject& object = recordObject(in);
  // The host is read first, so when both members are wrong the failure names the host.
  Hostname host = hostnameFromJson(recordMember(in, object, "host"));
  Port port = portFromJson(recordMember(in, object, "port"));
  return HostPort{std::move(host), port};
}

HostSignature hostSignatureFromJson(const JsonIn& in) {
  const JsonObject& object = recordObject(in);
  EncryptionMethod method{textFromJson(recordMember(in, object, "method"))};
  PublicKeyBase64 pubkey{textFromJson(recordMember(in, object, "pubkey"))};
  return HostSignature{std::move(method), std::move(pubkey)};
}

SignatureMismatch signatureMismatchFromJson(const JsonIn& in) {
  const JsonObject& object = recordObject(in);
  HostSignature expected = hostSignatureFromJson(recordMember(in, object, "expected"));
  HostSignature actual = hostSignatureFromJson(recordMember(in, object, "actual"));
  return SignatureMismatch{std::move(expected), std::move(actual)};
}

// The tag is judged before the contents: it fixes how many texts are expected, and only an array
// of exactly that length is read.
Credentials credentialsFromJson(const JsonIn& in) {
  const support::JsonFields fields = support::JsonFields::plain(in, "Object").withoutPathSteps();
  const std::string tag = fields.tag("tag");
  std::size_t arity = 0;
  if (tag == "CredsPassword" || tag == "CredsAutoKey") {
    arity = 2;
  } else if (tag == "CredsPrivateKey") {
    arity = 3;
  } else if (tag == "CredsKeyPair") {
    arity = 4;
  } else {
    // This call does not return, so arity is 2, 3 or 4 from here on.
    failKeyNotFound(in, tag);
  }
  const JsonIn contents = fields.required("contents");
  const JsonArray& items = contents.array("product (:*:)");
  // Guards the fixed indexes below and refuses surplus elements too. A CredsKeyPair with three
  // elements fails with "When expecting a product of 4 values, encountered an Array of 3 elements
  // instead".
  if (items.size() != arity) {
    in.fail("When expecting a product of " + std::to_string(arity) +
            " values, encountered an Array of " + std::to_string(items.size()) +
            " elements instead");
  }
  std::vector<std::string> f;
  // Each element is read at the path of the credentials themselves, so the failure of a non-text
  // element does not tell its index.
  for (const Json& item : items) f.push_back(textFromJson(in.atSamePath(item)));
  if (tag == "CredsPassword") return CredsPassword{{f[0]}, {f[1]}};
  if (tag == "CredsAutoKey") return CredsAutoKey{{f[0]}, {f[1]}};
  if (tag == "CredsPrivateKey") return CredsPrivateKey{{f[0]}, {f[1]}, {f[2]}};
  // The tag was checked above, so only CredsKeyPair is left here.
  return CredsKeyPair{{f[0]}, {f[1]}, {f[2]}, {f[3]}};
}

}  // namespace lumra::ssh

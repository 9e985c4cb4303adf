/*
 * Pins down the observable behaviour of the SSH value types: their text and JSON forms, their
 * ordering, the texts of decoding failures, and the in-memory known-hosts store. Much of it is
 * table-driven: a row holds an input or its rendered result next to the exact expected text, and a
 * loop compares them, so a change in spacing, key order or wording fails a test. Two small
 * builders supply the host and signature values used throughout. The store tests work through
 * copies of a handle and through several threads, because the stored entries are shared state
 * behind that handle.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <thread>
#include <vector>

#include "SSH/KnownHosts.hpp"
#include "SSH/SshError.hpp"
#include "SSH/SshHandles.hpp"
#include "SSH/SshTypes.hpp"
#include "Support/Json/Json.hpp"

namespace lumra::ssh {
namespace {

using support::Json;
using support::JsonIn;
using support::parseJson;
using support::writeJson;

// The port is a signed 64-bit number and is passed on unchecked, so tests can build values such as
// -1 that no real connection would use.
HostPort hostPort(std::string host, std::int64_t port) {
  return HostPort{{std::move(host)}, {port}};
}
HostSignature signature(std::string method, std::string key) {
  return HostSignature{{std::move(method)}, {std::move(key)}};
}

// The number passed to a show function is the surrounding precedence: at 11 a value with fields is
// wrapped in parentheses, at 0 it is not, and a bare name such as FailedToCreateSSHSession stays
// bare even at 11. Non-ASCII text is escaped as decimal code points, so the bytes C3 A9 become
// \233. A \& follows when the next character would otherwise be read as part of the escape, as
// with the digit 1 after \233 or the H after \SO.
TEST(SshTypesTest, TextFormsNestRecordsQuoteTextsAndMaskPasswords) {
  const struct {
    // Both columns own their text, so a row built from a temporary, such as the exception whose
    // what() is read, stays valid after that temporary is gone.
    std::string actual;
    std::string expected;
  } cases[] = {
      {showHostPort(hostPort("d\"b\\\n\xC3\xA9"
                             "1",
                             -1)),
       "HostPort {host = Hostname {unHostname = \"d\\\"b\\\\\\n\\233\\&1\"}, port = Port {unPort "
       "= -1}}"},
      {showHostname(Hostname{"\x0EH"}, 11), "(Hostname {unHostname = \"\\SO\\&H\"})"},
      {showHostSignature(signature("aes128-ctr", "K")),
       "HostSignature {method = EncryptionMethod \"aes128-ctr\", pubkey = PublicKeyBase64 \"K\"}"},
      {showCredentials(CredsKeyPair{{"u"}, {"secret"}, {"/k"}, {"/k.pub"}}, 11),
       "(CredsKeyPair (Username {unUsername = \"u\"}) (Password {unPassword = <hidden>}) "
       "(PrivateKeyFilePath {unPrivateKeyFilePath = \"/k\"}) (PublicKeyFilePath "
       "{unPublicKeyFilePath = \"/k.pub\"}))"},
      {showsPrecSshError(11, ssherror::FailedToSetSSHOption{sshoption::SSHLogVerbosity{}}),
       "(FailedToSetSSHOption (SSHLogVerbosity LogNone))"},
      {showsPrecSshOption(0, sshoption::SSHPort{-1}), "SSHPort (-1)"},
      {showsPrecSshOption(0, sshoption::SSHPort{22}), "SSHPort 22"},
      {showsPrecSshError(11, ssherror::FailedToCreateSSHSession{}), "FailedToCreateSSHSession"},
      {showsPrecSshError(0, ssherror::FailedToValidateServerPublicKey{UnknownServerError{
                                hostPort("h", 22), signature("m", "k")}}),
       "FailedToValidateServerPublicKey (UnknownServerError {server = HostPort {host = Hostname "
       "{unHostname = \"h\"}, port = Port {unPort = 22}}, signature = HostSignature {method = "
       "EncryptionMethod \"m\", pubkey = PublicKeyBase64 \"k\"}})"},
      {SSHException(ssherror::IncorrectPassword{}, "bad", -1).what(),
       "SSHException IncorrectPassword \"bad\" (-1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
  // The password never shows, not even its length.
  EXPECT_EQ(showCredentials(CredsPassword{{"u"}, {""}}),
            showCredentials(CredsPassword{{"u"}, {"a long secret"}}));
}

TEST(SshTypesTest, OrderIsByCodePointThenPort) {
  // The host decides before the port: 'A' (0x41) sorts below 'a' (0x61) although 80 is greater
  // than 22.
  EXPECT_LT(hostPort("A", 80), hostPort("a", 22));
  EXPECT_LT(hostPort("", 99), hostPort("a", 0));
  EXPECT_LT(hostPort("ab", 22), hostPort("abc", 22));
  // U+FFFF against U+10000 tells code point order from UTF-16 order, where the second would start
  // with the surrogate D800 and sort first. Comparing the UTF-8 bytes as unsigned values gives the
  // right result, since EF is below F0.
  EXPECT_LT(hostPort("\xEF\xBF\xBF", 22), hostPort("\xF0\x90\x80\x80", 22));
  EXPECT_LT(hostPort("a", -1), hostPort("a", 0));
  EXPECT_NE(signature("m1", "k"), signature("m2", "k"));
  // The kind of credentials outranks the fields, so user "z" with a password sorts before user "a"
  // with an automatic key.
  EXPECT_LT(Credentials(CredsPassword{{"z"}, {}}), Credentials(CredsAutoKey{{"a"}, {}}));
}

TEST(SshTypesTest, ErrorsAndExceptionsOrderByAlternativeThenFields) {
  namespace e = ssherror;
  // Neighbours are chosen so that a later field would give the opposite answer if it were compared
  // too early. Host "z" in an unknown-server error still precedes host "a" in a mismatch error,
  // because the nested alternative is compared first. Reordering the alternatives of the variant
  // types would break this list.
  const std::vector<SSHError> ascending = {
      e::FailedToCreateSSHConnection{},
      e::FailedToSetSSHOption{sshoption::SSHHost{{"z"}}},
      e::FailedToSetSSHOption{sshoption::SSHPort{-5}},
      e::FailedToAuthenticate{"Z"},
      e::FailedToAuthenticate{"a"},
      e::FailedToAuthenticate{"ab"},
      e::FailedToValidateServerPublicKey{
          UnknownServerError{hostPort("z", 22), signature("m", "k")}},
      e::FailedToValidateServerPublicKey{
          SignatureMismatchError{hostPort("a", 22), {signature("m", "k"), signature("m", "j")}}},
      e::UnexpectedNullString{},
  };
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(ascending[i], ascending[i + 1]) << showsPrecSshError(0, ascending[i]);
    EXPECT_EQ(ascending[i] <=> ascending[i], std::strong_ordering::equal);
  }
  // Exceptions compare by error, then message, then code. The first entry has the largest message
  // and code yet sorts lowest because of its error; the last two differ in code alone, -1 before
  // 0.
  const std::vector<SSHException> exceptions = {
      SSHException(e::InvalidPrivateKey{}, "z", 9),
      SSHException(e::IncorrectPassword{}, "a", 0),
      SSHException(e::IncorrectPassword{}, "b", -1),
      SSHException(e::IncorrectPassword{}, "b", 0),
  };
  for (std::size_t i = 0; i + 1 < exceptions.size(); ++i) {
    EXPECT_LT(exceptions[i], exceptions[i + 1]) << exceptions[i].what();
    EXPECT_GT(exceptions[i + 1], exceptions[i]) << exceptions[i].what();
  }
  EXPECT_EQ(std::max(exceptions[1], exceptions[3]), exceptions[3]);
}

TEST(SshTypesTest, HandlesShowAsRecordsAndOrderByUnsignedAddress) {
  // Makes a pointer from a plain number. These addresses refer to no real libssh object, so they
  // may be printed and compared but not dereferenced or passed to the library.
  const auto address = [](std::uintptr_t value) { return reinterpret_cast<void*>(value); };
  const handle::Session session{static_cast<ssh_session>(address(0xdeadbeef))};
  // Addresses are padded to 16 hex digits, and the UINTPTR_MAX row expects sixteen f digits, which
  // assumes 64-bit pointers. A descriptor is shown as a signed decimal instead.
  const struct {
    std::string actual;
    std::string expected;
  } cases[] = {
      {showHandle(handle::Session{}), "Session {unSession = 0x0000000000000000}"},
      {showHandle(session, 11), "(Session {unSession = 0x00000000deadbeef})"},
      {showHandle(handle::Connection{session}, 11),
       "(Connection {unConnection = Session {unSession = 0x00000000deadbeef}})"},
      {showHandle(handle::Channel{static_cast<ssh_channel>(address(0xABC))}),
       "Channel {unChannel = 0x0000000000000abc}"},
      {showHandle(handle::PrivateKey{static_cast<ssh_key>(address(1))}),
       "PrivateKey {unPrivateKey = 0x0000000000000001}"},
      {showHandle(handle::PublicKey{static_cast<ssh_key>(address(UINTPTR_MAX))}),
       "PublicKey {unPublicKey = 0xffffffffffffffff}"},
      {showHandle(handle::Fd{-1}, 11), "(Fd {unFd = -1})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
  // With all bits set, this address would be -1 as a signed number and sort below 0xdeadbeef; it
  // must sort above.
  const handle::Session high{static_cast<ssh_session>(address(UINTPTR_MAX))};
  EXPECT_LT(session, high);
  EXPECT_LT(handle::Connection{session}, handle::Connection{high});
  EXPECT_EQ(handle::Connection{session}, handle::Connection{session});
  EXPECT_LT(handle::Channel{}, handle::Channel{static_cast<ssh_channel>(address(1))});
  // Descriptors keep signed order, unlike addresses, so -1 comes before 0.
  EXPECT_LT(handle::Fd{-1}, handle::Fd{0});
}

// Stepping past either end throws instead of wrapping or clamping, and a number outside the
// accepted range is rejected the same way.
TEST(SshTypesTest, LogVerbosityStepsStopAtTheEnds) {
  EXPECT_EQ(succLogVerbosity(LogVerbosity::LogNone), LogVerbosity::LogWarning);
  EXPECT_EQ(predLogVerbosity(LogVerbosity::LogFunctions), LogVerbosity::LogPacket);
  EXPECT_THROW(succLogVerbosity(LogVerbosity::LogFunctions), support::Error);
  EXPECT_THROW(predLogVerbosity(LogVerbosity::LogNone), support::Error);
  EXPECT_THROW(logVerbosityFromNumber(5), support::Error);
}

TEST(SshTypesTest, JsonFormsAreExactAndReadBack) {
  EXPECT_EQ(writeJson(hostPortToJson(hostPort("dbserver", 2222))),
            R"({"host":"dbserver","port":2222})");
  // The written key order is part of the form: "actual" comes out before "expected", although the
  // initializer gives the expected signature first.
  EXPECT_EQ(writeJson(signatureMismatchToJson({signature("a", "1"), signature("b", "2")})),
            R"({"actual":{"method":"b","pubkey":"2"},"expected":{"method":"a","pubkey":"1"}})");
  // Credentials are written as a tag plus a positional array, and an empty password keeps its
  // place in it. Unlike the text form, JSON carries the password itself, which reading back
  // depends on.
  EXPECT_EQ(writeJson(credentialsToJson(CredsPassword{{"deploy"}, {""}})),
            R"({"tag":"CredsPassword","contents":["deploy",""]})");

  // Reading goes by key, so member order does not matter and the unknown "note" is ignored.
  const Json reordered = parseJson(R"({"port":2222,"host":"dbserver","note":1})");
  EXPECT_EQ(hostPortFromJson(JsonIn(reordered)), hostPort("dbserver", 2222));
  const Credentials keyPair = CredsKeyPair{{"u"}, {"p"}, {"/k"}, {"/k.pub"}};
  const Json keyPairJson = credentialsToJson(keyPair);
  EXPECT_EQ(credentialsFromJson(JsonIn(keyPairJson)), keyPair);
  const ServerValidationError mismatch =
      SignatureMismatchError{hostPort("h", 22), {signature("a", "1"), signature("b", "2")}};
  const Json mismatchJson = serverValidationErrorToJson(mismatch);
  EXPECT_EQ(serverValidationErrorFromJson(JsonIn(mismatchJson)), mismatch);
  const Json unknown = serverValidationErrorToJson(UnknownServerError{hostPort("h", 1), {}});
  // The three members are the tag, the server and the signature: this error's fields sit beside
  // the tag, not under "contents", and the signature is written even when its texts are empty.
  EXPECT_EQ(unknown.asObject()->size(), 3u);
}

TEST(SshTypesTest, JsonReadingFailsWithFixedTexts) {
  const struct {
    std::string json;
    // Wrapping each reader in a lambda that drops the result lets readers with different return
    // types share one column.
    std::function<void(const JsonIn&)> read;
    std::string text;
    // Rows that leave this out expect the failure at the document root. A missing key is reported
    // at the object that lacks it, while a value of the wrong type is reported at its own path,
    // such as $.expected.pubkey.
    std::string path = "$";
  } cases[] = {
      {R"({"host":"h","port":null})", [](const JsonIn& in) { hostPortFromJson(in); },
       "expected Int, encountered Null", "$.port"},
      {R"({"host":"h","port":2222.9})", [](const JsonIn& in) { hostPortFromJson(in); },
       "expected Int, a whole number, encountered 2222.9", "$.port"},
      {R"({"host":5,"port":1})", [](const JsonIn& in) { hostPortFromJson(in); },
       "expected Text, encountered Number", "$.host"},
      {R"([])", [](const JsonIn& in) { hostPortFromJson(in); },
       "expected record (:*:), encountered Array"},
      {R"({"Host":"h"})", [](const JsonIn& in) { hostPortFromJson(in); },
       "The key \"host\" was not found"},
      {R"({})", [](const JsonIn& in) { signatureMismatchFromJson(in); },
       "The key \"expected\" was not found"},
      {R"({"expected":{"method":"m","pubkey":1},"actual":{"method":"m","pubkey":"k"}})",
       [](const JsonIn& in) { signatureMismatchFromJson(in); }, "expected Text, encountered Number",
       "$.expected.pubkey"},
      {R"({"tag":"credspassword","contents":[]})",
       [](const JsonIn& in) { credentialsFromJson(in); },
       "The key \"credspassword\" was not found"},
      {R"({"tag":"CredsPassword","contents":["a","b","c"]})",
       [](const JsonIn& in) { credentialsFromJson(in); },
       "When expecting a product of 2 values, encountered an Array of 3 elements instead"},
      {R"({"contents":[]})", [](const JsonIn& in) { credentialsFromJson(in); },
       "key \"tag\" not present"},
      {R"({"tag":"unknownServerError"})",
       [](const JsonIn& in) { serverValidationErrorFromJson(in); },
       "The key \"unknownServerError\" was not found"},
      {R"({"tag":"UnknownServerError"})",
       [](const JsonIn& in) { serverValidationErrorFromJson(in); },
       "The key \"server\" was not found"},
      {R"({"tag":"UnknownServerError","server":{"host":"h","port":1}})",
       [](const JsonIn& in) { serverValidationErrorFromJson(in); },
       "The key \"signature\" was not found"},
      {R"(4)", [](const JsonIn& in) { logVerbosityFromJson(in); },
       "expected Text, encountered Number"},
  };
  // When several things are wrong, the first one read is reported: {"Host":"h"} lacks both keys
  // but names "host", since matching is case-sensitive and the host is read before the port.
  for (const auto& c : cases) {
    const Json value = parseJson(c.json);
    try {
      c.read(JsonIn(value));
      // Reached when the reader accepts the input. The failure is non-fatal, so the remaining rows
      // still run.
      ADD_FAILURE() << c.json << " was read";
    } catch (const support::JsonDecodeError& e) {
      EXPECT_EQ(e.text(), c.text) << c.json;
      EXPECT_EQ(e.path().toText(), c.path) << c.json;
    }
  }
}

TEST(KnownHostsTest, InMemoryStoreKeysByExactHostAndPort) {
  const KnownHostsDB db = newInMemoryKnownHostsDB();
  const KnownHostsDB other = newInMemoryKnownHostsDB();
  // Copied before anything is inserted, so finding the entry through it later proves that copies
  // share one store, while a second call to the factory gives a separate one.
  const KnownHostsDB copy = db;
  EXPECT_EQ(db.khdbLookup(hostPort("db", 22)), std::nullopt);
  db.khdbInsert(hostPort("db", 22), signature("m", "S"));
  db.khdbInsert(hostPort("dbx", 22), signature("m", "P"));
  EXPECT_EQ(copy.khdbLookup(hostPort("db", 22)), signature("m", "S"));
  EXPECT_EQ(db.khdbLookup(hostPort("db", 2222)), std::nullopt);
  EXPECT_EQ(db.khdbLookup(hostPort("DB", 22)), std::nullopt);
  EXPECT_EQ(other.khdbLookup(hostPort("db", 22)), std::nullopt);
  // Inserting under an existing key replaces the signature and leaves the entry for "dbx" alone.
  db.khdbInsert(hostPort("db", 22), signature("m", "T"));
  EXPECT_EQ(db.khdbLookup(hostPort("db", 22)), signature("m", "T"));
  EXPECT_EQ(db.khdbLookup(hostPort("dbx", 22)), signature("m", "P"));
}

TEST(KnownHostsTest, ConcurrentInsertsAreNeverLost) {
  const KnownHostsDB db = newInMemoryKnownHostsDB();
  {
    // The threads join when this block ends, so the lookups below start after the last insert has
    // finished.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 16; ++t) {
      // The loop counter is captured by value because it changes while threads run; the store can
      // be captured by reference because it outlives the block.
      threads.emplace_back([&db, t] {
        for (int i = 0; i < 50; ++i) db.khdbInsert(hostPort("h" + std::to_string(t), i), {});
      });
    }
  }
  for (int t = 0; t < 16; ++t) {
    for (int i = 0; i < 50; ++i) {
      // 16 hosts with 50 ports each make 800 distinct keys. The stored signatures are empty, so
      // presence is what gets checked.
      EXPECT_TRUE(db.khdbLookup(hostPort("h" + std::to_string(t), i)).has_value());
    }
  }
}

}  // namespace
}  // namespace lumra::ssh

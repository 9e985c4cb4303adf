/*
 * Gives the crypto tests predictable random bytes, RSA keys that are made once and reused, and a
 * scratch folder in which the openssl command-line tool can work on the same keys and data. A test
 * writes its inputs or a key as PEM into an OpensslScratch, runs openssl on those paths and reads
 * the result back; the folder goes with the object. Tests should ask opensslAvailable first, since
 * run expects the tool to be there.
 */
#include "CryptoTestSupport.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "Crypto/OpenSslRsa.hpp"
#include "TestSupport/Process.hpp"

namespace lumra::crypto {

// The bytes count upwards across calls: if next_ is 0, bytes(3) gives 00 01 02 and a following
// bytes(2) gives 03 04. The size of each draw is recorded in draws_.
std::string CountingRandomSource::bytes(std::size_t n) {
  draws_.push_back(n);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(next_++);
  return out;
}

// Making an RSA key is slow, so each size is generated once per process. The lock is held while
// generating, so two threads cannot both make the same size. The reference stays valid after the
// lock is released because a std::map does not move its entries when others are added.
const KeyPair& testKeyPair(int bits) {
  static std::mutex mutex;
  static std::map<int, KeyPair> pairs;
  const std::lock_guard lock(mutex);
  auto found = pairs.find(bits);
  if (found == pairs.end()) {
    const RsaPrivateKey key = generateRsaKey(bits, 65537);
    found = pairs.emplace(bits, KeyPair{publicKeyFromRsa(key.pub), privateKeyFromRsa(key)}).first;
  }
  return found->second;
}

// Leaves only n, e and d, for testing private key operations without the primes. It works on a
// copy, so the shared pair from testKeyPair is not changed.
KeyPair withoutFactors(const KeyPair& keys) {
  RsaPrivateKey key = keys.privateKey.privKey;
  key.p = key.q = key.dP = key.dQ = key.qinv = RsaInteger();
  return KeyPair{keys.publicKey, privateKeyFromRsa(key)};
}

OpensslScratch::OpensslScratch() {
  std::string pattern = (std::filesystem::temp_directory_path() / "lumra-crypto-XXXXXX").string();
  // mkdtemp replaces the six X in place, which is why it gets the string's own buffer and dir_ is
  // set only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot make a scratch directory";
  dir_ = pattern;
}

OpensslScratch::~OpensslScratch() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string OpensslScratch::path(const std::string& name) const { return (dir_ / name).string(); }

void OpensslScratch::write(const std::string& name, const std::string& bytes) const {
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before openssl is run on it.
  std::ofstream(path(name), std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string.
std::string OpensslScratch::read(const std::string& name) const {
  std::ifstream in(path(name), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A status other than 0 is recorded as a test failure here, so callers need not check the result.
// The arguments must not be empty, as the message uses the first.
int OpensslScratch::run(const std::vector<std::string>& args) const {
  testsupport::ChildProcess child("/usr/bin/openssl", args);
  const std::optional<int> status = child.waitForExit();
  EXPECT_EQ(status, 0) << "openssl " << args.front() << ": " << child.err();
  return status.value_or(-1);
}

std::string OpensslScratch::writePrivateKeyPem(const std::string& name,
                                               const PrivateKey& key) const {
  const RsaPrivateKey& k = key.privKey;
  // The builder keeps only pointers to the numbers, so they must live until
  // OSSL_PARAM_BLD_to_param has run.
  std::vector<std::unique_ptr<BIGNUM, decltype(&BN_free)>> numbers;
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(),
                                                                      &OSSL_PARAM_BLD_free);
  const std::pair<const char*, const RsaInteger*> named[] = {
      {OSSL_PKEY_PARAM_RSA_N, &k.pub.n},      {OSSL_PKEY_PARAM_RSA_E, &k.pub.e},
      {OSSL_PKEY_PARAM_RSA_D, &k.d},          {OSSL_PKEY_PARAM_RSA_FACTOR1, &k.p},
      {OSSL_PKEY_PARAM_RSA_FACTOR2, &k.q},    {OSSL_PKEY_PARAM_RSA_EXPONENT1, &k.dP},
      {OSSL_PKEY_PARAM_RSA_EXPONENT2, &k.dQ}, {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &k.qinv}};
  for (const auto& [param, value] : named) {
    const std::string& bytes = value->bytes();
    // Reads the bytes as big-endian, most significant first.
    numbers.emplace_back(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                                   static_cast<int>(bytes.size()), nullptr),
                         &BN_free);
    OSSL_PARAM_BLD_push_BN(bld.get(), param, numbers.back().get());
  }
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld.get()),
                                                                 &OSSL_PARAM_free);
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), &EVP_PKEY_CTX_free);
  EVP_PKEY* raw = nullptr;
  EXPECT_EQ(EVP_PKEY_fromdata_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_KEYPAIR, params.get()), 1);
  // EVP_PKEY_fromdata hands over a new key through the raw pointer; from here on it is freed
  // automatically.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(raw, &EVP_PKEY_free);
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path(name).c_str(), "w"),
                                                     &std::fclose);
  // No cipher is given, so the key is written unencrypted and openssl asks for no passphrase. The
  // file is closed on return, before the caller can use the path.
  EXPECT_EQ(PEM_write_PrivateKey(file.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
  return path(name);
}

bool opensslAvailable() {
  if (access("/usr/bin/openssl", X_OK) == 0) return true;
  const char* requireAll = std::getenv("LUMRA_TEST_REQUIRE_ALL");
  // With the variable set to 1, an absent tool is a failure, so a run meant to be complete cannot
  // pass by leaving these tests out.
  if (requireAll != nullptr && std::string(requireAll) == "1") {
    ADD_FAILURE() << "the openssl command-line tool is required but absent";
  }
  return false;
}

std::string hexOf(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // A char may be signed: without the cast, byte 0xFF would be -1 and index outside the table.
    // Byte 0xAF gives "af".
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

}  // namespace lumra::crypto

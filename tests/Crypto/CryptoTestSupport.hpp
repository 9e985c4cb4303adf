#pragma once
// Shared pieces of the encryption tests: a predictable RandomSource, RSA keys made once per test
// process, and the openssl command-line tool in a scratch directory.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "Crypto/RandomSource.hpp"
#include "Crypto/RsaKeys.hpp"

namespace lumra::crypto {

// Gives the bytes 0, 1, 2, ... (mod 256) continuing across draws, and records each draw's size.
class CountingRandomSource final : public RandomSource {
 public:
  std::string bytes(std::size_t n) override;
  const std::vector<std::size_t>& draws() const noexcept { return draws_; }

 private:
  unsigned char next_ = 0;
  std::vector<std::size_t> draws_;
};

// A key pair with a modulus of `bits` bits, made on first use and kept for the process.
const KeyPair& testKeyPair(int bits);

// The key pair with the same numbers but p, q, dP, dQ and qinv all 0.
KeyPair withoutFactors(const KeyPair& keys);

// A scratch directory for files handed to the openssl tool, removed on destruction.
class OpensslScratch {
 public:
  OpensslScratch();
  OpensslScratch(const OpensslScratch&) = delete;
  OpensslScratch& operator=(const OpensslScratch&) = delete;
  ~OpensslScratch();

  // The path of name inside the directory.
  std::string path(const std::string& name) const;
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  // Runs openssl with args; its exit status (0 on success). Fails the test with its error output
  // when the status is not 0.
  int run(const std::vector<std::string>& args) const;
  // The private key as a PEM file (written by OpenSSL's own encoder), its name returned.
  std::string writePrivateKeyPem(const std::string& name, const PrivateKey& key) const;

 private:
  std::filesystem::path dir_;
};

// True when the openssl tool can be run. When it cannot and LUMRA_TEST_REQUIRE_ALL=1, the
// calling test fails; otherwise the caller skips.
bool opensslAvailable();

std::string hexOf(const std::string& bytes);

}  // namespace lumra::crypto

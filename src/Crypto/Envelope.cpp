/*
 * Seals a JSON value under a fresh AES key that is itself enciphered with RSA, and opens such
 * envelopes again. encrypt draws the key material, wraps it with encryptSymmetricKey, then pads
 * and enciphers the text; decryptJson undoes these steps, recovering the material before it
 * touches the value's bytes. Both directions share aesCbc, and both depend on the IV standing
 * before the key in the wrapped material. Failures with the key material throw, while a bad
 * padding or text gives nullopt.
 */
#include "Crypto/Envelope.hpp"

#include <openssl/evp.h>

#include <memory>

#include "Crypto/Oaep.hpp"
#include "Crypto/OpenSslRsa.hpp"
#include "Crypto/TextB64.hpp"
#include "Support/Display/Display.hpp"
#include "Support/Error.hpp"

namespace lumra::crypto {
namespace {

constexpr std::size_t kAesKeyLength = 16;
// 16 + 16 = 32 bytes, the exact length decryptSymmetricKey demands. With the 66 bytes OAEP takes,
// sealing needs a modulus of at least 98 bytes.
constexpr std::size_t kKeyMaterialLength = kAesBlockLength + kAesKeyLength;
// OAEP with SHA-256 leaves modulus length - 66 bytes for the message.
constexpr std::size_t kEncryptModulusMinimum = kOaepMinimumModulusLength + kKeyMaterialLength;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};

[[noreturn]] void raise(CryptoFailure failure) { throw CryptoException(failure); }

// The AES key set-up: the cipher for the key's length.
const EVP_CIPHER* initCipher(std::string_view key) {
  // The key length alone selects the AES variant. Keys generated here have 16 bytes and so use
  // AES-128.
  switch (key.size()) {
    case 16:
      return EVP_aes_128_cbc();
    case 24:
      return EVP_aes_192_cbc();
    case 32:
      return EVP_aes_256_cbc();
    default:
      raise(AESError{AesFailure::CryptoError_KeySizeInvalid});
  }
}

void makeCipherIV(std::string_view iv) {
  if (iv.size() != kAesBlockLength) raise(InitError{});
}

// AES-CBC over whole blocks, without OpenSSL's padding (ours is applied and checked apart).
std::string aesCbc(const SymmetricKey& key, std::string_view input, bool encrypting) {
  // Both lengths are checked before OpenSSL sees the buffers, since it reads as many key and IV
  // bytes as the cipher needs and is never told their size.
  const EVP_CIPHER* cipher = initCipher(key.skKey);
  makeCipherIV(key.skIv);
  const std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.skKey.data());
  const auto* ivBytes = reinterpret_cast<const unsigned char*>(key.skIv.data());
  // One spare block, because EVP_CipherUpdate may in general write up to a block more than its
  // input.
  std::string out(input.size() + kAesBlockLength, '\0');
  int written = 0;
  int finalWritten = 0;
  auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
  // The order of the calls counts: the context must be set up before its padding can be switched
  // off, and that must happen before the final step. With padding off, the final step fails if the
  // input is not whole blocks.
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), cipher, nullptr, keyBytes, ivBytes, encrypting ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), outBytes, &written,
                       reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), outBytes + written, &finalWritten) != 1) {
    throw support::Error(support::ErrorKind::Internal, "AES-CBC failed");
  }
  // Cuts the spare room off: 32 bytes in give written 32 and finalWritten 0, so out shrinks from
  // 48 to 32.
  out.resize(static_cast<std::size_t>(written + finalWritten));
  return out;
}

std::string pkcs7Pad(std::string text) {
  // Between 1 and 16 bytes are added, each holding that count. A 20-byte text gets 12 and becomes
  // 32; a 16-byte text gets a whole block of 16, so the last byte is a count in every padded text.
  const std::size_t added = kAesBlockLength - text.size() % kAesBlockLength;
  text.append(added, static_cast<char>(added));
  return text;
}

std::optional<std::string> pkcs7Unpad(std::string text) {
  if (text.empty()) return std::nullopt;
  const auto added = static_cast<unsigned char>(text.back());
  // A count above the text's length would make the start index below wrap around, as it is
  // unsigned.
  if (added == 0 || added > text.size()) return std::nullopt;
  for (std::size_t i = text.size() - added; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) != added) return std::nullopt;
  }
  text.resize(text.size() - added);
  return text;
}

std::string encryptSymmetricKey(const RsaPublicKey& key, const SymmetricKey& material,
                                RandomSource& random) {
  const std::size_t modulusLength = key.n.byteLength();
  if (modulusLength < kOaepMinimumModulusLength) raise(RSAError{RsaFailure::InvalidParameters});
  // The message must fit beside OAEP's overhead: a modulus of 98 bytes leaves 98 - 66 = 32, just
  // enough, while 97 leaves 31.
  if (modulusLength < kEncryptModulusMinimum) raise(RSAError{RsaFailure::MessageTooLong});
  const std::string seed = random.bytes(kOaepHashLength);
  // IV first, then key: decryptSymmetricKey splits the material in this order.
  const std::string block = oaepSha256Encode(material.skIv + material.skKey, modulusLength, seed);
  std::optional<std::string> sealed = rsaPublicRaw(key, block);
  if (!sealed) raise(RSAError{RsaFailure::InvalidParameters});
  return std::move(*sealed);
}

SymmetricKey decryptSymmetricKey(const RsaPrivateKey& key, std::string_view encryptedKey) {
  const std::size_t modulusLength = key.pub.n.byteLength();
  // The size test comes first, so an eKey of the wrong length is reported as MessageSizeIncorrect
  // even when the modulus is too short as well.
  if (encryptedKey.size() != modulusLength) raise(RSAError{RsaFailure::MessageSizeIncorrect});
  if (modulusLength < kOaepMinimumModulusLength) raise(RSAError{RsaFailure::InvalidParameters});
  std::optional<std::string> material = rsaOaepSha256Decrypt(key, encryptedKey);
  if (!material) raise(RSAError{RsaFailure::MessageNotRecognized});
  // OAEP decoding can succeed on a message of another length. Without this test the split below
  // could yield a short or long key.
  if (material->size() != kKeyMaterialLength) raise(KeyError{});
  return SymmetricKey{material->substr(0, kAesBlockLength), material->substr(kAesBlockLength)};
}

}  // namespace

SymmetricKey generateSymmetricKey(RandomSource& random) {
  // Drawn in separate statements to fix the order, so a source with a set sequence gives its first
  // 16 bytes to the IV.
  std::string iv = random.bytes(kAesBlockLength);
  std::string key = random.bytes(kAesKeyLength);
  return SymmetricKey{std::move(iv), std::move(key)};
}

std::string showSymmetricKey(const SymmetricKey&) { return "SymmetricKey{\u2026}"; }

entity::Enc encrypt(const PublicKey& key, const support::Json& value, RandomSource& random) {
  const SymmetricKey material = generateSymmetricKey(random);
  // The material is drawn before encryptSymmetricKey draws the OAEP seed, which keeps the
  // documented order of draws.
  std::string encryptedKey = encryptSymmetricKey(key.pubKey, material, random);
  std::string bytes = aesCbc(material, pkcs7Pad(support::writeJson(value)), true);
  return entity::Enc{std::move(encryptedKey), std::move(bytes)};
}

std::optional<support::Json> decryptJson(const PrivateKey& key, const entity::Enc& envelope) {
  const SymmetricKey material = decryptSymmetricKey(key.privKey, envelope.eKey);
  // Called for its length check only; the cipher it returns is dropped, and aesCbc selects it
  // again.
  initCipher(material.skKey);
  makeCipherIV(material.skIv);
  // Checked here so that a partial block is reported as BadRequest, not as the Internal error
  // aesCbc would throw for it. Empty bytes pass this test and end as nullopt in pkcs7Unpad.
  if (envelope.eBytes.size() % kAesBlockLength != 0) {
    throw support::Error(support::ErrorKind::BadRequest,
                         "the enciphered bytes are not a whole number of cipher blocks");
  }
  std::optional<std::string> text = pkcs7Unpad(aesCbc(material, envelope.eBytes, false));
  if (!text) return std::nullopt;
  try {
    return support::parseJson(*text);
  } catch (const support::JsonSyntaxError&) {
    // Text that is not JSON gives the same result as bad padding, so callers cannot tell the two
    // apart.
    return std::nullopt;
  }
}

std::string showEncryptedKey(std::string_view encryptedKey, int precedence) {
  return support::RecordDisplay("EncryptedKey")
      .field("_encryptedKey", toBase64Text(encryptedKey))
      .finish(precedence);
}

std::string showEnc(const entity::Enc& envelope, int precedence) {
  return support::RecordDisplay("Enc")
      .field("_eBytes", toBase64Text(envelope.eBytes))
      .field("_eKey", showEncryptedKey(envelope.eKey))
      .finish(precedence);
}

}  // namespace lumra::crypto

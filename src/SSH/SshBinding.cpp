#include "SSH/SshBinding.hpp"

#include <fcntl.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "Support/OwnedFd.hpp"
#include "Support/Utf8.hpp"

namespace lumra::ssh {
namespace {

namespace e = ssherror;

constexpr std::int64_t kMaxPort = 65535;

// A string the library returned, copied at once and decoded as UTF-8: every ill-formed
// sequence becomes U+FFFD.
std::string libraryText(const char* text) {
  if (text == nullptr) return {};
  const std::string_view bytes(text);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[pos]);
    if (byte < 0x80) {
      out += static_cast<char>(byte);
      ++pos;
      continue;
    }
    const std::size_t length = support::utf8SequenceLength(bytes, pos);
    if (length == 0) {
      support::appendUtf8(out, 0xFFFD);
      ++pos;
    } else {
      out.append(bytes.substr(pos, length));
      pos += length;
    }
  }
  return out;
}

// The text of a string the library returned where a text is required.
std::string requiredText(ssh_session session, const char* text) {
  if (text == nullptr) throwSshError(session, e::UnexpectedNullString{});
  return libraryText(text);
}

[[noreturn]] void failAuth(ssh_session session, std::string reason) {
  throwSshError(session, e::FailedToAuthenticate{std::move(reason)});
}

// Whether the session's connection has failed or been closed.
bool sessionEnded(ssh_session session) noexcept {
  return (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 ||
         !ssh_is_connected(session);
}

// The outcome table shared by the three public-key calls.
template <class Call>
void runPublicKeyAuth(ssh_session session, Call&& call, std::string_view name,
                      std::string_view unexpected) {
  for (;;) {
    const int rc = call();
    const std::string suffix = " when authing with " + std::string(name);
    switch (rc) {
      case SSH_AUTH_SUCCESS:
        return;
      case SSH_AUTH_AGAIN:
        // The call's time limit passed before the answer came. A session whose connection has
        // gone (cut by a stop) answers this for ever, each time after a whole wait on a socket
        // the library has already closed: only a live one is asked again.
        if (sessionEnded(session)) failAuth(session, "SSH_AUTH_ERROR" + suffix);
        continue;
      case SSH_AUTH_ERROR:
        failAuth(session, "SSH_AUTH_ERROR" + suffix);
      case SSH_AUTH_DENIED:
        failAuth(session, "SSH_AUTH_DENIED" + suffix);
      case SSH_AUTH_PARTIAL:
        failAuth(session, "SSH_AUTH_PARTIAL" + suffix);
      default:
        failAuth(session, std::string(unexpected));
    }
  }
}

enum class CallbackStatus { NotCalled, Success, Failed };

struct PassphraseRequest {
  const std::string* passphrase;
  CallbackStatus status = CallbackStatus::NotCalled;
};

// Hands the passphrase over when the library asks; a passphrase that does not fit the offered
// buffer (with its 0 byte) is replaced by the empty one and reported through the status.
int passphraseCallback(const char*, char* buffer, std::size_t length, int, int, void* userdata) {
  auto* request = static_cast<PassphraseRequest*>(userdata);
  const std::string& passphrase = *request->passphrase;
  if (length >= passphrase.size() + 1) {
    std::memcpy(buffer, passphrase.c_str(), passphrase.size() + 1);
    request->status = CallbackStatus::Success;
  } else {
    if (length != 0) buffer[0] = '\0';
    request->status = CallbackStatus::Failed;
  }
  return 0;
}

// Far above any real key (an RSA key of 16384 bits takes about 13 KB as text), and small enough
// that reading a wrong file costs nothing.
constexpr std::size_t kMaxPrivateKeyFileBytes = std::size_t{1} << 20;

constexpr const char* kMissingKeyText =
    "Could not load the SSH private key. Are you sure the file exists?";

// A key file's text, wiped when it goes: it may hold an unencrypted key.
class KeyFileText {
 public:
  KeyFileText() = default;
  ~KeyFileText() { ::explicit_bzero(text_.data(), text_.size()); }
  KeyFileText(const KeyFileText&) = delete;
  KeyFileText& operator=(const KeyFileText&) = delete;
  std::string& get() noexcept { return text_; }

 private:
  std::string text_;
};

[[noreturn]] void failKeyFile(SSHError kind, const std::string& reason) {
  throw SSHException(std::move(kind), reason, 0);
}

// The failure of a key file that could not be opened: the text for a missing file, which callers
// may match, and for a file this user may not read, that it is there but cannot be read.
[[noreturn]] void failKeyFileOpen(int error) {
  std::string text = kMissingKeyText;
  if (error == EACCES || error == EPERM) {
    text += " It cannot be read: permission denied.";
  }
  failKeyFile(e::FailedToLoadPrivateKey{std::move(text)}, std::strerror(error));
}

// Reads a private key file without ever waiting for it: the open does not block (a FIFO without
// a writer would hold it for ever, and the connection routes behind it), and only a regular file
// of at most kMaxPrivateKeyFileBytes is read. A file that cannot be opened gives
// FailedToLoadPrivateKey (failKeyFileOpen); a path with a 0 byte in it, which the system would cut
// short and open as another file, and anything that is not such a regular file are no key file
// (InvalidPrivateKey).
void readPrivateKeyFileInto(const PrivateKeyFilePath& path, std::string& text) {
  const std::string& name = path.unPrivateKeyFilePath;
  if (name.find('\0') != std::string::npos) {
    failKeyFile(e::InvalidPrivateKey{}, "the path holds a 0 byte");
  }
  support::OwnedFd fd(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) failKeyFileOpen(errno);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) failKeyFileOpen(errno);
  if (!S_ISREG(status.st_mode)) failKeyFile(e::InvalidPrivateKey{}, "not a regular file");
  if (static_cast<std::uintmax_t>(status.st_size) > kMaxPrivateKeyFileBytes) {
    failKeyFile(e::InvalidPrivateKey{}, "larger than any key file");
  }
  // One byte more than allowed, so that a file that grew since the fstat is still refused.
  text.resize(kMaxPrivateKeyFileBytes + 1);
  std::size_t filled = 0;
  while (filled < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + filled, text.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failKeyFile(e::FailedToLoadPrivateKey{std::string("Could not load the SSH private key: ") +
                                            std::strerror(errno)},
                  std::strerror(errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > kMaxPrivateKeyFileBytes)
    failKeyFile(e::InvalidPrivateKey{}, "larger than any key file");
  ::explicit_bzero(text.data() + filled, text.size() - filled);
  text.resize(filled);
}

}  // namespace

void throwSshError(ssh_session session, SSHError kind) {
  std::string message = libraryText(ssh_get_error(session));
  const std::int64_t code = ssh_get_error_code(session);
  throw SSHException(std::move(kind), std::move(message), code);
}

Session::Session() : session_(ssh_new()) {
  if (session_ == nullptr) {
    throw SSHException(e::FailedToCreateSSHSession{}, "ssh_new returned NULL", 0);
  }
}

Session::~Session() { ssh_free(session_); }

void applySshOptions(ssh_session session, const std::vector<SSHOption>& options) {
  for (const SSHOption& option : options) {
    int rc = 0;
    if (const auto* host = std::get_if<sshoption::SSHHost>(&option)) {
      rc = ssh_options_set(session, SSH_OPTIONS_HOST, host->host.unHostname.c_str());
    } else if (const auto* user = std::get_if<sshoption::SSHUser>(&option)) {
      rc = ssh_options_set(session, SSH_OPTIONS_USER, user->user.c_str());
    } else if (const auto* level = std::get_if<sshoption::SSHLogVerbosity>(&option)) {
      const int number = logVerbosityNumber(level->level);
      rc = ssh_options_set(session, SSH_OPTIONS_LOG_VERBOSITY, &number);
    } else {
      const std::int64_t port = std::get<sshoption::SSHPort>(option).port;
      // The library keeps only the low 16 bits: a larger number would reach another server.
      if (port < 1 || port > kMaxPort) throwSshError(session, e::FailedToSetSSHOption{option});
      const unsigned int value = static_cast<unsigned int>(port);
      rc = ssh_options_set(session, SSH_OPTIONS_PORT, &value);
    }
    if (rc != 0) throwSshError(session, e::FailedToSetSSHOption{option});
  }
}

void preferAeadCiphers(ssh_session session) {
  for (const ssh_options_e direction : {SSH_OPTIONS_CIPHERS_C_S, SSH_OPTIONS_CIPHERS_S_C}) {
    if (ssh_options_set(session, direction, kCipherPreference) != 0) {
      throwSshError(session, e::FailedToCreateSSHConnection{});
    }
  }
}

void setSessionCallTimeout(ssh_session session, std::chrono::milliseconds limit) {
  const long seconds = static_cast<long>(limit.count() / 1000);
  const long microseconds = static_cast<long>(limit.count() % 1000) * 1000;
  ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &seconds);
  ssh_options_set(session, SSH_OPTIONS_TIMEOUT_USEC, &microseconds);
}

void acknowledgePromptly(ssh_session session) noexcept {
  const int on = 1;
  ::setsockopt(ssh_get_fd(session), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

SessionConnection::SessionConnection(Session& session, const std::vector<SSHOption>& options,
                                     support::OwnedFd socket)
    : session_(session.get()) {
  applySshOptions(session_, options);
  const int fd = socket.get();
  socketIdentity_ = support::identityOf(fd);
  if (ssh_options_set(session_, SSH_OPTIONS_FD, &fd) != 0) {
    throwSshError(session_, e::FailedToCreateSSHConnection{});
  }
  const int rc = ssh_connect(session_);
  if (rc != SSH_OK) {
    const std::string message = libraryText(ssh_get_error(session_));
    const std::int64_t code = ssh_get_error_code(session_);
    disconnect(socket);
    throw SSHException(e::FailedToCreateSSHConnection{}, message, code);
  }
  socket_ = std::move(socket);
}

SessionConnection::~SessionConnection() { disconnect(socket_); }

void SessionConnection::disconnect(support::OwnedFd& socket) noexcept {
  ssh_disconnect(session_);
  // The library closes a socket whose read or write fails, at any call, also for the goodbye that
  // ssh_disconnect sends; any other it leaves to us. Once it has closed the socket, the number is
  // the next file any thread opens: it is closed here only while it still names this socket.
  if (support::identityOf(socket.get()) != socketIdentity_) static_cast<void>(socket.release());
}

SshKey::~SshKey() {
  if (key_ != nullptr) ssh_key_free(key_);
}

SshKey importPublicKeyFile(ssh_session session, const PublicKeyFilePath& path) {
  if (path.unPublicKeyFilePath.find('\0') != std::string::npos) {
    throw SSHException(e::FailedToLoadPublicKey{"The public key's path holds a 0 byte."},
                       "the path holds a 0 byte", 0);
  }
  ssh_key key = nullptr;
  const int rc = ssh_pki_import_pubkey_file(path.unPublicKeyFilePath.c_str(), &key);
  if (rc == SSH_OK) return SshKey(key);
  if (rc == SSH_EOF) {
    throwSshError(session, e::FailedToLoadPublicKey{"Get SSH_EOF when loading the public key."});
  }
  if (rc == SSH_ERROR) {
    throwSshError(session, e::FailedToLoadPublicKey{"Got SSH_ERROR when loading the public key."});
  }
  throwSshError(session,
                e::FailedToLoadPublicKey{"Got an unexpected error when loading then public key."});
}

SshKey importPrivateKeyFile(ssh_session session, const PrivateKeyFilePath& path,
                            const Password& passphrase) {
  KeyFileText text;
  readPrivateKeyFileInto(path, text.get());
  PassphraseRequest request{&passphrase.unPassword};
  ssh_key key = nullptr;
  const int rc = ssh_pki_import_privkey_base64(text.get().c_str(), nullptr, passphraseCallback,
                                               &request, &key);
  SshKey owned(rc == SSH_OK ? key : nullptr);
  if (request.status == CallbackStatus::Failed) {
    throwSshError(session, e::FailedToLoadPrivateKey{
                               "Could not load the SSH private key: insufficient buffer length"});
  }
  if (rc == SSH_ERROR) {
    if (request.status == CallbackStatus::NotCalled) {
      throwSshError(session, e::InvalidPrivateKey{});
    }
    throwSshError(session, e::IncorrectPassword{});
  }
  if (rc != SSH_OK) {
    throwSshError(session, e::FailedToLoadPrivateKey{
                               "Got an unexpected error when loading the SSH private key."});
  }
  return owned;
}

SshKey derivePublicKey(ssh_session session, const SshKey& privateKey) {
  ssh_key key = nullptr;
  if (ssh_pki_export_privkey_to_pubkey(privateKey.get(), &key) != SSH_OK) {
    throwSshError(session, e::FailedToDerivePublicKey{});
  }
  return SshKey(key);
}

SshKey getServerPublicKey(ssh_session session) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session, &key) != SSH_OK) {
    throwSshError(session, e::FailedToGetPublicKeyFromServer{});
  }
  return SshKey(key);
}

std::string exportPublicKeyBase64(ssh_session session, const SshKey& key) {
  char* text = nullptr;
  if (ssh_pki_export_pubkey_base64(key.get(), &text) != SSH_OK) {
    throwSshError(session, e::FailedToExportPublicKeyToBase64{});
  }
  std::string out;
  try {
    out = libraryText(text);
  } catch (...) {
    ssh_string_free_char(text);
    throw;
  }
  ssh_string_free_char(text);
  return out;
}

std::string getSessionCipherIn(ssh_session session) {
  return libraryText(ssh_get_cipher_in(session));
}

HostSignature serverSignature(ssh_session session) {
  const SshKey key = getServerPublicKey(session);
  EncryptionMethod method{getSessionCipherIn(session)};
  PublicKeyBase64 pubkey{exportPublicKeyBase64(session, key)};
  return HostSignature{std::move(method), std::move(pubkey)};
}

void authTryPublicKey(ssh_session session, const SshKey& publicKey) {
  runPublicKeyAuth(
      session, [&] { return ssh_userauth_try_publickey(session, nullptr, publicKey.get()); },
      "ssh_userauth_try_publickey", "Unexpected SSH error code from ssh_userauth_try_publickey");
}

void authPublicKey(ssh_session session, const SshKey& privateKey) {
  runPublicKeyAuth(
      session, [&] { return ssh_userauth_publickey(session, nullptr, privateKey.get()); },
      "ssh_userauth_publickey", "Unexpected SSH error code from ssh_userauth_publickey");
}

void authAutoPublicKey(ssh_session session, const Password& passphrase) {
  runPublicKeyAuth(
      session,
      [&] { return ssh_userauth_publickey_auto(session, nullptr, passphrase.unPassword.c_str()); },
      "autopubkey", "Unexpected SSH error code when authing with authpubkey");
}

AuthResult authKeyboardInteractive(ssh_session session, const KbdIntResponder& respond) {
  const int rc = ssh_userauth_kbdint(session, nullptr, nullptr);
  if (rc == SSH_AUTH_SUCCESS) return AuthResult::AuthSuccess;
  if (rc != SSH_AUTH_INFO) failAuth(session, libraryText(ssh_get_error(session)));
  const std::string name = requiredText(session, ssh_userauth_kbdint_getname(session));
  const std::string instruction =
      requiredText(session, ssh_userauth_kbdint_getinstruction(session));
  const int count = ssh_userauth_kbdint_getnprompts(session);
  std::vector<std::string> prompts;
  for (int i = 0; i < count; ++i) {
    prompts.push_back(requiredText(
        session, ssh_userauth_kbdint_getprompt(session, static_cast<unsigned>(i), nullptr)));
  }
  const std::vector<std::string> answers = respond(name, instruction, prompts);
  for (std::size_t k = 0; k < answers.size(); ++k) {
    if (ssh_userauth_kbdint_setanswer(session, static_cast<unsigned>(k), answers[k].c_str()) < 0) {
      failAuth(session, "Invalid Password");
    }
  }
  return AuthResult::AuthPartial;
}

Channel::~Channel() {
  if (channel_ != nullptr) ssh_channel_free(channel_);
}

Channel openForwardingChannel(ssh_session session, const std::string& remoteHost, int remotePort,
                              const std::string& sourceHost, int sourcePort) {
  Channel channel(ssh_channel_new(session));
  if (channel.get() == nullptr) throwSshError(session, e::FailedToCreateChannel{});
  if (ssh_channel_open_forward(channel.get(), remoteHost.c_str(), remotePort, sourceHost.c_str(),
                               sourcePort) != SSH_OK) {
    throwSshError(session, e::FailedToOpenForwardingChannel{});
  }
  return channel;
}

void writeChannel(ssh_session session, ssh_channel channel, std::string_view bytes) {
  const char* p = bytes.data();
  auto rest = static_cast<std::uint32_t>(bytes.size());
  for (;;) {
    const int written = ssh_channel_write(channel, p, rest);
    if (written < 0) throwSshError(session, e::FailedToWriteToChannel{});
    if (static_cast<std::uint32_t>(written) >= rest) return;
    p += written;
    rest -= static_cast<std::uint32_t>(written);
  }
}

std::size_t readChannelHeld(ssh_session session, ssh_channel channel, char* buffer,
                            std::size_t size, bool window) {
  const int held = ssh_channel_poll(channel, 0);
  // The library answers end-of-file with nothing buffered as SSH_EOF: no bytes, not a failure.
  if (held == SSH_EOF || held == 0) return 0;
  if (held < 0) throwSshError(session, e::FailedToReadFromChannel{});
  // A read asking for more than the channel holds and its window together first widens the
  // window to what was asked less what it holds: the library's one way to let the server send
  // more. Otherwise it asks for no more than the channel holds, which leaves the window as the
  // library keeps it. Neither waits: the data is there, and the time limit is 0.
  const std::size_t count = window ? size : std::min(static_cast<std::size_t>(held), size);
  const int n = ssh_channel_read_timeout(channel, buffer, static_cast<std::uint32_t>(count), 0, 0);
  if (n == SSH_EOF || n == SSH_AGAIN) return 0;
  if (n < 0) throwSshError(session, e::FailedToReadFromChannel{});
  return static_cast<std::size_t>(n);
}

void sendChannelEof(ssh_session session, ssh_channel channel) {
  if (ssh_channel_send_eof(channel) != SSH_OK) {
    throwSshError(session, e::FailedToWriteToChannel{});
  }
}

bool channelIsEof(ssh_channel channel) noexcept { return ssh_channel_is_eof(channel) != 0; }
bool channelIsOpen(ssh_channel channel) noexcept { return ssh_channel_is_open(channel) != 0; }

std::uint32_t channelWindowSize(ssh_channel channel) noexcept {
  return ssh_channel_window_size(channel);
}

SessionPump::SessionPump(ssh_session session) : session_(session), event_(ssh_event_new()) {
  if (event_ == nullptr) throwSshError(session_, e::FailedDuringSelect{});
  if (ssh_event_add_session(event_, session_) != SSH_OK) {
    ssh_event_free(event_);
    throwSshError(session_, e::FailedDuringSelect{});
  }
}

SessionPump::~SessionPump() {
  ssh_event_remove_session(event_, session_);
  ssh_event_free(event_);
}

void SessionPump::takeIn() {
  if (ssh_event_dopoll(event_, 0) == SSH_ERROR) throwSshError(session_, e::FailedDuringSelect{});
}

SessionIntake::SessionIntake(ssh_session session) noexcept : session_(session) {
  ssh_set_counters(session_, &counter_, nullptr);
}

SessionIntake::~SessionIntake() { ssh_set_counters(session_, nullptr, nullptr); }

bool sessionConnected(ssh_session session) noexcept { return !sessionEnded(session); }

bool sessionWritePending(ssh_session session) noexcept {
  return (ssh_get_status(session) & SSH_WRITE_PENDING) != 0;
}

void requestKeepalive(ssh_session session) noexcept {
  // The library waits for the reply of a session that blocks, up to the session's call limit;
  // without blocking it only sends. A reply the library took in meanwhile is settled by the first
  // call, which then sends nothing: the second then sends, or finds the request outstanding.
  ssh_set_blocking(session, 0);
  ssh_send_keepalive(session);
  ssh_send_keepalive(session);
  ssh_set_blocking(session, 1);
}

}  // namespace lumra::ssh

#pragma once
// The binding of the SSH client library: sessions and their options, keys and the server's host
// key, authentication, direct-tcpip channels and the socket wait. Every failing library call
// becomes an SSHException (SshError.hpp) at the place it is made, through throwSshError; no
// caller sees a library result code.
//
// Ownership: Session, SessionConnection, SshKey and Channel each own one library object and
// release it in their destructor (ssh_free, ssh_disconnect and the close of the session's socket,
// ssh_key_free, ssh_channel_free).
// Release order matters: keys and channels are destroyed before the connection, the connection
// before the session (ssh_disconnect frees every channel still attached to the session).
// Threads: a session and everything made from it are used by one thread at a time; the binding
// takes no lock. Blocking calls block only the caller.
#include <libssh/libssh.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "SSH/SshError.hpp"
#include "SSH/SshHandles.hpp"
#include "SSH/SshTypes.hpp"
#include "Support/FileIdentity.hpp"
#include "Support/OwnedFd.hpp"

namespace lumra::ssh {

// Raises the SSHException of kind, with the library's current error text (copied at once,
// decoded as UTF-8 with U+FFFD for ill-formed bytes) and error code for session.
// Requires: session is live.
[[noreturn]] void throwSshError(ssh_session session, SSHError kind);

class Session {
 public:
  // Throws SSHException FailedToCreateSSHSession "ssh_new returned NULL", code 0.
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ssh_session get() const noexcept { return session_; }

 private:
  ssh_session session_;
};

// Sets each option in list order; the first refusal raises FailedToSetSSHOption carrying it.
// A port outside 1..65535 is refused here, so it is never narrowed to another port.
// Requires: session is not connected.
void applySshOptions(ssh_session session, const std::vector<SSHOption>& options);

// The ciphers the session offers, best first: the AEAD ones, which need no MAC of their own (the
// library sets up an HMAC afresh for every packet, which costs a CTR or CBC session far more CPU
// per round trip than its cipher), then CTR, then CBC, so that a server that still offers only
// CBC opens too. Which one a session uses is the first of these the server also offers.
inline constexpr const char* kCipherPreference =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com,"
    "aes256-ctr,aes192-ctr,aes128-ctr,aes256-cbc,aes192-cbc,aes128-cbc";

// Offers the server kCipherPreference for both directions. Throws FailedToCreateSSHConnection
// when the library refuses it. Requires: session is not connected.
void preferAeadCiphers(ssh_session session);

// Bounds every blocking library call of the session (connect, authentication, channel opening
// and writing) to limit, so that no call waits for a silent server forever.
// Requires: limit is at least 1 ms (the library takes 0 for its own default).
void setSessionCallTimeout(ssh_session session, std::chrono::milliseconds limit);

// Asks the kernel to acknowledge what the server sent at once. An SSH server that holds back a
// small segment until the earlier ones are acknowledged (Nagle, which sshd keeps on for sessions
// without a terminal) otherwise waits out the delayed acknowledgement (40 ms) at the end of every
// reply longer than a segment, and before the second part of a reply the database wrote in two
// (a MySQL prepared statement's). Quick acknowledgement lapses, so the forwarding loop asks again
// each time the session has taken in more.
void acknowledgePromptly(ssh_session session) noexcept;

// The connected state of a session: applies the options, then runs the SSH handshake (banner and
// key exchange) once over socket, a TCP connection to the server that the caller made. Disconnects
// and closes the socket when destroyed, unless the library closed it already, as it does with a
// socket whose read or write fails (also while it disconnects): a number it let go of may name
// another thread's file by then, and is left alone. Throws FailedToSetSSHOption or
// FailedToCreateSSHConnection (the library's text as the message); the socket is closed then too.
class SessionConnection {
 public:
  SessionConnection(Session& session, const std::vector<SSHOption>& options,
                    support::OwnedFd socket);
  ~SessionConnection();
  SessionConnection(const SessionConnection&) = delete;
  SessionConnection& operator=(const SessionConnection&) = delete;
  ssh_session get() const noexcept { return session_; }

 private:
  // Disconnects the session, then gives socket up unless it still names the session's socket.
  void disconnect(support::OwnedFd& socket) noexcept;

  ssh_session session_;
  support::OwnedFd socket_;
  support::FileIdentity socketIdentity_;
};

// A key object of the library (public or private), freed when destroyed.
class SshKey {
 public:
  explicit SshKey(ssh_key key) noexcept : key_(key) {}
  ~SshKey();
  SshKey(SshKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
  SshKey& operator=(SshKey&&) = delete;
  SshKey(const SshKey&) = delete;
  ssh_key get() const noexcept { return key_; }

 private:
  ssh_key key_;
};

// Throws FailedToLoadPublicKey with the library's reason (or for a path with a 0 byte).
SshKey importPublicKeyFile(ssh_session session, const PublicKeyFilePath& path);
// The passphrase is handed over only when the library asks for it. The file is opened without
// blocking and read only when it is a regular file of at most 1 MiB, so that a FIFO or a device
// fails at once instead of holding the caller. Throws FailedToLoadPrivateKey (a file that cannot
// be opened or read: "Could not load the SSH private key. Are you sure the file exists?", with
// " It cannot be read: permission denied." after it for a file this user may not read; a
// passphrase too long for the library's buffer; other results), InvalidPrivateKey (a path with a
// 0 byte, not a regular file, too large, not a key, no passphrase asked) or IncorrectPassword (the
// passphrase was asked and refused).
SshKey importPrivateKeyFile(ssh_session session, const PrivateKeyFilePath& path,
                            const Password& passphrase);
// Throws FailedToDerivePublicKey.
SshKey derivePublicKey(ssh_session session, const SshKey& privateKey);
// The host key the server presented. Requires: connected. Throws FailedToGetPublicKeyFromServer.
SshKey getServerPublicKey(ssh_session session);
// Throws FailedToExportPublicKeyToBase64.
std::string exportPublicKeyBase64(ssh_session session, const SshKey& key);
// The cipher negotiated for data from the server; "" when there is none. Requires: connected.
std::string getSessionCipherIn(ssh_session session);
// The server's signature: incoming cipher and host key in base64.
HostSignature serverSignature(ssh_session session);

// Each returns only on success and raises FailedToAuthenticate with a fixed text otherwise;
// the library's "try again" answer is retried while the session is connected (it comes when the
// call's time limit passed; on a session cut off it would come for ever). The login user is the
// session's.
void authTryPublicKey(ssh_session session, const SshKey& publicKey);
void authPublicKey(ssh_session session, const SshKey& privateKey);
void authAutoPublicKey(ssh_session session, const Password& passphrase);

enum class AuthResult { AuthSuccess, AuthPartial };
// Answers one keyboard-interactive request: (name, instruction, prompts) -> answers in order.
using KbdIntResponder =
    std::function<std::vector<std::string>(const std::string& name, const std::string& instruction,
                                           const std::vector<std::string>& prompts)>;
// One exchange: AuthSuccess when the server accepts; AuthPartial after answering its prompts.
// Throws FailedToAuthenticate (refusal: the library's text; a refused answer: "Invalid
// Password"), UnexpectedNullString, or what the responder throws.
AuthResult authKeyboardInteractive(ssh_session session, const KbdIntResponder& respond);

class Channel {
 public:
  explicit Channel(ssh_channel channel) noexcept : channel_(channel) {}
  ~Channel();
  Channel(Channel&& other) noexcept : channel_(std::exchange(other.channel_, nullptr)) {}
  Channel& operator=(Channel&&) = delete;
  Channel(const Channel&) = delete;
  ssh_channel get() const noexcept { return channel_; }

 private:
  ssh_channel channel_;
};

// A direct-tcpip channel to remoteHost:remotePort through the server. Throws
// FailedToCreateChannel or FailedToOpenForwardingChannel (the channel is freed first).
Channel openForwardingChannel(ssh_session session, const std::string& remoteHost, int remotePort,
                              const std::string& sourceHost, int sourcePort);
// Writes every byte. Throws FailedToWriteToChannel.
void writeChannel(ssh_session session, ssh_channel channel, std::string_view bytes);
// Reads what the channel holds, up to size bytes, without waiting; 0 when it holds nothing, also
// at end-of-file (see channelIsEof). A channel that holds nothing first takes in what the
// session's socket holds already (one wait of no time on the socket). With window, the server may
// then send up to size bytes beyond what the channel held before it is read again: the library's
// own window (1,280,000 bytes, refilled once below half) holds a stream across a path of a 10 ms
// round trip to about 100 MB/s. Throws FailedToReadFromChannel.
// Requires: buffer holds size bytes; size is at most 2^31 - 1.
std::size_t readChannelHeld(ssh_session session, ssh_channel channel, char* buffer,
                            std::size_t size, bool window);
// Throws FailedToWriteToChannel.
void sendChannelEof(ssh_session session, ssh_channel channel);
bool channelIsEof(ssh_channel channel) noexcept;
bool channelIsOpen(ssh_channel channel) noexcept;

// How many bytes the server lets the channel send now (its window): a write of more would wait
// for the server to open the window further.
std::uint32_t channelWindowSize(ssh_channel channel) noexcept;

// The most one SessionPump::takeIn reads from the session's socket: the library's own read buffer.
// A call that took in less found the socket empty.
inline constexpr std::size_t kSessionReadSize = 4096;

// Takes in what the server has sent on the session's socket, without waiting, at most
// kSessionReadSize a call: packets for the channels go to their buffers (readChannelHeld then
// finds them), window changes and the server's own requests are handled, and what the library
// holds for the server goes out as far as the socket takes it. The session is watched by an event
// of the library while the pump lives. Throws FailedDuringSelect when the session has failed.
// Requires: session is connected and outlives the pump.
class SessionPump {
 public:
  SessionPump(ssh_session session);
  ~SessionPump();
  SessionPump(const SessionPump&) = delete;
  SessionPump& operator=(const SessionPump&) = delete;
  void takeIn();

 private:
  ssh_session session_;
  ssh_event event_;
};

// Counts the bytes the library takes in from the session's socket while it lives, whichever call
// takes them: a read of one channel that finds its buffer empty reads the socket and files the
// packets of every other channel too, which the socket then no longer shows.
// Requires: session outlives the intake; one intake per session at a time.
class SessionIntake {
 public:
  explicit SessionIntake(ssh_session session) noexcept;
  ~SessionIntake();
  SessionIntake(const SessionIntake&) = delete;
  SessionIntake& operator=(const SessionIntake&) = delete;
  std::uint64_t bytes() const noexcept { return counter_.in_bytes; }

 private:
  ssh_session session_;
  ssh_counter_struct counter_{};  // written by the library, on the session's thread
};

// Whether the session's connection to the server still stands. After a failed call, false says
// the connection itself failed (cut, reset, or ended by the server), not the one request.
bool sessionConnected(ssh_session session) noexcept;

// Whether the library holds bytes for the server that the socket has not taken yet (a window
// adjustment sent while the socket was full): they go out when the pump runs once the socket has
// room.
bool sessionWritePending(ssh_session session) noexcept;

// Asks the server for a reply without waiting for it ("keepalive@openssh.com", which servers
// answer even when they refuse it), so that a server that still answers is heard from. Leaves
// one such request outstanding; the reply is taken in by later calls like any other packet.
void requestKeepalive(ssh_session session) noexcept;

}  // namespace lumra::ssh

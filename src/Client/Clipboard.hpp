#pragma once
// The system clipboard, as the copy route uses it: set its text. The desktop's clipboard is
// reached through an external program that reads the text on its standard input (wl-copy on
// Wayland, "xclip -selection clipboard" on X11), named by the start-up environment; without one
// every set fails with a clear error.
// Threads: setText may be called from any thread; two calls at once leave whichever ran last.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Support/Error.hpp"

namespace lumra::client {

// The clipboard could not be set: no program configured (Conflict: the server is not set up for
// it, answered 409), the program could not be started, it failed, or it did not take the text in
// time (External).
class ClipboardError : public support::Error {
 public:
  explicit ClipboardError(const std::string& message,
                          support::ErrorKind kind = support::ErrorKind::External)
      : support::Error(kind, message) {}
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Replaces the clipboard's content by text (UTF-8). Throws ClipboardError.
  virtual void setText(const std::string& text) = 0;
};

// The variable that names the clipboard program and its arguments, separated by blanks.
inline constexpr const char* kClipboardCommandVariable = "LUMRA_CLIPBOARD_COMMAND";

// A clipboard that runs command (program, then its arguments; the program is looked up on PATH,
// no shell is involved) for each set, writes the text to its standard input and waits for it to
// end with status 0, for at most timeout (then it is killed). An empty command gives a clipboard
// whose every set throws ClipboardError naming kClipboardCommandVariable.
std::shared_ptr<Clipboard> programClipboard(
    std::vector<std::string> command, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The words of kClipboardCommandVariable; empty when it is unset or blank.
std::vector<std::string> clipboardCommandFromEnvironment();

}  // namespace lumra::client

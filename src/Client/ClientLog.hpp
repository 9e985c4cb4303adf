#pragma once
// The client log: every event, already rendered to its compact JSON text by the thread that
// logs it, is written as one line (ending in LF) to client.log by one writer thread, and events
// marked for upload are then POSTed, one event a request, to the remote service's "/api/log" by an
// upload thread of their own, so writing the file never waits for the network. The uploads follow
// one another over the connection the service keeps open. A failed upload is not retried; it
// leaves one ERROR record "failed to log to server" (naming that event and the error) for the
// whole time the service fails, while the uploader backs off (firstRetry, doubled after each
// further failure up to longestRetry) and tries only the next waiting event when the wait is over;
// the first upload that goes through again writes a WARN record with the count of events not
// uploaded meanwhile. Every event still has its line in client.log. The upload queue is bounded
// too, by its events and by their bytes (events of up to 64 KiB excerpts each, and a service that
// is not there, as with run.sh's and the demo's serverUrl, must not keep a thousand of them):
// uploads past either bound are dropped, and counted in a WARN record written when the uploader
// takes its next upload (while the service fails, in the count of the record that ends the
// failure).
// The file is created owner-only (it holds SQL text), and an existing regular file is made so (a
// device keeps its mode). The file's size is checked before the first event and after every 101
// events; above 50,000,000 bytes it is renamed to client.log.rotated (replacing an older one) and
// a new client.log is started.
//
// The queue between callers and the writer is bounded: when it is full an event is dropped,
// counted, and a WARN record with the count is written once the writer catches up, so a stalled
// upload can never grow memory without limit. Uploads have finite time-outs (the HttpClient's).
//
// A log file that cannot be written (a full disk, a file size limit, client.log or its folder
// removed) never stops the writer, so logging cannot take the process down: while writing fails,
// lines are dropped and counted, each new line first opens client.log again (making its folder
// anew, owner-only, when it was removed), and once a line goes through, a WARN record with the
// count and the first failure's reason precedes it. A line the failure cut short is cut off
// again, so every line stays one whole record. A client.log removed while open is noticed at the
// size check and opened anew; a rotation whose rename fails keeps appending to client.log and
// says why in a WARN record.
//
// The writer runs until the ClientLog is destroyed; onEnd is called on the writer thread only
// when something else ends it (out of memory).
// Threads: queue() may be called from any thread at any time and never waits for the writer.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "Http/HttpClient.hpp"
#include "Logging/LogEvent.hpp"
#include "Support/OwnedFd.hpp"

namespace lumra::client {

struct ClientLogSettings {
  std::uint64_t maxLogSize = 50'000'000;  // rotate when strictly larger
  int checkInterval = 100;                // the size check follows every checkInterval + 1 events
  std::size_t queueCapacity = 100'000;    // events waiting for the writer
  std::size_t uploadCapacity = 1'000;     // written events waiting for their upload
  std::size_t uploadBytes = 8u << 20;     // the bytes of their texts together
  // While uploads fail, the wait before the next is tried: the first, doubled after each further
  // failure up to the longest.
  std::chrono::milliseconds firstRetry{1'000};
  std::chrono::milliseconds longestRetry{60'000};
};

class ClientLog {
 public:
  // Opens (creating, never truncating) the log file and checks the upload URL
  // serverUrl + "/api/log", then starts the writer. Throws support::Error (a file that cannot be
  // opened) or HttpError (an invalid URL) before any thread is started.
  ClientLog(std::filesystem::path logPath, std::shared_ptr<const http::HttpClient> http,
            const std::string& serverUrl, std::function<void(std::exception_ptr)> onEnd,
            ClientLogSettings settings = {});
  ClientLog(const ClientLog&) = delete;
  ClientLog& operator=(const ClientLog&) = delete;
  // Stops the writer after the item it is on (an upload in flight ends within its time-out);
  // events still queued are not written.
  ~ClientLog();

  // Hands one rendered event to the writer. Never throws, never waits.
  void queue(std::string eventText, bool upload) noexcept;

  const std::string& uploadUrl() const noexcept { return uploadUrl_; }

 private:
  struct Item {
    std::string text;
    bool upload = false;
  };

  void writerLoop();
  void uploaderLoop();
  void queueUpload(std::string text);
  void checkSize();
  // Writes text as one line, or counts it as dropped while the file cannot be written.
  void record(std::string_view text);
  // Writes text and a line feed in one piece; nothing when it went through, else why not (a
  // piece the failure cut short has been taken off again, or is ended by the next line).
  std::optional<std::string> writeLine(std::string_view text);
  // Closes client.log and opens it again; nothing when it is open, else why not.
  std::optional<std::string> reopen();
  // Posts one event; nothing when the service took it, else why not.
  std::optional<std::string> upload(http::HttpSession& session, const std::string& text);

  const std::filesystem::path logPath_;
  const std::shared_ptr<const http::HttpClient> http_;
  const std::string uploadUrl_;
  const std::function<void(std::exception_ptr)> onEnd_;
  const ClientLogSettings settings_;

  // Used by the writer thread only (and by the constructor before it starts).
  support::OwnedFd file_;  // closed while client.log cannot be opened
  int eventCount_ = 0;
  std::uint64_t unwritten_ = 0;  // lines dropped since writing last went through
  std::string unwrittenReason_;  // why the first of them was
  bool unterminated_ = false;    // the file ends in a piece of a line that was cut short
  std::string line_;             // the bytes of the line being written

  std::mutex mutex_;
  std::condition_variable wake_;
  // Guarded by mutex_:
  std::deque<Item> items_;
  std::uint64_t dropped_ = 0;
  std::deque<std::string> uploads_;
  std::size_t uploadBytes_ = 0;  // of the texts in uploads_
  std::uint64_t droppedUploads_ = 0;
  bool stopping_ = false;

  std::condition_variable uploadWake_;
  std::thread writer_;
  std::thread uploader_;
};

// The log function over a client log (the client state's clientLogger): renders the record to its
// compact JSON text in the calling thread and queues it, for upload when its level is INFO or
// above. Borrows log, which must outlive the function.
logging::LogFn queueLogEvent(ClientLog& log);

// The compact JSON text of the record written when an upload fails: an error event at the current
// time with message "failed to log to server" and payload {"logEvent": text, "error": error}.
std::string uploadFailureRecord(const std::string& eventText, const std::string& error);

}  // namespace lumra::client

#include "Client/ClientLog.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <system_error>

#include "Support/Json/Json.hpp"
#include "Support/OwnerOnly.hpp"

namespace lumra::client {

namespace {

class LogFileError : public support::Error {
 public:
  LogFileError(const std::string& what, const std::filesystem::path& path, int error)
      : support::Error(support::ErrorKind::External,
                       what + " " + path.string() + ": " + std::strerror(error)) {}
};

// client.log opened for appending (created when missing, never truncated) and, when it is a
// regular file, made owner-only: it holds SQL text. An empty owner (errno set) when either fails.
support::OwnedFd openLogFile(const std::filesystem::path& path) {
  support::OwnedFd fd(
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (!fd) return fd;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 ||
      (S_ISREG(info.st_mode) && ::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0)) {
    const int error = errno;
    fd.reset();
    errno = error;
  }
  return fd;
}

// Whether the file's last byte is something other than a line feed.
bool endsInPieceOfLine(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_size <= 0) return false;
  char last = '\n';
  return ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n';
}

std::string warningRecord(std::string message) {
  const logging::MessageEvent warning{logging::Level::WARN, std::move(message)};
  return logging::rawLogEventToText(logging::toRawLogEvent(warning, support::utcNow()));
}

}  // namespace

logging::LogFn queueLogEvent(ClientLog& log) {
  return [&log](logging::RawLogEvent event) {
    const bool upload = event.rawLevel >= logging::Level::INFO;
    log.queue(logging::rawLogEventToText(event), upload);
  };
}

std::string uploadFailureRecord(const std::string& eventText, const std::string& error) {
  const logging::ErrorEvent event{"failed to log to server",
                                  support::JsonObject{{"logEvent", eventText}, {"error", error}}};
  return logging::rawLogEventToText(logging::toRawLogEvent(event, support::utcNow()));
}

ClientLog::ClientLog(std::filesystem::path logPath, std::shared_ptr<const http::HttpClient> http,
                     const std::string& serverUrl, std::function<void(std::exception_ptr)> onEnd,
                     ClientLogSettings settings)
    : logPath_(std::move(logPath)),
      http_(std::move(http)),
      uploadUrl_(serverUrl + "/api/log"),
      onEnd_(std::move(onEnd)),
      settings_(settings),
      eventCount_(settings.checkInterval) {
  file_ = openLogFile(logPath_);
  if (!file_) throw LogFileError("cannot open log file", logPath_, errno);
  http_->checkUrl(uploadUrl_);
  writer_ = std::thread([this] {
    try {
      writerLoop();
    } catch (...) {
      if (onEnd_) onEnd_(std::current_exception());
    }
  });
  try {
    uploader_ = std::thread([this] { uploaderLoop(); });
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    writer_.join();
    throw;
  }
}

ClientLog::~ClientLog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  uploadWake_.notify_all();
  if (uploader_.joinable()) uploader_.join();
  if (writer_.joinable()) writer_.join();
}

void ClientLog::queue(std::string eventText, bool upload) noexcept {
  try {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (items_.size() >= settings_.queueCapacity) {
        ++dropped_;
        return;
      }
      items_.push_back(Item{std::move(eventText), upload});
    }
    wake_.notify_one();
  } catch (...) {
    // Out of memory: the event is lost, which logging must survive.
  }
}

void ClientLog::writerLoop() {
  while (true) {
    if (eventCount_ >= settings_.checkInterval) {
      checkSize();
    } else {
      ++eventCount_;
    }
    std::optional<Item> item;
    std::uint64_t dropped = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !items_.empty(); });
      if (stopping_) return;
      item = std::move(items_.front());
      items_.pop_front();
      dropped = dropped_;
      dropped_ = 0;
    }
    if (dropped != 0) {
      record(warningRecord("log queue full: " + std::to_string(dropped) + " events dropped"));
    }
    record(item->text);
    if (item->upload) queueUpload(std::move(item->text));
  }
}

void ClientLog::queueUpload(std::string text) {
  bool wasEmpty = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (uploads_.size() >= settings_.uploadCapacity ||
        text.size() > settings_.uploadBytes - uploadBytes_) {
      ++droppedUploads_;
      return;
    }
    wasEmpty = uploads_.empty();
    uploadBytes_ += text.size();
    uploads_.push_back(std::move(text));
  }
  // The uploader waits for a first upload, or for its retry time: a wake-up per event while the
  // service fails would find nothing to do.
  if (wasEmpty) uploadWake_.notify_one();
}

void ClientLog::uploaderLoop() {
  using Clock = std::chrono::steady_clock;
  // The uploads go one after another over the connection the service keeps open.
  http::HttpSession session(*http_);
  // Whether the service fails, and while it does: when the next upload may be tried, the wait
  // before that, and the events not uploaded since the first failure (whose record names it).
  bool failing = false;
  Clock::time_point retryAt{};
  std::chrono::milliseconds retryWait{0};
  std::uint64_t unsent = 0;
  while (true) {
    std::string text;
    std::uint64_t dropped = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      for (;;) {
        if (stopping_) return;
        if (uploads_.empty()) {
          uploadWake_.wait(lock);
        } else if (failing && Clock::now() < retryAt) {
          uploadWake_.wait_until(lock, retryAt);
        } else {
          break;
        }
      }
      text = std::move(uploads_.front());
      uploads_.pop_front();
      uploadBytes_ -= text.size();
      dropped = droppedUploads_;
      droppedUploads_ = 0;
    }
    if (failing) {
      unsent += dropped;  // said with the rest once the service takes uploads again
    } else if (dropped != 0) {
      queue(warningRecord("log upload queue full: " + std::to_string(dropped) + " uploads dropped"),
            false);
    }
    if (std::optional<std::string> failure = upload(session, text)) {
      // Said once for the whole time the service fails, with the first event it did not take.
      if (!failing) queue(uploadFailureRecord(text, *failure), false);
      retryWait = failing ? std::min(retryWait * 2, settings_.longestRetry) : settings_.firstRetry;
      retryAt = Clock::now() + retryWait;
      failing = true;
      ++unsent;
    } else if (failing) {
      queue(warningRecord("log upload works again; events not uploaded while it failed: " +
                          std::to_string(unsent)),
            false);
      failing = false;
      unsent = 0;
    }
  }
}

void ClientLog::checkSize() {
  eventCount_ = 0;
  if (!file_) return;  // the next line opens it again
  struct stat info {};
  if (::fstat(file_.get(), &info) != 0) return;
  if (info.st_nlink == 0) {
    // Removed while open, perhaps with its folder: what is written to it would reach no one.
    reopen();
    return;
  }
  if (static_cast<std::uint64_t>(info.st_size) <= settings_.maxLogSize) return;
  file_.reset();
  std::filesystem::path rotated = logPath_;
  rotated += ".rotated";
  std::error_code error;
  std::filesystem::rename(logPath_, rotated, error);
  reopen();
  // A client.log that is gone needs no rotation; any other failure leaves it growing, and the
  // next check tries again.
  if (error && error != std::errc::no_such_file_or_directory) {
    record(warningRecord("cannot rotate " + logPath_.string() + ": " + error.message()));
  }
}

void ClientLog::record(std::string_view text) {
  const auto drop = [this](std::string reason) {
    if (unwritten_++ == 0) unwrittenReason_ = std::move(reason);
  };
  if (!file_ || unwritten_ != 0) {
    // Writing failed before: start again from a fresh open, which also finds a client.log that
    // was replaced or removed meanwhile.
    if (auto failure = reopen()) return drop(std::move(*failure));
    if (unwritten_ != 0) {
      if (auto failure =
              writeLine(warningRecord("log file could not be written (" + unwrittenReason_ +
                                      "): " + std::to_string(unwritten_) + " lines dropped"))) {
        return drop(std::move(*failure));
      }
      unwritten_ = 0;
    }
  }
  if (auto failure = writeLine(text)) drop(std::move(*failure));
}

std::optional<std::string> ClientLog::writeLine(std::string_view text) {
  if (!file_) return std::string(std::strerror(EBADF));
  line_.clear();
  if (unterminated_) line_ += '\n';
  line_ += text;
  line_ += '\n';
  std::size_t done = 0;
  while (done < line_.size()) {
    const ssize_t written = ::write(file_.get(), line_.data() + done, line_.size() - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    const int error = written < 0 ? errno : EIO;
    // Take back the piece that went through, so the next line does not continue it; shrinking
    // needs no space and is allowed above a file size limit.
    struct stat info {};
    if (done > 0 && (::fstat(file_.get(), &info) != 0 ||
                     ::ftruncate(file_.get(), info.st_size - static_cast<off_t>(done)) != 0)) {
      unterminated_ = true;
    }
    return std::string(std::strerror(error));
  }
  unterminated_ = false;
  return std::nullopt;
}

std::optional<std::string> ClientLog::reopen() {
  file_.reset();
  file_ = openLogFile(logPath_);
  if (!file_ && errno == ENOENT) {
    // Its folder was removed while the process ran: made again, as start-up makes it.
    try {
      support::createOwnerOnlyDirectories(logPath_.parent_path());
    } catch (const support::FileError& e) {
      return e.reason();
    }
    file_ = openLogFile(logPath_);
  }
  if (!file_) return std::string(std::strerror(errno));
  unterminated_ = endsInPieceOfLine(file_.get());
  return std::nullopt;
}

std::optional<std::string> ClientLog::upload(http::HttpSession& session, const std::string& text) {
  try {
    http::HttpRequest request;
    request.method = "POST";
    request.url = uploadUrl_;
    request.body = text;
    session.send(request);
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

}  // namespace lumra::client

#include "Client/ClientLog.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <system_error>

#include "Support/Json/Json.hpp"

namespace lumra::client {

namespace {

class LogFileError : public support::Error {
 public:
  LogFileError(const std::string& what, const std::filesystem::path& path, int error)
      : support::Error(support::ErrorKind::External,
                       what + " " + path.string() + ": " + std::strerror(error)) {}
};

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
  openFile();
  try {
    http_->checkUrl(uploadUrl_);
  } catch (...) {
    std::fclose(file_);
    throw;
  }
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
    std::fclose(file_);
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
  if (file_ != nullptr) std::fclose(file_);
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

void ClientLog::openFile() {
  const int descriptor =
      ::open(logPath_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (descriptor < 0) throw LogFileError("cannot open log file", logPath_, errno);
  if (::fchmod(descriptor, S_IRUSR | S_IWUSR) != 0) {
    const int error = errno;
    ::close(descriptor);
    throw LogFileError("cannot make owner-only", logPath_, error);
  }
  file_ = ::fdopen(descriptor, "a");
  if (file_ == nullptr) {
    const int error = errno;
    ::close(descriptor);
    throw LogFileError("cannot open log file", logPath_, error);
  }
  std::setvbuf(file_, nullptr, _IOLBF, BUFSIZ);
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
      const logging::MessageEvent warning{
          logging::Level::WARN, "log queue full: " + std::to_string(dropped) + " events dropped"};
      writeLine(logging::rawLogEventToText(logging::toRawLogEvent(warning, support::utcNow())));
    }
    writeLine(item->text);
    if (item->upload) queueUpload(std::move(item->text));
  }
}

void ClientLog::queueUpload(std::string text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (uploads_.size() >= settings_.uploadCapacity) {
      ++droppedUploads_;
      return;
    }
    uploads_.push_back(std::move(text));
  }
  uploadWake_.notify_one();
}

void ClientLog::uploaderLoop() {
  while (true) {
    std::string text;
    std::uint64_t dropped = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      uploadWake_.wait(lock, [this] { return stopping_ || !uploads_.empty(); });
      if (stopping_) return;
      text = std::move(uploads_.front());
      uploads_.pop_front();
      dropped = droppedUploads_;
      droppedUploads_ = 0;
    }
    if (dropped != 0) {
      const logging::MessageEvent warning{
          logging::Level::WARN,
          "log upload queue full: " + std::to_string(dropped) + " uploads dropped"};
      queue(logging::rawLogEventToText(logging::toRawLogEvent(warning, support::utcNow())), false);
    }
    upload(text);
  }
}

void ClientLog::checkSize() {
  eventCount_ = 0;
  struct stat info {};
  if (fstat(fileno(file_), &info) != 0) throw LogFileError("cannot read size of", logPath_, errno);
  if (static_cast<std::uint64_t>(info.st_size) <= settings_.maxLogSize) return;
  std::FILE* old = file_;
  file_ = nullptr;
  if (std::fclose(old) != 0) throw LogFileError("cannot close", logPath_, errno);
  std::filesystem::path rotated = logPath_;
  rotated += ".rotated";
  std::error_code error;
  std::filesystem::rename(logPath_, rotated, error);
  if (error) throw LogFileError("cannot rename", logPath_, error.value());
  openFile();
}

void ClientLog::writeLine(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() ||
      std::fputc('\n', file_) == EOF || std::fflush(file_) != 0) {
    throw LogFileError("cannot write to", logPath_, errno);
  }
}

void ClientLog::upload(const std::string& text) {
  try {
    http::HttpRequest request;
    request.method = "POST";
    request.url = uploadUrl_;
    request.body = text;
    http_->send(request);
  } catch (const std::exception& e) {
    // The file belongs to the writer: the record goes through its queue.
    queue(uploadFailureRecord(text, e.what()), false);
  }
}

}  // namespace lumra::client

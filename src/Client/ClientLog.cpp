#include "Client/ClientLog.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <system_error>

#include "Support/Json.hpp"

namespace lumra::client {

namespace {

class LogFileError : public support::Error {
 public:
  LogFileError(const std::string& what, const std::filesystem::path& path, int error)
      : support::Error(support::ErrorKind::External,
                       what + " " + path.string() + ": " + std::strerror(error)) {}
};

std::string logRecord(std::string_view level, support::Json eventData) {
  return support::writeJson(support::JsonObject{{"level", level},
                                                {"eventType", "error"},
                                                {"timestamp", utcTimestampNow()},
                                                {"eventData", std::move(eventData)}});
}

}  // namespace

std::string utcTimestampNow() {
  using namespace std::chrono;
  const auto now = time_point_cast<nanoseconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss<nanoseconds> time{now - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  std::string result = text;
  long long fraction = time.subseconds().count();
  if (fraction != 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%09lld", fraction);
    std::string fractionText = digits;
    while (fractionText.back() == '0') fractionText.pop_back();
    result += "." + fractionText;
  }
  return result + "Z";
}

std::string uploadFailureRecord(const std::string& eventText, const std::string& error) {
  return logRecord("ERROR", support::JsonObject{
                                {"message", "failed to log to server"},
                                {"payload", support::JsonObject{{"logEvent", eventText}, {"error", error}}}});
}

ClientLog::ClientLog(std::filesystem::path logPath, std::shared_ptr<const HttpClient> http,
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
}

ClientLog::~ClientLog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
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
  file_ = std::fopen(logPath_.c_str(), "a");
  if (file_ == nullptr) throw LogFileError("cannot open log file", logPath_, errno);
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
      writeLine(logRecord("WARN", support::JsonObject{
                                      {"message", "log queue full: events dropped"},
                                      {"payload", support::JsonObject{{"dropped", dropped}}}}));
    }
    writeLine(item->text);
    if (item->upload) upload(item->text);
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
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fputc('\n', file_) == EOF ||
      std::fflush(file_) != 0) {
    throw LogFileError("cannot write to", logPath_, errno);
  }
}

void ClientLog::upload(const std::string& text) {
  try {
    HttpRequest request;
    request.method = "POST";
    request.url = uploadUrl_;
    request.body = text;
    http_->send(request);
  } catch (const std::exception& e) {
    writeLine(uploadFailureRecord(text, e.what()));
  }
}

}  // namespace lumra::client

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include "Client/ClientLog.hpp"
#include "Logging/LogEvent.hpp"
#include "Support/Json/Json.hpp"
#include "TestSupport/Bounded.hpp"
#include "TestSupport/LoopbackHttp.hpp"
#include "TestSupport/Require.hpp"
#include "TestSupport/TestFolderName.hpp"

namespace lumra::client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> readLines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits (generously) until the file holds at least count lines.
std::vector<std::string> waitForLines(const fs::path& path, std::size_t count,
                                      std::chrono::milliseconds limit = 30s) {
  for (const auto until = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < until;) {
    std::vector<std::string> lines = readLines(path);
    if (lines.size() >= count) return lines;
    std::this_thread::sleep_for(10ms);
  }
  return readLines(path);
}

logging::RawLogEvent event(logging::Level level, std::string message) {
  return logging::toRawLogEvent(logging::MessageEvent{level, std::move(message)},
                                support::utcNow());
}

constexpr std::string_view kFolderPrefix = "lumra-client-log-";

// Removes the folders that runs killed before their end left (a test stopped at the runner's time
// limit): those named after a process that no longer exists.
void removeFoldersOfEndedRuns() {
  std::error_code ec;
  for (fs::directory_iterator it(fs::temp_directory_path(), ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kFolderPrefix)) continue;
    const char* const digits = name.data() + kFolderPrefix.size();
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(digits, name.data() + name.size(), pid);
    if (error != std::errc{} || *end != '-' || pid <= 0) continue;
    if (::kill(pid, 0) != 0 && errno == ESRCH) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
}

// Ends the log, waiting at most 10 s, when it goes out of scope (also after a failed assertion):
// a log whose upload never gives up then fails the test by name, and closing the service, which
// never answers, ends that upload, so the test ends instead of hanging until the runner's limit.
class BoundedShutdown {
 public:
  BoundedShutdown(std::unique_ptr<ClientLog>& log,
                  std::optional<testsupport::TestHttpServer>& service)
      : log_(log), service_(service) {}
  ~BoundedShutdown() {
    std::future<void> ended = std::async(std::launch::async, [this] { log_.reset(); });
    if (ended.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "the log did not shut down within 10 s: an upload never gave up";
      service_.reset();
      testsupport::readyWithin(ended, "the log to shut down once its service closed");
    }
    ended.get();
  }

 private:
  std::unique_ptr<ClientLog>& log_;
  std::optional<testsupport::TestHttpServer>& service_;
};

class ClientLogTest : public ::testing::Test {
 protected:
  ClientLogTest() {
    removeFoldersOfEndedRuns();
    dir_ = fs::temp_directory_path() / testsupport::testFolderName(std::string(kFolderPrefix));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    logPath_ = dir_ / "client.log";
  }
  ~ClientLogTest() override { fs::remove_all(dir_); }

  std::unique_ptr<ClientLog> start(const std::string& serverUrl, ClientLogSettings settings = {},
                                   http::HttpClientSettings http = {}) {
    return std::make_unique<ClientLog>(
        logPath_, std::make_shared<const http::HttpClient>(http), serverUrl,
        [this](std::exception_ptr) { ended_ = true; }, settings);
  }

  fs::path dir_;
  fs::path logPath_;
  std::atomic<bool> ended_{false};
};

TEST_F(ClientLogTest, WritesEveryEventAndUploadsInfoAndAbove) {
  testsupport::TestHttpServer service;
  auto log = start(service.url());
  const logging::LogFn logFn = queueLogEvent(*log);
  logFn(event(logging::Level::DEBUG, "quiet"));
  logFn(event(logging::Level::INFO, "caf\xC3\xA9"));
  logFn(event(logging::Level::ERROR, "bad"));

  const auto requests = service.waitForRequests(2);
  const auto lines = waitForLines(logPath_, 3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("quiet"), std::string::npos);
  ASSERT_EQ(requests.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].target, "/api/log");
    EXPECT_EQ(requests[i].body, lines[i + 1]);
    for (const auto& [name, value] : requests[i].headers) {
      EXPECT_NE(name, "Content-Type") << value;
      EXPECT_NE(name, "Expect") << value;
    }
  }
  // One after another over the connection the service keeps open.
  EXPECT_EQ(service.connectionCount(), 1u);
  const std::string text = readAll(logPath_);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(ClientLogTest, FailedUploadLeavesAnErrorRecordAndIsNotRetried) {
  testsupport::TestHttpServer service(500);
  auto log = start(service.url());
  const logging::LogFn logFn = queueLogEvent(*log);
  logFn(event(logging::Level::INFO, "caf\xC3\xA9"));
  logFn(event(logging::Level::DEBUG, "quiet"));

  const auto lines = waitForLines(logPath_, 3);
  ASSERT_EQ(lines.size(), 3u);
  // The record follows its event, through the writer's queue: after what was queued meanwhile.
  const auto failed = std::find_if(lines.begin() + 1, lines.end(), [](const std::string& line) {
    return line.find("failed to log to server") != std::string::npos;
  });
  ASSERT_NE(failed, lines.end());
  const support::Json record = support::parseJson(*failed);
  const support::JsonObject& object = *record.asObject();
  EXPECT_EQ(*object.find("level"), support::Json("ERROR"));
  EXPECT_EQ(*object.find("eventType"), support::Json("error"));
  const support::JsonObject& data = *object.find("eventData")->asObject();
  EXPECT_EQ(*data.find("message"), support::Json("failed to log to server"));
  const support::JsonObject& payload = *data.find("payload")->asObject();
  EXPECT_EQ(*payload.find("logEvent"), support::Json(lines[0]));
  EXPECT_TRUE(payload.find("error")->isString());
  EXPECT_EQ(service.waitForRequests(1).size(), 1u);
}

TEST_F(ClientLogTest, FailingServiceIsSaidOnceAndCostsNoLine) {
  // A closed port, an error status, and a service that never answers (its upload times out).
  struct Case {
    const char* name;
    int status;
    bool hang;
    bool closedPort;
  };
  for (const Case& c :
       {Case{"closed port", 200, false, true}, Case{"status 500", 500, false, false},
        Case{"never answers", 200, true, false}}) {
    fs::remove(logPath_);
    std::optional<testsupport::TestHttpServer> service(std::in_place, c.status, c.hang);
    ClientLogSettings settings;
    settings.firstRetry = settings.longestRetry = std::chrono::hours(1);
    auto log = start(c.closedPort ? "http://127.0.0.1:1" : service->url(), settings,
                     http::HttpClientSettings{1000ms, 300ms});
    const BoundedShutdown bound(log, service);
    const logging::LogFn logFn = queueLogEvent(*log);
    for (int i = 0; i < 20; ++i) logFn(event(logging::Level::INFO, "event " + std::to_string(i)));

    const auto lines = waitForLines(logPath_, 21, 10s);
    ASSERT_EQ(lines.size(), 21u) << c.name;
    std::vector<std::string> events;
    std::vector<std::string> failures;
    for (const std::string& line : lines) {
      (line.find("failed to log to server") != std::string::npos ? failures : events)
          .push_back(line);
    }
    ASSERT_EQ(failures.size(), 1u) << c.name;
    ASSERT_EQ(events.size(), 20u) << c.name;
    for (int i = 0; i < 20; ++i) {
      EXPECT_NE(events[i].find("\"event " + std::to_string(i) + "\""), std::string::npos)
          << c.name << ": " << events[i];
    }
    const support::Json record = support::parseJson(failures[0]);
    const support::JsonObject& payload =
        *record.asObject()->find("eventData")->asObject()->find("payload")->asObject();
    EXPECT_EQ(*payload.find("logEvent"), support::Json(events[0])) << c.name;
    // Backing off, the uploader tries none of the 19 others.
    EXPECT_EQ(service->waitForRequests(2, 1s).size(), c.closedPort ? 0u : 1u) << c.name;
    EXPECT_FALSE(ended_) << c.name;
  }
}

// Each outage of the service is said once, with an ERROR record when it begins and a WARN record
// when it ends that counts the events of that outage alone; meanwhile each try comes after a
// wait that doubles from the first up to the longest.
TEST_F(ClientLogTest, EachOutageIsSaidOnceAndItsTriesBackOff) {
  const std::string failing = "HTTP/1.1 500 Failing\r\nContent-Length: 2\r\n\r\nno";
  const std::string working = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  std::optional<testsupport::TestHttpServer> service(std::in_place);
  service->setAnswer(failing);
  ClientLogSettings settings;
  settings.firstRetry = 100ms;
  settings.longestRetry = 200ms;
  auto log = start(service->url(), settings);
  const BoundedShutdown bound(log, service);
  const logging::LogFn logFn = queueLogEvent(*log);
  const auto count = [&](std::string_view holding) {
    const std::vector<std::string> all = readLines(logPath_);
    return std::count_if(all.begin(), all.end(), [&](const std::string& line) {
      return line.find(holding) != std::string::npos;
    });
  };
  const std::string works = "log upload works again; events not uploaded while it failed: ";
  // The count in the WARN record that ended outage `number`.
  const auto endOf = [&](long number) -> long {
    EXPECT_TRUE(testsupport::eventually([&] { return count(works) >= number; }))
        << "the end of outage " << number << " was never said";
    long seen = 0;
    for (const std::string& line : readLines(logPath_)) {
      const std::size_t at = line.find(works);
      if (at != std::string::npos && ++seen == number) {
        return std::stol(line.substr(at + works.size()));
      }
    }
    return -1;
  };
  // How many of the requests from the one numbered `from` on the service failed.
  const auto failedFrom = [&](std::size_t from) {
    const auto requests = service->waitForRequests(0, 0ms);
    return std::count_if(requests.begin() + static_cast<std::ptrdiff_t>(from), requests.end(),
                         [](const auto& r) { return r.answer.find(" 500 ") != std::string::npos; });
  };

  for (int i = 0; i < 12; ++i) logFn(event(logging::Level::INFO, "event " + std::to_string(i)));
  const auto tried = service->waitForRequests(7);
  ASSERT_GE(tried.size(), 7u);
  const std::chrono::milliseconds waits[] = {100ms, 200ms, 200ms, 200ms, 200ms, 200ms};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_GE(tried[i + 1].at - tried[i].at, waits[i]) << "try " << i + 2 << " came too soon";
  }
  // Doubled on past the longest, the sixth wait would be 1.6 s.
  EXPECT_LT(tried[6].at - tried[5].at, 1600ms) << "the waits grew past the longest";
  service->setAnswer(working);
  EXPECT_EQ(endOf(1), failedFrom(0));
  // Each record follows those queued before it: the ERRORs of the outage are all written by now.
  EXPECT_EQ(count("failed to log to server"), 1);
  // Every event goes once, whether it was taken or not.
  ASSERT_EQ(service->waitForRequests(12).size(), 12u);

  service->setAnswer(failing);
  for (int i = 0; i < 4; ++i) logFn(event(logging::Level::INFO, "later " + std::to_string(i)));
  ASSERT_GE(service->waitForRequests(14).size(), 14u);
  service->setAnswer(working);
  EXPECT_EQ(endOf(2), failedFrom(12));
  EXPECT_EQ(count("failed to log to server"), 2);
}

TEST_F(ClientLogTest, FullQueueDropsAndCountsInsteadOfGrowing) {
  // A pipe that is read only later stalls the writer once the pipe is full.
  ASSERT_EQ(::mkfifo(logPath_.c_str(), 0600), 0);
  const int reader = ::open(logPath_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ClientLogSettings settings;
  settings.queueCapacity = 2;
  auto log = start("http://127.0.0.1:1", settings);
  const std::string filler(200'000, 'x');
  log->queue(filler, false);
  for (int pending = 0, attempt = 0; pending == 0 && attempt < 3000; ++attempt) {
    std::this_thread::sleep_for(1ms);
    ::ioctl(reader, FIONREAD, &pending);
  }
  for (int i = 0; i < 20; ++i) log->queue("{\"n\":" + std::to_string(i) + "}", false);

  std::string text;
  for (int attempt = 0; attempt < 3000 && std::count(text.begin(), text.end(), '\n') < 4;) {
    char chunk[65536];
    const ssize_t got = ::read(reader, chunk, sizeof chunk);
    if (got > 0) {
      text.append(chunk, static_cast<std::size_t>(got));
    } else {
      ++attempt;
      std::this_thread::sleep_for(10ms);
    }
  }
  ::close(reader);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The filler, the warning, then the two events that fitted.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], filler);
  EXPECT_NE(lines[1].find("log queue full: 18 events dropped"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("\"WARN\""), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "{\"n\":0}");
  EXPECT_EQ(lines[3], "{\"n\":1}");
}

TEST_F(ClientLogTest, StalledServiceNeitherHoldsTheFileNorGrowsTheUploadQueue) {
  std::optional<testsupport::TestHttpServer> service(std::in_place, 200, true);
  ClientLogSettings settings;
  settings.uploadCapacity = 2;
  settings.firstRetry = 100ms;
  auto log = start(service->url(), settings, http::HttpClientSettings{1000ms, 3000ms});
  const BoundedShutdown bound(log, service);
  log->queue("{\"n\":0}", true);
  service->waitForRequests(1);  // the uploader is now stuck in the first upload
  const auto began = std::chrono::steady_clock::now();
  for (int i = 1; i < 50; ++i) log->queue("{\"n\":" + std::to_string(i) + "}", true);
  const auto written = waitForLines(logPath_, 50);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2500ms) << "the file waited for an upload";
  ASSERT_GE(written.size(), 50u);
  EXPECT_EQ(written[49], "{\"n\":49}");

  // The stuck upload fails within its 3 s; once the service answers again, the uploader sends
  // the two that waited and says what the failure cost: the event that failed and the 47 dropped.
  ASSERT_GE(waitForLines(logPath_, 51, 10s).size(), 51u);
  service->stopHanging();
  const auto requests = service->waitForRequests(3);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].body, "{\"n\":1}");
  EXPECT_EQ(requests[2].body, "{\"n\":2}");
  const auto lines = waitForLines(logPath_, 52);
  ASSERT_EQ(lines.size(), 52u);
  EXPECT_NE(lines[50].find("failed to log to server"), std::string::npos) << lines[50];
  EXPECT_NE(lines[51].find("log upload works again; events not uploaded while it failed: 48"),
            std::string::npos)
      << lines[51];
  EXPECT_NE(lines[51].find("\"WARN\""), std::string::npos) << lines[51];
}

// An event of exactly size bytes, told apart by n.
std::string eventOfSize(int n, std::size_t size) {
  std::string text = "{\"n\":" + std::to_string(n) + ",\"pad\":\"";
  text.append(size - text.size() - 2, 'x');
  return text + "\"}";
}

// The upload queue is bounded by the bytes of its events as by their count: while the service
// takes nothing, the events past uploadBytes are dropped (one larger than the whole bound too),
// and once it takes uploads again it gets those that fitted, in order, while the record that ends
// the failure counts the rest, so the queue never held more than its bytes.
TEST_F(ClientLogTest, UploadQueueIsBoundedByTheBytesOfItsEvents) {
  std::optional<testsupport::TestHttpServer> service(std::in_place, 200, true);
  ClientLogSettings settings;
  settings.uploadBytes = 10'000;
  settings.firstRetry = 100ms;
  auto log = start(service->url(), settings, http::HttpClientSettings{1000ms, 3000ms});
  const BoundedShutdown bound(log, service);
  log->queue(eventOfSize(0, 1'000), true);
  service->waitForRequests(1);  // the uploader is now stuck in the first upload
  log->queue(eventOfSize(1, 10'001), true);
  for (int i = 2; i < 50; ++i) log->queue(eventOfSize(i, 1'000), true);
  // All are written; the stuck upload fails within its 3 s, and its record follows them.
  ASSERT_GE(waitForLines(logPath_, 51, 10s).size(), 51u);
  service->stopHanging();
  const auto requests = service->waitForRequests(11);
  ASSERT_EQ(requests.size(), 11u);
  for (int i = 2; i < 12; ++i) EXPECT_EQ(requests[i - 1].body, eventOfSize(i, 1'000)) << i;
  const auto lines = waitForLines(logPath_, 52);
  ASSERT_EQ(lines.size(), 52u);
  EXPECT_NE(lines[51].find("log upload works again; events not uploaded while it failed: 40"),
            std::string::npos)
      << lines[51];
  EXPECT_EQ(service->waitForRequests(12, 500ms).size(), 11u);
}

TEST_F(ClientLogTest, LogFileIsOwnerOnly) {
  { std::ofstream(logPath_) << "{\"old\":1}\n"; }
  fs::permissions(logPath_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
  for (const bool existed : {true, false}) {
    if (!existed) fs::remove(logPath_);
    auto log = start("http://127.0.0.1:1");
    EXPECT_EQ(fs::status(logPath_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << existed;
  }
}

TEST_F(ClientLogTest, RotatesAtStartOnlyAboveTheLimit) {
  for (const std::uintmax_t size : {std::uintmax_t{50'000'000}, std::uintmax_t{50'000'001}}) {
    fs::remove(logPath_);
    fs::path rotated = logPath_;
    rotated += ".rotated";
    fs::remove(rotated);
    { std::ofstream(logPath_, std::ios::binary); }
    fs::resize_file(logPath_, size);
    const std::string line = "{\"first\":1}\n";
    const std::uintmax_t expected = (size > 50'000'000 ? 0 : size) + line.size();
    {
      auto log = start("http://127.0.0.1:1");
      log->queue("{\"first\":1}", false);
      // Between the rotation's rename and the new file there is no client.log to measure.
      const auto sizeNow = [&] {
        std::error_code gone;
        return fs::file_size(logPath_, gone);
      };
      for (int attempt = 0; attempt < 3000 && sizeNow() != expected; ++attempt) {
        std::this_thread::sleep_for(10ms);
      }
    }
    if (size > 50'000'000) {
      EXPECT_EQ(fs::file_size(rotated), size);
      EXPECT_EQ(readAll(logPath_), line);
    } else {
      EXPECT_FALSE(fs::exists(rotated));
      EXPECT_EQ(fs::file_size(logPath_), expected);
    }
  }
}

TEST_F(ClientLogTest, ChecksAgainAfterEvery101EventsAndReplacesTheRotatedFile) {
  fs::path rotated = logPath_;
  rotated += ".rotated";
  { std::ofstream(rotated) << "old generation\n"; }
  ClientLogSettings settings;
  settings.maxLogSize = 10;
  auto log = start("http://127.0.0.1:1", settings);
  for (int i = 0; i < 103; ++i) log->queue("{\"n\":" + std::to_string(i) + "}", false);
  // Wait for the last two lines themselves: before the rotation the file also holds two lines for
  // a moment, the first two.
  const std::vector<std::string> lastTwo{"{\"n\":101}", "{\"n\":102}"};
  for (int attempt = 0; attempt < 3000 && readLines(logPath_) != lastTwo; ++attempt) {
    std::this_thread::sleep_for(10ms);
  }
  const auto kept = readLines(rotated);
  ASSERT_EQ(kept.size(), 101u);
  EXPECT_EQ(kept.front(), "{\"n\":0}");
  EXPECT_EQ(kept.back(), "{\"n\":100}");
  EXPECT_EQ(readLines(logPath_), lastTwo);
}

TEST_F(ClientLogTest, StartFailsOnInvalidUrlOrUnopenableFile) {
  EXPECT_THROW(start("not a url"), http::HttpError);
  logPath_ = dir_ / "missing" / "client.log";
  EXPECT_THROW(start("http://127.0.0.1:1"), support::Error);
}

TEST_F(ClientLogTest, UnwritableFileDropsAndCountsLinesUntilItCanBeWrittenAgain) {
  if (!fs::exists("/dev/full")) LUMRA_COMPONENT_ABSENT("no /dev/full to make writes fail");
  // client.log on a full file system; the device keeps its mode.
  const fs::perms deviceMode = fs::status("/dev/full").permissions();
  fs::create_symlink("/dev/full", logPath_);
  testsupport::TestHttpServer service;
  auto log = start(service.url());
  for (int i = 0; i < 3; ++i) log->queue("{\"n\":" + std::to_string(i) + "}", true);
  // An event is uploaded after the writer has tried its line.
  ASSERT_EQ(service.waitForRequests(3).size(), 3u);
  EXPECT_EQ(fs::status("/dev/full").permissions(), deviceMode);

  fs::remove(logPath_);  // room again: the next event opens client.log anew
  log->queue("{\"n\":3}", false);
  const auto lines = waitForLines(logPath_, 2);
  ASSERT_EQ(lines.size(), 2u);
  const support::Json warning = support::parseJson(lines[0]);
  EXPECT_EQ(*warning.asObject()->find("level"), support::Json("WARN")) << lines[0];
  EXPECT_NE(lines[0].find("log file could not be written (No space left on device): 3 lines "
                          "dropped"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[1], "{\"n\":3}");
  EXPECT_FALSE(ended_);
}

TEST_F(ClientLogTest, FolderRemovedWhileRunningIsMadeAgainAtTheNextCheck) {
  ClientLogSettings settings;
  settings.checkInterval = 2;  // a check before every third event
  auto log = start("http://127.0.0.1:1", settings);
  log->queue("{\"n\":0}", false);
  ASSERT_EQ(waitForLines(logPath_, 1).size(), 1u);
  fs::remove_all(dir_);
  // The first two go to the removed file; the check before the third opens client.log anew.
  for (int i = 1; i < 5; ++i) log->queue("{\"n\":" + std::to_string(i) + "}", false);
  EXPECT_EQ(waitForLines(logPath_, 2), (std::vector<std::string>{"{\"n\":3}", "{\"n\":4}"}));
  EXPECT_EQ(fs::status(dir_).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(ended_);
}

TEST_F(ClientLogTest, RotationThatCannotRenameKeepsAppendingAndSaysWhy) {
  fs::path rotated = logPath_;
  rotated += ".rotated";
  fs::create_directories(rotated / "in-the-way");
  ClientLogSettings settings;
  settings.maxLogSize = 10;
  auto log = start("http://127.0.0.1:1", settings);
  for (int i = 0; i < 103; ++i) log->queue("{\"n\":" + std::to_string(i) + "}", false);
  const auto lines = waitForLines(logPath_, 104);
  ASSERT_EQ(lines.size(), 104u);
  EXPECT_EQ(lines[100], "{\"n\":100}");
  EXPECT_NE(lines[101].find("cannot rotate " + logPath_.string() + ": "), std::string::npos)
      << lines[101];
  EXPECT_EQ(lines[103], "{\"n\":102}");
  EXPECT_FALSE(ended_);
}

TEST_F(ClientLogTest, UploadUrlIsPlainConcatenation) {
  EXPECT_EQ(start("http://127.0.0.1:1/")->uploadUrl(), "http://127.0.0.1:1//api/log");
}

}  // namespace
}  // namespace lumra::client

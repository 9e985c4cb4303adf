#pragma once
// The threads of a run, carried on from statement to statement: the cancel watcher, the
// consumers of the computing stage and the files worker, and the one marking of the run canceling
// that they share. Each starts with the first statement that needs it and is joined when the run
// ends. The executor's own (ExecuteRun.hpp); no other component includes it.
//
// The run is marked canceling when the cancel first meets one of its statements under way, and
// only then: a query (the statements that go to their driver after it, which sends none of them,
// arm the watcher too), or the last statement begun while its end waits for its files. A
// statement done by then shows canceling, and one whose end comes after the marking shows done,
// so the marking lands before the end of every statement it meets. A statement whose end the files
// worker records once the executor has gone on to the next one ended, as far as its stage goes,
// before that one began, as in a run that wrote its files first: it shows canceling once the run
// is marked, whether the marking comes before its end or after.
// Threads: begin, handFiles and drainFiles on the executor's thread; markCanceling on the
// watcher's; recordFilesEnd on the files worker's (or the executor's, when the worker has no
// thread). The marking and the last statement under way are guarded by one mutex.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Run/CancelSignal.hpp"
#include "Run/CancelWatcher.hpp"
#include "Run/FilesWorker.hpp"
#include "Run/Progress.hpp"
#include "Run/RunState.hpp"
#include "Support/TaskThread.hpp"

namespace lumra::run::execution {

// Marks every statement of the run canceling now (a statement already canceling keeps its time):
// what RunThreads::markCanceling does once.
void markRunCanceling(RunCell& cell);

struct RunThreads {
  RunThreads(std::shared_ptr<const CancelSignal> cancel, RunCell& cell,
             std::chrono::milliseconds cancelLimit, std::size_t filesQueue);

  // Marks the run canceling, once.
  void markCanceling();

  // The executor begins a statement: one whose end still waits for its files is no longer under
  // way.
  void begin();

  // The statement at index leaves its end to the files worker, as the last begun.
  void handFiles(std::size_t index);

  // Records the end of the statement at index (under key) once its files are written, as stepFor
  // gives it, told whether the run was cancelled by then: as the executor's check after a
  // statement's files tells it. On the files worker's thread.
  void recordFilesEnd(std::size_t index, const std::string& key, const CancelSignal& cancel,
                      const std::function<ProgressStep(bool cancelled)>& stepFor);

  // Waits until the run's last files are written: a cancel that comes meanwhile meets the last
  // statement when its end waits for them.
  void drainFiles(const CancelSignal& cancel);

  static constexpr std::chrono::milliseconds kFilesPoll{10};

  RunCell& cell;
  std::mutex marking;
  // Guarded by marking:
  bool marked = false;
  // The last statement begun, while its end waits for its files.
  std::optional<std::size_t> filesUnderWay;
  // After what its jobs use; its destructor runs the jobs still waiting, which record their
  // statements.
  FilesWorker files;
  CancelWatcher watcher;
  support::TaskThread store;
  support::TaskThread stats;

 private:
  // Requires: marking is held.
  void markLocked();
};

}  // namespace lumra::run::execution

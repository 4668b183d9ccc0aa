// FileWatcher: polls one file ("meta.json" of an index folder) on its own thread and, whenever the
// CRC-32 of its lines changes, runs the router's callbacks and waits for them. The thread starts
// on the first watch() and is detached; dropping the FileWatcher tells it to stop, which it does
// at its next pass (it wakes from its sleep at once). Its first readable checksum counts as a
// change. Any thread may call watch(); copying is deleted (the watcher owns a thread).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "trovex-common/result.h"
#include "trovex/directory/watch_event_router.h"

namespace trovex {

inline constexpr std::chrono::milliseconds kMetaPollInterval{500};
inline constexpr const char* kMetaWatcherThreadName = "thread-trovex-meta-file-watcher";

// The checksum the watcher compares: CRC-32 of the file's lines, line feeds (and a carriage
// return right before one) left out. None when the file cannot be opened or read or a line is not
// valid UTF-8 (nothing is logged here). An empty file gives 0.
std::optional<uint32_t> meta_file_checksum(const std::filesystem::path& path);

class FileWatcher {
 public:
  explicit FileWatcher(std::filesystem::path path, std::chrono::milliseconds poll_interval = kMetaPollInterval);
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Registers `callback`; the first call also starts the watcher thread. Failure to start it:
  // SystemError "Failed to spawn meta file watcher thread", and a later call tries again.
  Result<WatchRegistration> watch(MetaChangeCallback callback);

 private:
  enum State : int { kNotStarted = 0, kRunning = 1, kStopped = 2 };
  // Shared with the thread, which keeps it alive until it ends.
  struct Shared {
    std::filesystem::path path;
    std::chrono::milliseconds poll_interval;
    WatchEventRouter router;
    std::atomic<int> state{kNotStarted};
    std::mutex sleep_mutex;
    std::condition_variable wake;
  };
  static void loop(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
};

}  // namespace trovex

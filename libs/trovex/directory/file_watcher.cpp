/*
 * Polls one file on a detached thread and runs the router's callbacks when a CRC-32 over its lines
 * differs from the last one acted on. watch() subscribes first and then starts the thread by
 * moving the state from kNotStarted to kRunning; loop() opens, checksums, broadcasts, waits and
 * sleeps. The thread holds its own reference to Shared, so it can outlive the FileWatcher, whose
 * destructor sets kStopped and wakes it without joining.
 */
#include "trovex/directory/file_watcher.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "trovex-common/debug_text.h"
#include "trovex-common/engine_log.h"
#include "trovex-common/utf8.h"

namespace trovex {
namespace {

constexpr const char* kTarget = "trovex::directory::file_watcher";
constexpr size_t kReadBufferBytes = 8192;

class LineChecksum {
 public:
  // Feeds one complete line (terminator already removed); false when it is not UTF-8.
  bool add_line(std::string_view line) {
    if (!is_valid_utf8(line)) return false;
    // Each line continues the running CRC, so line boundaries leave no trace: "ab\ncd" and "abcd"
    // give the same value.
    crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(line.data()), static_cast<uInt>(line.size()));
    return true;
  }
  uint32_t value() const { return static_cast<uint32_t>(crc_); }

 private:
  uLong crc_ = crc32(0L, Z_NULL, 0);
};

// Opens `path`, or answers the errno of the failure.
int open_for_reading(const std::filesystem::path& path, int& error) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  error = fd < 0 ? errno : 0;
  return fd;
}

std::optional<uint32_t> checksum_of_open_file(int fd) {
  LineChecksum checksum;
  std::string pending;  // the current line so far
  std::vector<char> buffer(kReadBufferBytes);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    std::string_view chunk(buffer.data(), static_cast<size_t>(n));
    size_t newline;
    while ((newline = chunk.find('\n')) != std::string_view::npos) {
      pending.append(chunk.substr(0, newline));
      // The carriage return may have arrived with the previous read, so it is looked for in
      // pending and not in the chunk. One is dropped at most: "A\r\r\n" counts as "A\r".
      if (!pending.empty() && pending.back() == '\r') pending.pop_back();
      if (!checksum.add_line(pending)) return std::nullopt;
      pending.clear();
      chunk.remove_prefix(newline + 1);
    }
    pending.append(chunk);
  }
  // A last line without a line feed keeps its carriage return, so "A\r" at the end of the file
  // differs from "A\r\n".
  if (!pending.empty() && !checksum.add_line(pending)) return std::nullopt;
  return checksum.value();
}

}  // namespace

std::optional<uint32_t> meta_file_checksum(const std::filesystem::path& path) {
  int error = 0;
  const int fd = open_for_reading(path, error);
  if (fd < 0) return std::nullopt;
  std::optional<uint32_t> checksum = checksum_of_open_file(fd);
  ::close(fd);
  return checksum;
}

FileWatcher::FileWatcher(std::filesystem::path path, std::chrono::milliseconds poll_interval)
    : shared_(std::make_shared<Shared>()) {
  shared_->path = std::move(path);
  shared_->poll_interval = poll_interval;
}

FileWatcher::~FileWatcher() {
  {
    // Storing under sleep_mutex keeps the stop from falling between the loop's check of the state
    // and its wait, where the notification would be lost and the thread would sleep out its
    // interval.
    std::lock_guard lock(shared_->sleep_mutex);
    shared_->state.store(kStopped);
  }
  shared_->wake.notify_all();
}

Result<WatchRegistration> FileWatcher::watch(MetaChangeCallback callback) {
  WatchRegistration registration = shared_->router.subscribe(std::move(callback));
  int expected = kNotStarted;
  if (shared_->state.compare_exchange_strong(expected, kRunning)) {
    try {
      std::thread(&FileWatcher::loop, shared_).detach();
    } catch (const std::system_error&) {
      shared_->state.store(kNotStarted);
      return EngineError::system_error("Failed to spawn meta file watcher thread");
    }
  }
  return registration;
}

void FileWatcher::loop(std::shared_ptr<Shared> shared) {
  set_current_thread_name(kMetaWatcherThreadName);
  std::optional<uint32_t> previous;
  while (shared->state.load() == kRunning) {
    int error = 0;
    const int fd = open_for_reading(shared->path, error);
    if (fd < 0) {
      engine_log(LogLevel::Warn, kTarget,
                 "Failed to open meta file " + debug_path(shared->path) + ": " + IoError::from_errno(error).debug());
    } else {
      const std::optional<uint32_t> checksum = checksum_of_open_file(fd);
      ::close(fd);
      // A file that cannot be read gives no checksum and leaves previous alone, so its return with
      // the same lines stays quiet. The checksum predates the broadcast, so a change made while
      // callbacks run is found by the next pass.
      if (checksum && checksum != previous) {
        engine_log(LogLevel::Info, kTarget, "Meta file " + debug_path(shared->path) + " was modified");
        // The outcome is not ours to act on: a failed pass is retried at the next change.
        (void)shared->router.broadcast().wait();
        previous = checksum;
      }
    }
    std::unique_lock lock(shared->sleep_mutex);
    shared->wake.wait_for(lock, shared->poll_interval, [&] { return shared->state.load() != kRunning; });
  }
}

}  // namespace trovex

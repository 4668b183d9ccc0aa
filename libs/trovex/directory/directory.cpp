/*
 * Supplies the meta lock's record and the release logic of the move-only guard: the destructor and
 * move assignment both go through release(), and a descriptor of -1 marks a guard that holds
 * nothing.
 */
#include "trovex/directory/directory.h"

#include <unistd.h>

#include <utility>

#include "trovex-common/debug_text.h"
#include "trovex-common/engine_log.h"

namespace trovex {

LockSpec meta_lock() { return LockSpec{kMetaLockFileName, true}; }

LockFileGuard::~LockFileGuard() { release(); }

LockFileGuard::LockFileGuard(LockFileGuard&& other) noexcept
    : lock_path_(std::move(other.lock_path_)), fd_(std::exchange(other.fd_, -1)) {}

LockFileGuard& LockFileGuard::operator=(LockFileGuard&& other) noexcept {
  if (this != &other) {
    // The lock held so far must go first, since overwriting fd_ would leave its descriptor open
    // and its lock held.
    release();
    lock_path_ = std::move(other.lock_path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void LockFileGuard::release() {
  if (fd_ < 0) return;
  engine_log(LogLevel::Debug, "trovex::directory::mmap_directory", "Releasing lock " + debug_path(lock_path_));
  // Closing the last descriptor of the open file releases its flock.
  ::close(fd_);
  fd_ = -1;
}

}  // namespace trovex

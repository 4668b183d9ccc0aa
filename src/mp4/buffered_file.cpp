/*
 * Gathers small writes in memory and hands them to the descriptor in call order. write() and
 * flush() share buffer_, while the seeks, sync() and size() act on the descriptor alone and do not
 * see bytes still buffered. The destructor discards the result of its flush, so a caller that must
 * know about errors flushes first.
 */
#include "mp4/buffered_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lumenark::mp4 {

std::string system_error_text(int code) { return std::strerror(code); }

Result<std::unique_ptr<BufferedFile>> BufferedFile::create_new(const std::string& path, std::size_t capacity_bytes) {
  // O_EXCL makes the existence check and the creation one atomic step.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail(system_error_text(errno));
  return std::make_unique<BufferedFile>(fd, capacity_bytes);
}

BufferedFile::BufferedFile(int fd, std::size_t capacity_bytes) : fd_(fd), capacity_(capacity_bytes) {
  buffer_.reserve(capacity_bytes);
}

BufferedFile::~BufferedFile() {
  (void)flush();
  if (fd_ >= 0) ::close(fd_);
}

Status BufferedFile::write(std::span<const std::uint8_t> bytes) {
  // With capacity 10 and 6 bytes held, 5 more flush the 6 first; 4 more just fit and stay
  // buffered.
  if (buffer_.size() + bytes.size() > capacity_) LUMENARK_RETURN_IF_ERROR(flush());
  // The buffer is empty here: had it held anything, the sum would have passed the capacity and
  // flushed it. Writing directly therefore keeps the byte order.
  if (bytes.size() >= capacity_) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(system_error_text(errno));
      }
      done += static_cast<std::size_t>(n);
    }
    return ok_status();
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return ok_status();
}

Status BufferedFile::flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Drops only what the file already took, so a later flush resumes at the first unwritten
      // byte without repeating any.
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
      return fail(system_error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
  return ok_status();
}

Status BufferedFile::seek(std::uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(system_error_text(errno));
  return ok_status();
}

Status BufferedFile::seek_end() {
  if (::lseek(fd_, 0, SEEK_END) < 0) return fail(system_error_text(errno));
  return ok_status();
}

Status BufferedFile::sync() {
  if (::fsync(fd_) != 0) return fail(system_error_text(errno));
  return ok_status();
}

Result<std::uint64_t> BufferedFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(system_error_text(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace lumenark::mp4

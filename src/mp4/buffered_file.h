// A buffered writer over an open file descriptor: bytes gather in a buffer of a fixed capacity and go
// to the file when it fills or on flush. Owns the descriptor; dropping it writes out what it holds
// (errors ignored) and closes the file. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace lumenark::mp4 {

class BufferedFile {
 public:
  // Creates `path` for writing; fails when something exists there already. The error is the
  // system's description.
  [[nodiscard]] static Result<std::unique_ptr<BufferedFile>> create_new(const std::string& path,
                                                                       std::size_t capacity_bytes);
  BufferedFile(int fd, std::size_t capacity_bytes);
  ~BufferedFile();
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  [[nodiscard]] Status write(std::span<const std::uint8_t> bytes);
  // Hands the buffer to the file.
  [[nodiscard]] Status flush();
  // Moves the file position (absolute) or to the end; REQUIRES: the buffer is flushed.
  [[nodiscard]] Status seek(std::uint64_t offset);
  [[nodiscard]] Status seek_end();
  // Flushes the file's data to the disk.
  [[nodiscard]] Status sync();
  // The file's size from its metadata.
  [[nodiscard]] Result<std::uint64_t> size() const;
  int fd() const { return fd_; }

 private:
  int fd_;
  std::vector<std::uint8_t> buffer_;
  std::size_t capacity_;
};

// The system's description of errno value `code`.
std::string system_error_text(int code);

}  // namespace lumenark::mp4

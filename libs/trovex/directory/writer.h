// The engine's file writers: SealableWriter (write, flush, and a finish that completes the file)
// and BufferedWriter, the 8,192-byte buffer that open_write hands out in front of one. A writer
// belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "trovex/directory/dir_result.h"

namespace trovex {

class SealableWriter {
 public:
  virtual ~SealableWriter() = default;
  // Takes some of `bytes` and answers how many (0 only for an empty `bytes`).
  virtual IoResult<size_t> write(std::span<const uint8_t> bytes) = 0;
  virtual IoStatus flush() = 0;
  // Completes the file. Called once, at the end.
  virtual IoStatus finish() = 0;
};

// Writes every byte of `bytes`, looping over partial writes.
IoStatus write_all(SealableWriter& writer, std::span<const uint8_t> bytes);

inline constexpr size_t kWriterBufferBytes = 8192;

class BufferedWriter {
 public:
  // REQUIRES: inner != nullptr.
  explicit BufferedWriter(std::unique_ptr<SealableWriter> inner);
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  IoStatus write_all(std::span<const uint8_t> bytes);
  // Empties the buffer into the inner writer, then flushes it.
  IoStatus flush();
  // Empties the buffer, then finishes the inner writer. The writer is unusable afterwards.
  IoStatus finish();
  // The inner writer, when the buffer is empty; nullptr otherwise (the writer keeps it).
  std::unique_ptr<SealableWriter> into_inner();

 private:
  IoStatus drain();

  std::unique_ptr<SealableWriter> inner_;
  std::vector<uint8_t> buffer_;
};

}  // namespace trovex

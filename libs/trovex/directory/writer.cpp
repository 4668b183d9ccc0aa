/*
 * Gathers small writes in memory and hands them to an owned SealableWriter in larger runs.
 * write_all drains the buffer before new bytes would overfill it, and flush and finish drain first
 * too, so bytes reach the inner writer in call order. A successful finish gives the inner writer
 * up, and later writes are fatal.
 */
#include "trovex/directory/writer.h"

#include "trovex-common/fatal.h"

namespace trovex {

IoStatus write_all(SealableWriter& writer, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    IoResult<size_t> taken = writer.write(bytes);
    if (!taken.ok()) return std::move(taken).error();
    // A writer that takes nothing would keep this loop running forever, so zero counts as an
    // error.
    if (*taken == 0) return IoError::custom(IoErrorKind::Other, "failed to write whole buffer");
    bytes = bytes.subspan(*taken);
  }
  return Unit{};
}

BufferedWriter::BufferedWriter(std::unique_ptr<SealableWriter> inner) : inner_(std::move(inner)) {
  if (!inner_) fatal("BufferedWriter needs a writer");
  buffer_.reserve(kWriterBufferBytes);
}

IoStatus BufferedWriter::drain() {
  if (!inner_) fatal("writer used after finish");
  if (buffer_.empty()) return Unit{};
  IoStatus status = trovex::write_all(*inner_, buffer_);
  // Cleared even when the write failed, so a later drain does not send those bytes again.
  buffer_.clear();
  return status;
}

IoStatus BufferedWriter::write_all(std::span<const uint8_t> bytes) {
  if (!inner_) fatal("writer used after finish");
  if (buffer_.size() + bytes.size() > kWriterBufferBytes) {
    IoStatus drained = drain();
    if (!drained.ok()) return drained;
  }
  // Large writes bypass the buffer.
  if (bytes.size() >= kWriterBufferBytes) return trovex::write_all(*inner_, bytes);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return Unit{};
}

IoStatus BufferedWriter::flush() {
  IoStatus drained = drain();
  if (!drained.ok()) return drained;
  return inner_->flush();
}

IoStatus BufferedWriter::finish() {
  IoStatus drained = drain();
  if (!drained.ok()) return drained;
  std::unique_ptr<SealableWriter> inner = std::move(inner_);
  return inner->finish();
}

std::unique_ptr<SealableWriter> BufferedWriter::into_inner() {
  if (!buffer_.empty()) return nullptr;
  return std::move(inner_);
}

}  // namespace trovex

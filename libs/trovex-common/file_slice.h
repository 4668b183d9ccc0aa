// FileSlice: a lazily read byte range [start, end) of a shared ByteSource. Cutting and copying
// never read or copy bytes; all slices of a file share its source by reference counting, and any
// thread may use them. Positions given to the operations are relative to the slice.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "trovex-common/byte_source.h"

namespace trovex {

class FileSlice final : public ByteSource {
 public:
  // A slice over the whole source.
  explicit FileSlice(std::shared_ptr<const ByteSource> source);
  // A slice over the whole buffer, without copying it.
  explicit FileSlice(OwnedBytes bytes);
  // A slice of length 0 over a new empty source.
  static FileSlice empty();

  uint64_t len() const override { return end_ > start_ ? end_ - start_ : 0; }
  // Absolute positions in the source.
  uint64_t start() const { return start_; }
  uint64_t end() const { return end_; }

  // Sub-slices; a range outside this slice is a programming error and stops with one of
  // "assertion failed: start <= orig_range.end", "assertion failed: end >= start",
  // "assertion failed: end <= orig_range.end". Readers of untrusted lengths check them first.
  FileSlice slice(uint64_t from, uint64_t to) const;  // [from, to)
  FileSlice head(uint64_t n) const;                   // [0, n)
  FileSlice tail_from(uint64_t k) const;              // [k, len)
  FileSlice last_bytes(uint64_t n) const;             // [len - n, len)
  std::pair<FileSlice, FileSlice> split(uint64_t k) const;        // [0, k), [k, len)
  std::pair<FileSlice, FileSlice> split_last(uint64_t n) const;   // split(len - n)

  // The whole slice's bytes, or the source's IO error.
  Result<OwnedBytes> read_all() const;
  // Bytes [a, b) of the slice; b > len() stops with "end of requested range exceeds the
  // fileslice length ({b} > {len})".
  Result<OwnedBytes> read_range(uint64_t a, uint64_t b) const override;
  // Checks b at its first poll ("`to` exceeds the fileslice length"), then forwards the source's
  // own asynchronous read.
  std::unique_ptr<ReadFuture> read_range_async(uint64_t a, uint64_t b) const override;
  void prefetch(uint64_t at) const override {
    if (at < len()) source_->prefetch(start_ + at);
  }
  // "FileSlice({source debug}, {start}..{end})".
  std::string debug() const override;

 private:
  FileSlice(std::shared_ptr<const ByteSource> source, uint64_t start, uint64_t end)
      : source_(std::move(source)), start_(start), end_(end) {}
  // Maps a relative range onto this slice's absolute one, checking the rule's three steps.
  FileSlice sub(uint64_t relative_start, bool open_ended, uint64_t relative_end) const;

  std::shared_ptr<const ByteSource> source_;
  uint64_t start_;
  uint64_t end_;
};

}  // namespace trovex

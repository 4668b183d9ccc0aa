// ByteSource: a readable, immutable file of known length; ReadFuture: the pollable form of one
// of its reads. Sources are held behind shared handles and read from any thread; the two
// implementations are OwnedBytes and FileSlice.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "trovex-common/result.h"

namespace trovex {

class OwnedBytes;

// One pending read. poll() answers nothing while pending and the read's result once ready;
// polling again after that is a programming error (fatal).
class ReadFuture {
 public:
  virtual ~ReadFuture() = default;
  virtual std::optional<Result<OwnedBytes>> poll() = 0;
};

// Operations in slot order: len, is_empty, debug text, read_range, read_range_async.
class ByteSource {
 public:
  virtual ~ByteSource() = default;

  virtual uint64_t len() const = 0;
  bool is_empty() const { return len() == 0; }
  virtual std::string debug() const = 0;
  // Exactly the bytes [start, end) of the source, or the source's IO error. A range outside the
  // source is a programming error of the caller (fatal).
  virtual Result<OwnedBytes> read_range(uint64_t start, uint64_t end) const = 0;
  virtual std::unique_ptr<ReadFuture> read_range_async(uint64_t start, uint64_t end) const = 0;
  // Hints that the bytes from `at` on are read soon: a source in memory fetches their first
  // cache line; others do nothing. Never reads outside the source, never fails.
  virtual void prefetch(uint64_t at) const { (void)at; }
};

}  // namespace trovex

// OwnedBytes is both what a read answers and a ByteSource itself; including it here lets users
// of this header call read_range without a second include.
#include "trovex-common/owned_bytes.h"

// The bytes held by answers not yet handed to the network, all connections together. A copied body
// counts at its size for as long as its answer is being written; a buffer shared with the media
// store counts once, however many answers write from it. Any thread; one mutex of its own.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace lumenark::cast {

class UnsentBytes {
 public:
  UnsentBytes() = default;
  UnsentBytes(const UnsentBytes&) = delete;
  UnsentBytes& operator=(const UnsentBytes&) = delete;

  // What one answer holds, given back on destruction; empty when it was refused.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    ~Hold() { release(); }
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    friend class UnsentBytes;
    void release();
    UnsentBytes* owner_ = nullptr;
    std::size_t bytes_ = 0;      // a copied body
    const void* shared_ = nullptr;  // a shared buffer
  };

  // An answer of `bytes` of its own, of any size; refused when the total would pass `limit`.
  Hold hold_copy(std::size_t bytes, std::size_t limit);
  // An answer writing from `buffer`: free when other answers already hold the same buffer,
  // otherwise as hold_copy of its size.
  Hold hold_shared(const std::shared_ptr<const std::string>& buffer, std::size_t limit);

  std::size_t held();
  // True once, when every answer has been sent after they held at least `peak_bytes` together:
  // the moment to give free heap memory back to the system.
  bool trim_due(std::size_t peak_bytes);

 private:
  bool admit(std::size_t bytes, std::size_t limit);  // REQUIRES: mutex_ held
  void give_back(std::size_t bytes, const void* shared);

  std::mutex mutex_;
  std::size_t held_ = 0;  // guarded by mutex_
  std::size_t peak_ = 0;  // guarded by mutex_; the most held since the last trim
  struct SharedUse {
    std::size_t size = 0;
    std::size_t answers = 0;
  };
  std::map<const void*, SharedUse> shared_;  // guarded by mutex_; buffers at least one answer holds
};

}  // namespace lumenark::cast

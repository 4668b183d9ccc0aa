// The cast broadcast channel: every sent message goes to every receiver subscribed at that time. It
// keeps the newest `capacity` messages; a receiver that falls further behind skips to the oldest one
// still held. A sender never waits. The channel and its receivers may be used from any thread; a
// receiver is used by one task at a time. The text of a message is shared, never copied per viewer.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumenark::cast {

// One element: the session whose message caused it (0 for the console and for relayed remote
// commands) and the text viewers get.
struct CastMessage {
  std::uint64_t origin = 0;
  std::shared_ptr<const std::string> text;
};

class CastChannel : public std::enable_shared_from_this<CastChannel> {
 public:
  class Receiver;
  // Called (without the channel's lock held) after every send; it must not block.
  using Wake = std::function<void()>;

  static std::shared_ptr<CastChannel> make(std::size_t capacity);
  CastChannel(const CastChannel&) = delete;
  CastChannel& operator=(const CastChannel&) = delete;

  // Appends a message for every current receiver; drops the oldest beyond the capacity.
  void send(CastMessage message);

  // A receiver that sees only what is sent from now on.
  std::unique_ptr<Receiver> subscribe(Wake wake);

  std::size_t receiver_count() const;

  class Receiver {
   public:
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // The next message, or false when nothing new is held. When this receiver fell behind by more
    // than the capacity, it continues with the oldest message still held and adds the number of
    // messages it lost to `skipped`.
    bool try_receive(CastMessage& out, std::uint64_t& skipped);

   private:
    friend class CastChannel;
    Receiver(std::shared_ptr<CastChannel> channel, std::uint64_t next, std::shared_ptr<Wake> wake);
    std::shared_ptr<CastChannel> channel_;
    std::uint64_t next_;  // guarded by channel_->mutex_
    std::shared_ptr<Wake> wake_;
  };

 private:
  explicit CastChannel(std::size_t capacity) : capacity_(capacity) {}

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<CastMessage> held_;          // guarded by mutex_
  std::uint64_t next_sequence_ = 0;       // guarded by mutex_; sequence of the next message sent
  std::vector<Receiver*> receivers_;      // guarded by mutex_
};

}  // namespace lumenark::cast

/*
 * Keeps one shared queue of recent messages, in which each receiver holds just a sequence number
 * as its cursor. Sending appends and then wakes the receivers, which pull at their own pace under
 * the channel's mutex.
 */
#include "cast/cast_channel.h"

#include <algorithm>

namespace lumenark::cast {

std::shared_ptr<CastChannel> CastChannel::make(std::size_t capacity) {
  // The private constructor rules out std::make_shared; shared ownership is needed for
  // shared_from_this in subscribe.
  return std::shared_ptr<CastChannel>(new CastChannel(capacity));
}

void CastChannel::send(CastMessage message) {
  // Shared copies keep the callbacks alive after unlocking, so a wake may still run once its
  // receiver is destroyed.
  std::vector<std::shared_ptr<Wake>> wakes;
  {
    std::lock_guard lock(mutex_);
    held_.push_back(std::move(message));
    ++next_sequence_;
    if (held_.size() > capacity_) held_.pop_front();
    wakes.reserve(receivers_.size());
    for (Receiver* receiver : receivers_) wakes.push_back(receiver->wake_);
  }
  for (auto& wake : wakes) {
    if (*wake) (*wake)();
  }
}

std::unique_ptr<CastChannel::Receiver> CastChannel::subscribe(Wake wake) {
  std::lock_guard lock(mutex_);
  std::unique_ptr<Receiver> receiver(
      new Receiver(shared_from_this(), next_sequence_, std::make_shared<Wake>(std::move(wake))));
  receivers_.push_back(receiver.get());
  return receiver;
}

std::size_t CastChannel::receiver_count() const {
  std::lock_guard lock(mutex_);
  return receivers_.size();
}

CastChannel::Receiver::Receiver(std::shared_ptr<CastChannel> channel, std::uint64_t next,
                                std::shared_ptr<Wake> wake)
    : channel_(std::move(channel)), next_(next), wake_(std::move(wake)) {}

CastChannel::Receiver::~Receiver() {
  // channel_ keeps the mutex alive here, even when this receiver is the last owner.
  std::lock_guard lock(channel_->mutex_);
  auto& list = channel_->receivers_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

bool CastChannel::Receiver::try_receive(CastMessage& out, std::uint64_t& skipped) {
  CastChannel& channel = *channel_;
  std::lock_guard lock(channel.mutex_);
  // Held sequences are consecutive: with 10 sent and 4 held, oldest is 6, so a cursor at 3 skips
  // 3.
  std::uint64_t oldest = channel.next_sequence_ - channel.held_.size();
  if (next_ < oldest) {
    skipped += oldest - next_;
    next_ = oldest;
  }
  if (next_ >= channel.next_sequence_) return false;
  out = channel.held_[next_ - oldest];
  ++next_;
  return true;
}

}  // namespace lumenark::cast

// Small message channels between the monitor's starter, its thread and its stream callbacks.
// A channel has any number of senders (copyable handles) and one receiver (move-only). Sends never
// block: an unbounded channel always takes the message, a bounded one drops it when full, and both
// drop it once the receiver is gone. A receiver learns when every sender is gone.
// Every operation may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace lumenark::monitor {

// A message without content.
struct Signal {};

template <typename T>
class ChannelState {
 public:
  explicit ChannelState(std::size_t capacity) : capacity_(capacity) {}

  bool send(T message) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!receiver_alive_) return false;
    if (capacity_ != 0 && queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(message));
    ready_.notify_one();
    return true;
  }

  void add_sender() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++senders_;
  }

  void drop_sender() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--senders_ == 0) ready_.notify_all();
  }

  void drop_receiver() {
    std::lock_guard<std::mutex> lock(mutex_);
    receiver_alive_ = false;
    queue_.clear();
  }

  // A message, or none once every sender is gone (or the deadline has passed).
  template <typename Clock, typename Duration>
  std::optional<T> receive_until(std::optional<std::chrono::time_point<Clock, Duration>> deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto has_answer = [&] { return !queue_.empty() || senders_ == 0; };
    if (deadline) {
      ready_.wait_until(lock, *deadline, has_answer);
    } else {
      ready_.wait(lock, has_answer);
    }
    if (queue_.empty()) return std::nullopt;
    T message = std::move(queue_.front());
    queue_.pop_front();
    return message;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> queue_;          // guarded by mutex_
  const std::size_t capacity_;   // 0 for unbounded
  std::size_t senders_ = 0;      // guarded by mutex_
  bool receiver_alive_ = true;   // guarded by mutex_
};

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {
    if (state_) state_->add_sender();
  }
  Sender(const Sender& other) : Sender(other.state_) {}
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() {
    if (state_) state_->drop_sender();
  }

  // False when the message was dropped (receiver gone, bounded channel full, or no channel).
  bool send(T message) const { return state_ && state_->send(std::move(message)); }

 private:
  std::shared_ptr<ChannelState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    release();
    state_ = std::move(other.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  // Blocks until a message arrives (answered) or every sender is gone (none).
  std::optional<T> receive() {
    return state_->receive_until(std::optional<std::chrono::steady_clock::time_point>());
  }
  // As receive(), but also none once `timeout` has passed.
  std::optional<T> receive_for(std::chrono::steady_clock::duration timeout) {
    return state_->receive_until(std::optional(std::chrono::steady_clock::now() + timeout));
  }

 private:
  void release() {
    if (state_) state_->drop_receiver();
    state_.reset();
  }
  std::shared_ptr<ChannelState<T>> state_;
};

// capacity 0: unbounded.
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity = 0) {
  auto state = std::make_shared<ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace lumenark::monitor

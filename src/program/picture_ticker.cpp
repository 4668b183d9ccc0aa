#include "program/picture_ticker.h"

namespace lumenark::program {

PictureTicker::PictureTicker() : start_(Clock::now()), thread_([this] { run(); }) {}

PictureTicker::~PictureTicker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::optional<PictureTicker::Tick> PictureTicker::next(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_until(lock, deadline, [&] { return !queue_.empty(); })) return std::nullopt;
  std::optional<Tick> tick(std::move(queue_.front()));
  queue_.pop_front();
  return tick;
}

std::uint64_t PictureTicker::dropped() {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void PictureTicker::run() {
  Clock::time_point next_tick = start_;
  std::uint64_t last_seq = 0;
  while (true) {
    std::optional<SharedProgramFrame> frame = take_program_frame();
    // The capture publishes on its own 30-a-second clock, nearly in phase with this one: rather than
    // miss its next picture by a hair and leave a hole of two ticks, wait for it.
    if (frame && frame->seq == last_seq) frame = wait_program_frame_after(last_seq, next_tick + kTick);
    Tick tick;
    tick.time_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count());
    if (frame) {
      last_seq = frame->seq;
      tick.frame = std::move(*frame);
    }
    {
      std::unique_lock lock(mutex_);
      if (stopping_) return;
      if (queue_.size() >= kMostQueued) {
        queue_.pop_front();
        ++dropped_;
      }
      queue_.push_back(std::move(tick));
      changed_.notify_all();
      next_tick += kTick;
      if (const Clock::time_point now = Clock::now(); next_tick < now) next_tick = now;
      if (changed_.wait_until(lock, next_tick, [&] { return stopping_; })) return;
    }
  }
}

}  // namespace lumenark::program

// The bytes held by answers not yet handed to the network, all connections together and by peer
// address. A copied body counts at its size for as long as its answer is being written; a buffer
// shared with the media store (or the live state) counts once, however many answers write from it.
// An answer that does not fit waits in line for room instead of being refused, so a slow reader's
// connection queues no new answer (and reads no further request) until its earlier ones are taken.
// Any thread; one mutex of its own, never held while a waiter is woken.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cast/give_back.h"

namespace lumenark::cast {

class UnsentBytes {
 public:
  // `limit` for all answers together, `per_address_limit` for the answers of one peer address. An
  // answer larger than a limit fits once nothing else is held against it, so none waits forever.
  UnsentBytes(std::size_t limit, std::size_t per_address_limit)
      : limit_(limit), per_address_limit_(per_address_limit) {}
  UnsentBytes(const UnsentBytes&) = delete;
  UnsentBytes& operator=(const UnsentBytes&) = delete;

  // What one answer holds: `bytes` of a copied body, or a write from the buffer `shared`.
  struct Held {
    std::string address;
    std::size_t bytes = 0;
    const void* shared = nullptr;
  };
  // Given back on destruction; empty when it holds nothing.
  using Hold = GiveBack<UnsentBytes*, Held>;

  // One answer to be written to `address`: `bytes` of its own, or a write from `shared`.
  struct Answer {
    std::string address;
    std::size_t bytes = 0;
    std::shared_ptr<const std::string> shared;
  };

  // An answer's place in line. `wake` is called once, from the thread that made room and after the
  // lock is let go, when the answer's hold is ready; never when it was ready at once.
  class Ticket {
   public:
    bool ready();
    // The hold, once ready; otherwise leaves the line and answers an empty hold (a hold that came
    // just then is taken all the same, so nothing is lost).
    Hold take();

   private:
    friend class UnsentBytes;
    UnsentBytes* owner_ = nullptr;
    Answer answer_;
    std::function<void()> wake_;
    bool in_line_ = false;  // guarded by owner_->mutex_
    Hold hold_;             // guarded by owner_->mutex_
  };

  // Holds the answer at once when it fits and nobody waits before it, otherwise puts it in line.
  std::shared_ptr<Ticket> hold(Answer answer, std::function<void()> wake);

  std::size_t held();
  std::size_t held_by(const std::string& address);
  std::size_t waiting();
  // True once, when every answer has been sent after answers of at least `burst_bytes` were
  // written since the last time (many connections each taking a little count too, as they leave
  // their buffers in the heap as well): the moment to give free heap memory back to the system.
  bool trim_due(std::size_t burst_bytes);

 private:
  // How much `answer` adds to the total and to its address: nothing for a buffer already held.
  std::pair<std::size_t, std::size_t> cost(const Answer& answer);  // REQUIRES: mutex_ held
  bool fits_total(const Answer& answer);                           // REQUIRES: mutex_ held
  bool fits_address(const Answer& answer);                         // REQUIRES: mutex_ held
  Hold take_place(const Answer& answer);                           // REQUIRES: mutex_ held, both fit
  // Holds every waiting answer that fits now, oldest first; answers them to be woken once the lock
  // is let go.
  std::vector<std::shared_ptr<Ticket>> serve_line();  // REQUIRES: mutex_ held
  template <typename, typename>
  friend class GiveBack;
  void give_back(const Held& held);

  const std::size_t limit_;
  const std::size_t per_address_limit_;
  std::mutex mutex_;
  std::size_t held_ = 0;  // guarded by mutex_
  std::size_t answered_ = 0;  // guarded by mutex_; bytes of the answers held since the last trim
  struct SharedUse {
    std::size_t size = 0;
    std::size_t answers = 0;
  };
  std::map<const void*, SharedUse> shared_;  // guarded by mutex_; buffers at least one answer holds
  // guarded by mutex_; per address, what it holds and the answers of each shared buffer it writes
  struct AddressUse {
    std::size_t held = 0;
    std::map<const void*, std::size_t> shared_answers;
  };
  std::map<std::string, AddressUse> by_address_;
  std::deque<std::shared_ptr<Ticket>> line_;  // guarded by mutex_; answers waiting for room, oldest first
  bool line_blocked_ = false;  // guarded by mutex_; an answer in line waits for the run's room
};

}  // namespace lumenark::cast

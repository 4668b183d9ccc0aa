// The run's count of open TCP connections, in all and by peer address, against its connection cap.
// Any thread; one mutex of its own, taken before IdleConnections' where both are held.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace lumenark::cast {

class CastConnection;
class IdleConnections;

class ConnectionAdmission {
 public:
  explicit ConnectionAdmission(std::size_t cap) : cap_(cap) {}
  ConnectionAdmission(const ConnectionAdmission&) = delete;
  ConnectionAdmission& operator=(const ConnectionAdmission&) = delete;

  // Lowers the cap where the descriptor limit has no room for the configured one; before the first
  // connection.
  void set_cap(std::size_t cap);

  struct Taken {
    bool admitted = false;
    // At the cap, the connection idle longest that makes room; the caller evicts it.
    std::shared_ptr<CastConnection> evicted;
    bool address_full = false;  // refused for its address's share rather than the run's cap
  };
  // Counts a connection from `address` unless that address holds `per_address` already or the run
  // is at its cap with no idle connection to close. Until an evicted connection has closed, up to
  // `over_cap` places more are counted.
  Taken take(const std::string& address, std::size_t per_address, std::size_t over_cap, IdleConnections& idle);
  // The place of a connection from `address` that ended.
  void give_back(const std::string& address);

  std::size_t open();

 private:
  std::mutex mutex_;
  std::size_t cap_;                                 // guarded by mutex_
  std::size_t open_ = 0;                            // guarded by mutex_
  std::map<std::string, std::size_t> per_address_;  // guarded by mutex_
};

}  // namespace lumenark::cast

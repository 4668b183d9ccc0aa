#include "cast/connection_refusal.h"

#include <sys/socket.h>

namespace lumenark::cast {
namespace {

constexpr char kRefusal[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\nRetry-After: 5\r\n\r\n";

}  // namespace

void refuse_connection(boost::asio::ip::tcp::socket& socket) {
  const int fd = socket.native_handle();
  (void)::send(fd, kRefusal, sizeof kRefusal - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  // Drop what the client already sent, without waiting for more, so that closing does not reset
  // the answer away.
  char scratch[4096];
  for (int i = 0; i < 16 && ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
  }
  boost::system::error_code ec;
  socket.close(ec);
}

}  // namespace lumenark::cast

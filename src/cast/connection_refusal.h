// `refuse_connection`, the bare 503 a connection over the run's limits gets before it is closed.
// Any thread.
#pragma once

#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/ip/tcp.hpp>

namespace lumenark::cast {

// Answers a connection over the limits with a bare 503 and closes it, there and then: a new
// socket's send buffer has room for the answer, so refusals hold no strand, timer or descriptor
// however fast they come.
void refuse_connection(boost::asio::ip::tcp::socket& socket);

}  // namespace lumenark::cast

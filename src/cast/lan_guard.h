// Which peers the cast server answers: private, link-local and loopback addresses only. Pure; any
// thread.
#pragma once

#include <boost/asio/ip/address.hpp>

namespace lumenark::cast {

// IPv4: 10/8, 127/8, 169.254/16, 172.16/12, 192.168/16. IPv6: ::1, fc00::/7, fe80::/10; an
// IPv4-mapped IPv6 address (::ffff:a.b.c.d) is judged by its IPv4 part. Everything else is refused.
bool is_lan_address(const boost::asio::ip::address& address);

}  // namespace lumenark::cast

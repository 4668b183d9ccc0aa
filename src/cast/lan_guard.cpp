/*
 * Judges an address by its bytes: IPv4 goes straight to the range test, IPv6 is first checked for
 * a mapped IPv4 address, then for two prefixes and loopback.
 */
#include "cast/lan_guard.h"

namespace lumenark::cast {
namespace {

bool is_lan_v4(const boost::asio::ip::address_v4::bytes_type& b) {
  return b[0] == 10 || b[0] == 127 || (b[0] == 169 && b[1] == 254) ||
         (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168);
}

}  // namespace

bool is_lan_address(const boost::asio::ip::address& address) {
  if (address.is_v4()) return is_lan_v4(address.to_v4().to_bytes());
  auto b = address.to_v6().to_bytes();
  bool mapped = true;
  for (int i = 0; i < 10; ++i) mapped = mapped && b[i] == 0;
  mapped = mapped && b[10] == 0xFF && b[11] == 0xFF;
  if (mapped) return is_lan_v4({b[12], b[13], b[14], b[15]});
  if ((b[0] & 0xFE) == 0xFC) return true;                 // fc00::/7
  // The mask keeps the top two bits, so the second byte may be 0x80 to 0xBF: febf:: passes, fec0::
  // does not.
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;  // fe80::/10
  bool loopback = b[15] == 1;
  for (int i = 0; i < 15; ++i) loopback = loopback && b[i] == 0;
  return loopback;
}

}  // namespace lumenark::cast

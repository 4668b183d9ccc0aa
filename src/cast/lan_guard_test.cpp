/*
 * Runs is_lan_address over a table of textual addresses, many of them at or just outside the edge
 * of an accepted range.
 */
#include "cast/lan_guard.h"

#include <gtest/gtest.h>

namespace lumenark::cast {
namespace {

TEST(LanGuard, AcceptsPrivateLinkLocalAndLoopbackOnly) {
  struct Case {
    const char* address;
    bool accepted;
  };
  const Case cases[] = {
      {"192.168.1.20", true},  {"10.0.0.1", true},        {"127.0.0.1", true},     {"127.9.9.9", true},
      {"169.254.3.4", true},   {"172.16.0.1", true},      {"172.31.255.255", true}, {"172.15.0.1", false},
      {"172.32.0.1", false},   {"169.253.0.1", false},    {"192.167.1.1", false},  {"100.64.0.1", false},
      {"203.0.113.5", false},  {"0.0.0.0", false},        {"8.8.8.8", false},      {"::1", true},
      {"::ffff:10.1.2.3", true}, {"::ffff:11.1.2.3", false}, {"::ffff:127.0.0.1", true},
      {"fd12::1", true},       {"fc00::1", true},         {"fe80::1", true},       {"febf::1", true},
      {"fec0::1", false},      {"2001:db8::1", false},    {"::", false},           {"::10.1.2.3", false},
      {"::2", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_lan_address(boost::asio::ip::make_address(c.address)), c.accepted) << c.address;
  }
}

}  // namespace
}  // namespace lumenark::cast

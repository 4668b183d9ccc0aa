/*
 * Covers the display, host name, memory and local address answers, mostly through tables of cases
 * fed to the functions that take their input as arguments. The address tests use the real network
 * stack of the machine instead, and skip themselves when it has no suitable interface or refuses a
 * network namespace. A label or the raw input is streamed into the table checks, so a failure
 * tells which case broke.
 */
#include "app/outputs/system_info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lumenark::outputs {
namespace {

// The work area is set equal to the whole display, with nothing reserved for panels.
shell::DisplayDescription display(std::optional<std::string> name, std::int32_t x, std::int32_t y,
                                  std::uint32_t width = 1920, std::uint32_t height = 1080, double scale = 1.0) {
  shell::DisplayDescription d;
  d.name = std::move(name);
  d.position = {x, y};
  d.size = {width, height};
  d.work_area = {{x, y}, {width, height}};
  d.scale_factor = scale;
  return d;
}

TEST(DisplayInfo, KeysInOrder) {
  // With neither the primary nor the main display known, the single entry gets both flags, which
  // the expected text shows as true. The negative origin checks that signed positions survive.
  auto infos = describe_displays({display("DP-1", -2560, -200, 2560, 1440, 1.5)}, std::nullopt, std::nullopt);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(to_json(infos[0]).dump(),
            R"({"id":0,"name":"DP-1","is_primary":true,"is_current_main":true,"width":2560,"height":1440,)"
            R"("x":-2560,"y":-200,"scale_factor":1.5})");
}

TEST(DisplayInfo, Flags) {
  auto a = display("A", 0, 0);
  auto b = display("B", 1920, 0);
  auto c = display(std::nullopt, 3840, 0);
  struct Case {
    const char* what;
    std::vector<shell::DisplayDescription> displays;
    std::optional<shell::DisplayDescription> primary, main;
    std::vector<bool> is_primary, is_current_main;
  };
  // Each row gives the displays, the known primary, the known main display, then the expected
  // flags by index. In the row compared by position, the primary has another name and size but
  // sits at (1920, 0), so B is flagged. In the mirrored row both displays sit at (0, 0), so both
  // are flagged.
  const Case cases[] = {
      {"one display, no primary named", {a}, std::nullopt, std::nullopt, {true}, {true}},
      {"primary first, main on the second", {a, b}, a, b, {true, false}, {false, true}},
      {"no main window: main follows primary", {a, b}, b, std::nullopt, {false, true}, {false, true}},
      {"neither known: the first", {a, b, c}, std::nullopt, std::nullopt, {true, false, false}, {true, false, false}},
      {"compared by position only", {a, b}, display("other name", 1920, 0, 800, 600), std::nullopt,
       {false, true}, {false, true}},
      {"mirrored pair flagged alike", {a, display("A'", 0, 0)}, a, a, {true, true}, {true, true}},
  };
  for (const Case& k : cases) {
    auto infos = describe_displays(k.displays, k.primary, k.main);
    // Has to be an ASSERT: the loop below indexes the expected flags by the size of the answer.
    ASSERT_EQ(infos.size(), k.displays.size()) << k.what;
    for (std::size_t i = 0; i < infos.size(); ++i) {
      EXPECT_EQ(infos[i].id, i) << k.what;
      EXPECT_EQ(infos[i].is_primary, k.is_primary[i]) << k.what << " #" << i;
      EXPECT_EQ(infos[i].is_current_main, k.is_current_main[i]) << k.what << " #" << i;
    }
  }
}

TEST(DisplayInfo, NamesAndGeometry) {
  auto infos = describe_displays({display("", 0, 0), display("HDMI-1", -1280, 0, 1280, 1024),
                                  display(std::nullopt, 0, 1080, 3840, 2160, 1.5)},
                                 std::nullopt, std::nullopt);
  EXPECT_EQ(infos[0].name, "");  // an empty name stays empty
  EXPECT_EQ(infos[1].name, "HDMI-1");
  EXPECT_EQ(infos[1].x, -1280);
  EXPECT_EQ(infos[2].name, "Display 3");
  EXPECT_EQ(infos[2].id, 2u);
  EXPECT_EQ(infos[2].scale_factor, 1.5);
  EXPECT_EQ(infos[2].width, 3840u);
  EXPECT_EQ(infos[2].height, 2160u);
  EXPECT_EQ(infos[2].y, 1080);
  // No displays gives an empty list, not a made-up entry.
  EXPECT_TRUE(describe_displays({}, std::nullopt, std::nullopt).empty());
}

TEST(SystemInfo, HostnameCleaning) {
  struct Case {
    std::string raw;
    std::optional<std::string> cleaned;
  };
  // The ending is matched by exact case and only at the very end, so .LOCAL, .locale and
  // .local.lan stay. A name made of nothing but endings becomes none. The last three rows are
  // invalid UTF-8: a byte that can never occur, a lead byte with no continuation, and an overlong
  // encoding.
  const Case cases[] = {
      {"studio-pc", "studio-pc"},
      {"studio-pc.local", "studio-pc"},
      {"studio-pc.local.local", "studio-pc"},
      {".local", std::nullopt},
      {".local.local", std::nullopt},
      {"", std::nullopt},
      {"studio-pc.LOCAL", "studio-pc.LOCAL"},
      {"studio-pc.locale", "studio-pc.locale"},
      {"studio.local.lan", "studio.local.lan"},
      {"chœur", "chœur"},
      {std::string("bad\xff" "name"), std::nullopt},
      {std::string("trunc\xc3"), std::nullopt},
      {std::string("over\xc0\xaflong"), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_hostname(c.raw), c.cleaned) << c.raw;
}

TEST(SystemInfo, BuildTexts) {
  SystemInfo info = system_info();
  // These two values are fixed when the program is compiled, so the test expects a build for
  // x86_64 Linux.
  EXPECT_EQ(info.os, "linux");
  EXPECT_EQ(info.arch, "x86_64");
  EXPECT_EQ(to_json(SystemInfo{"linux", "x86_64", std::nullopt}).dump(),
            R"({"os":"linux","arch":"x86_64","hostname":null})");
  EXPECT_EQ(to_json(SystemInfo{"linux", "x86_64", "pc"}).dump(), R"({"os":"linux","arch":"x86_64","hostname":"pc"})");
}

TEST(SystemMemory, Rounding) {
  constexpr double kGiB = 1073741824.0;
  struct Case {
    std::uint64_t bytes;
    std::uint32_t gb;
  };
  // The pair 536870912 and 536870911 sits on both sides of the rounding edge: 0.5 GiB gives 1, one
  // byte less gives 0. The largest input is about 2^34 GiB, four times what 32 bits can hold.
  const Case cases[] = {
      {static_cast<std::uint64_t>(15.87 * kGiB), 16},
      {static_cast<std::uint64_t>(7.91 * kGiB), 8},
      {536870912, 1},  // exactly half a GiB rounds away from zero
      {536870911, 0},
      {0, 0},
      {16ull << 30, 16},
      {~0ull, 4294967295u},  // 16 EiB is beyond 32 bits of GiB: clamped
  };
  for (const Case& c : cases) EXPECT_EQ(memory_gb_from_bytes(c.bytes), c.gb) << c.bytes;
}

// The port is converted to network byte order, as the socket calls expect; inet_pton already
// stores the address that way.
sockaddr_in ipv4(const char* text, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, text, &a.sin_addr);
  return a;
}

TEST(LocalIp, LoopbackRouteAnswersNothing) {
  EXPECT_TRUE(local_ipv4_addresses(ipv4("127.0.0.1", 80)).empty());
  // The whole 127 block is loopback, not just its first address, so the probe gets a loopback
  // source here too and filters it out.
  EXPECT_TRUE(local_ipv4_addresses(ipv4("127.3.4.5", 80)).empty());
}

TEST(LocalIp, AnswersTheRoutesLocalAddress) {
  // A route to one of this machine's own non-loopback addresses has that address as its source;
  // connecting a UDP socket sends nothing.
  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  std::string own;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // An interface may have no address at all, so the null test must come before the family is
    // read. Checking for AF_INET is also what makes the cast to sockaddr_in below valid.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof(text));
    own = text;
    // The first match is enough, as the test needs just one address that belongs to this machine.
    break;
  }
  // own holds a copy of the text, so the list can be freed before it is used.
  freeifaddrs(list);
  if (own.empty()) GTEST_SKIP() << "no non-loopback IPv4 interface";
  EXPECT_EQ(local_ipv4_addresses(ipv4(own.c_str(), 80)), std::vector<std::string>{own});
}

TEST(LocalIp, NoNetworkAnswersNothing) {
  // In a fresh network namespace only a downed loopback exists, so there is no route to the fixed
  // public target: the real probe answers the empty list and nothing leaves this machine.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The namespace change stays inside the child, leaving the other tests their network. The child
  // leaves through _exit so that it runs neither the rest of the test program nor its exit
  // handlers.
  if (child == 0) {
    // Making a network namespace usually needs privileges. Status 2 reports that refusal, apart
    // from 0 for an empty answer and 1 for an unexpected address.
    if (unshare(CLONE_NEWNET) != 0) _exit(2);
    _exit(local_ipv4_addresses().empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status means something only if the child exited normally; one killed by a signal
  // fails here.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot make a network namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace lumenark::outputs

#include "rtmp/amf0.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <new>
#include <optional>

#include "rtmp/rtmp_protocol.h"

// What the calling thread allocates while it counts: the tests below bound what decoding takes.
// (The sanitizers bring their own allocator; there the bounds are not checked.)
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LUMENARK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define LUMENARK_SANITIZED 1
#endif
#endif
#ifndef LUMENARK_SANITIZED
#define LUMENARK_COUNTS_ALLOCATIONS 1
// The compiler sees free() after an inlined operator new and takes the replacement for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
thread_local bool counting = false;
thread_local std::uint64_t counted = 0;
}  // namespace
void* operator new(std::size_t n) {
  if (counting) counted += n;
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace lumenark::rtmp {
namespace {

using V = Amf0Value;

TEST(Amf0, ValuesSurviveARoundTrip) {
  V ecma = V::of_object({{"duration", V::of_number(0)}});
  ecma.type = V::Type::kEcmaArray;
  V strict;
  strict.type = V::Type::kStrictArray;
  strict.items = {V::of_number(1), V::of_string("two"), V::null()};
  const std::vector<V> cases = {
      V::of_number(0),
      V::of_number(-1.5),
      V::of_number(std::numeric_limits<double>::infinity()),
      V::of_bool(true),
      V::of_bool(false),
      V::of_string(""),
      V::of_string("NetStream.Publish.Start"),
      V::of_string(std::string(70000, 'x')),  // long string form
      V::null(),
      V::undefined(),
      V::of_object({}),
      V::of_object({{"app", V::of_string("live")}, {"nested", V::of_object({{"n", V::of_number(3)}})}}),
      ecma,
      strict,
  };
  for (const V& value : cases) {
    auto decoded = amf0_decode_all(amf0_encode_all({value}));
    ASSERT_TRUE(decoded.ok()) << decoded.message();
    ASSERT_EQ(decoded->size(), 1u);
    EXPECT_TRUE((*decoded)[0] == value) << static_cast<int>(value.type);
  }
}

TEST(Amf0, KnownBytes) {
  EXPECT_EQ(amf0_encode_all({V::of_string("ab"), V::of_number(1), V::null()}),
            (std::vector<std::uint8_t>{0x02, 0x00, 0x02, 'a', 'b', 0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0x05}));
  EXPECT_EQ(amf0_encode_all({V::of_object({{"a", V::of_bool(true)}})}),
            (std::vector<std::uint8_t>{0x03, 0x00, 0x01, 'a', 0x01, 0x01, 0x00, 0x00, 0x09}));
}

TEST(Amf0, DamagedInputFailsWithoutReadingPastIt) {
  const std::vector<std::vector<std::uint8_t>> cases = {
      {0x00, 0x3F},                                   // short number
      {0x02, 0x00, 0x05, 'a'},                        // string longer than its bytes
      {0x03, 0x00, 0x01, 'a', 0x01, 0x01},            // object without its end
      {0x03, 0x00, 0x00, 0x05},                       // wrong end marker
      {0x0A, 0xFF, 0xFF, 0xFF, 0xFF},                 // a huge count over no bytes
      {0x11},                                         // unknown type
  };
  for (const auto& bytes : cases) EXPECT_FALSE(amf0_decode_all(bytes).ok());
  std::vector<std::uint8_t> deep;
  for (int i = 0; i < 100; ++i) deep.insert(deep.end(), {0x0A, 0, 0, 0, 1});
  deep.push_back(0x05);
  EXPECT_FALSE(amf0_decode_all(deep).ok());
}

// Bytes allocated on this thread while `work` runs; none under a sanitizer, which does not count.
template <typename F>
std::optional<std::uint64_t> allocated_by(F&& work) {
#ifdef LUMENARK_COUNTS_ALLOCATIONS
  counted = 0;
  counting = true;
  work();
  counting = false;
  return counted;
#else
  work();
  return std::nullopt;
#endif
}

std::vector<std::uint8_t> strict_array_of_nulls(std::uint32_t count) {
  std::vector<std::uint8_t> b{0x0A, static_cast<std::uint8_t>(count >> 24), static_cast<std::uint8_t>(count >> 16),
                              static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
  b.insert(b.end(), count, 0x05);
  return b;
}

// Messages whose values would take far more room than their bytes are refused as AMF0 errors, and
// decoding one allocates no more than the budget (8 times the bytes, at least 64 KiB) allows; values
// that fit decode as before.
TEST(Amf0, DecodingAllocatesWithinItsBudget) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool fits;
  };
  std::vector<std::uint8_t> many_properties{0x03};  // an object of 1,000,000 one-letter names of null
  for (int i = 0; i < 1000000; ++i) many_properties.insert(many_properties.end(), {0x00, 0x01, 'a', 0x05});
  many_properties.insert(many_properties.end(), {0x00, 0x00, 0x09});
  std::vector<std::uint8_t> top_level_nulls(2000000, 0x05);
  std::vector<std::uint8_t> nested_arrays;  // arrays of one array of one array ... of 60 nulls
  for (int i = 0; i < 60; ++i) nested_arrays.insert(nested_arrays.end(), {0x0A, 0, 0, 0, 1});
  nested_arrays.push_back(0x05);
  Case cases[] = {
      {"4,000,000 nulls in a strict array", strict_array_of_nulls(4000000), false},
      {"an object of 1,000,000 properties", many_properties, false},
      {"2,000,000 nulls, one after the other", top_level_nulls, false},
      {"a long string of 8 MB", amf0_encode_all({V::of_string(std::string(8 << 20, 'x'))}), true},
      {"a connect answer", amf0_encode_all({V::of_string("_result"), V::of_number(1),
                                            V::of_object({{"fmsVer", V::of_string("FMS/3,0,1,123")},
                                                          {"capabilities", V::of_number(31)}}),
                                            V::of_object({{"level", V::of_string("status")},
                                                          {"code", V::of_string("NetConnection.Connect.Success")},
                                                          {"description", V::of_string("Connection succeeded.")},
                                                          {"objectEncoding", V::of_number(0)}})}),
       true},
      {"60 nested arrays", nested_arrays, true},
      {"500 nulls in a strict array", strict_array_of_nulls(500), true},
  };
  for (const Case& c : cases) {
    std::optional<Result<std::vector<V>>> decoded;
    const std::optional<std::uint64_t> allocated = allocated_by([&] { decoded.emplace(amf0_decode_all(c.bytes)); });
    EXPECT_EQ(decoded->ok(), c.fits) << c.name;
    if (!decoded->ok()) {
      EXPECT_EQ(decoded->message().rfind("AMF0 error: ", 0), 0u) << c.name;
    }
    // The budget, and a little for the error's text.
    if (allocated) {
      EXPECT_LE(*allocated, amf0_decode_budget(c.bytes.size()) + 1024) << c.name;
    }
  }
}

// An 8 MB "onBWDone" while the session waits for its connect answer: refused as an AMF0 error (the
// connection then fails), having allocated the message's bytes about three times (the bytes read,
// the message they make) and the decoding budget, not a hundred times its size.
TEST(Amf0, AHugeCommandDuringTheConnectWaitIsRefusedWithinItsBudget) {
  SessionConfig config;
  config.tc_url = "rtmp://server/live";
  auto created = RtmpClientSession::create(config);
  ASSERT_TRUE(created.ok());
  RtmpClientSession& session = created->first;
  ASSERT_TRUE(session.request_connection("live").ok());
  std::vector<std::uint8_t> payload = amf0_encode_all({V::of_string("onBWDone"), V::of_number(0), V::null()});
  const std::vector<std::uint8_t> nulls = strict_array_of_nulls(8000000);
  payload.insert(payload.end(), nulls.begin(), nulls.end());
  ChunkEncoder server;  // the server's default chunk size, 128
  const std::vector<std::uint8_t> bytes = server.encode(3, RtmpMessage{0, kCommandAmf0, 0, payload});

  std::optional<std::string> error;
  const std::optional<std::uint64_t> allocated = allocated_by([&] {
    for (std::size_t at = 0; at < bytes.size() && !error; at += 8192) {
      auto results = session.handle_input(std::span(bytes).subspan(at, std::min<std::size_t>(8192, bytes.size() - at)));
      if (!results.ok()) error = results.message();
    }
  });
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("AMF0 error"), std::string::npos) << *error;
  if (allocated) {
    EXPECT_LE(*allocated, amf0_decode_budget(payload.size()) + 3 * bytes.size());
  }
}

}  // namespace
}  // namespace lumenark::rtmp

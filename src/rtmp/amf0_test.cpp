#include "rtmp/amf0.h"

#include <gtest/gtest.h>

#include <limits>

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

}  // namespace
}  // namespace lumenark::rtmp

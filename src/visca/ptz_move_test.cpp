/*
 * Feeds JSON texts to the move and target readers and checks the values they return and the exact
 * wording of their refusals. Accepted inputs cover both the object and the array form, with
 * members out of order and with extra ones. Refusals are tables of input and message run through
 * one loop, so a new case needs only a new row. Messages are compared whole, so any change of
 * wording in the readers shows up here.
 */
#include "visca/ptz_move.h"

#include <gtest/gtest.h>

namespace lumenark::visca {
namespace {

Json parse(const char* text) { return Json::parse(text); }

TEST(PtzMoveFromJson, ReadsEachAlternativeAndIgnoresOtherMembers) {
  // The integer 1 must read as a float, and "label" must be ignored.
  auto zoom = ptz_move_from_json(parse(R"({"kind":"zoom","speed":1,"label":"x"})"));
  ASSERT_TRUE(zoom.ok()) << zoom.message();
  EXPECT_EQ(std::get<Zoom>(zoom->order).speed, 1.0f);

  auto pan = ptz_move_from_json(parse(R"({"tilt":-1,"kind":"panTilt","pan":1})"));
  ASSERT_TRUE(pan.ok());
  EXPECT_EQ(std::get<PanTilt>(pan->order).pan, 1.0f);
  EXPECT_EQ(std::get<PanTilt>(pan->order).tilt, -1.0f);

  // autoFocus asks for no fields, so "speed" is skipped like any other extra member. Code 3 is its
  // index in the variant.
  EXPECT_EQ(ptz_move_from_json(parse(R"({"kind":"autoFocus","speed":5})")).value().code(), 3u);
  // Presets are signed and the reader sets no lower limit beyond int32, so -4 passes.
  EXPECT_EQ(std::get<Store>(ptz_move_from_json(parse(R"({"kind":"store","preset":-4})"))->order).preset, -4);
  auto recall = ptz_move_from_json(parse(R"({"kind":"recall","preset":3,"speed":0.5})"));
  EXPECT_EQ(std::get<Recall>(recall->order).preset, 3);

  // 0.5 and -0.25 are exact in binary, which lets the float results be compared with EXPECT_EQ.
  auto positional = ptz_move_from_json(parse(R"(["panTilt",0.5,-0.25])"));
  ASSERT_TRUE(positional.ok());
  EXPECT_EQ(std::get<PanTilt>(positional->order).pan, 0.5f);
  EXPECT_EQ(std::get<PanTilt>(positional->order).tilt, -0.25f);
  // The tag alone is a complete array, since zero fields are expected after it.
  EXPECT_EQ(ptz_move_from_json(parse(R"(["autoFocus"])")).value().code(), 3u);
}

TEST(PtzMoveFromJson, RefusalsNameWhatWasExpected) {
  struct Case {
    const char* json;
    const char* error;
  };
  // The rows separate wrong type (2.0 for an i32) from wrong value (2147483648, one past the
  // maximum), and array lengths that are too short from those that are too long.
  const Case cases[] = {
      {R"({"kind":"Zoom","speed":1})",
       "unknown variant `Zoom`, expected one of `panTilt`, `zoom`, `focus`, `autoFocus`, `recall`, `store`"},
      {R"({"kind":"recall","preset":3})", "missing field `speed`"},
      {R"({"kind":"store","preset":2.0})", "invalid type: floating point `2.0`, expected i32"},
      {R"({"kind":"store","preset":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"kind":"panTilt","pan":"1","tilt":0})", "invalid type: string \"1\", expected f32"},
      {R"({"speed":1})", "missing field `kind`"},
      {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier"},
      {R"("zoom")", "invalid type: string \"zoom\", expected internally tagged enum PtzMove"},
      {R"([])", "missing field `kind`"},
      {R"(["panTilt",0.5])", "invalid length 1, expected struct variant PtzMove::PanTilt with 2 elements"},
      {R"(["zoom"])", "invalid length 0, expected struct variant PtzMove::Zoom with 1 element"},
      {R"(["focus"])", "invalid length 0, expected struct variant PtzMove::Focus with 1 element"},
      {R"(["recall",1])", "invalid length 1, expected struct variant PtzMove::Recall with 2 elements"},
      {R"(["store"])", "invalid length 0, expected struct variant PtzMove::Store with 1 element"},
      {R"(["zoom",1,2])", "invalid length 3, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    auto read = ptz_move_from_json(parse(c.json));
    // An accepted input ends the test here, because there would be no message to compare; the JSON
    // text tells which row it was.
    ASSERT_FALSE(read.ok()) << c.json;
    EXPECT_EQ(read.message(), c.error) << c.json;
  }
}

TEST(TargetFromJson, ReadsObjectAndArrayFormsStrictly) {
  // The extra member "x" is ignored, and the members are not in the order of the struct.
  auto object = target_from_json(parse(R"({"protocol":"udp","port":52381,"host":"10.0.0.9","x":1})"));
  ASSERT_TRUE(object.ok()) << object.message();
  EXPECT_EQ(*object, (Target{"10.0.0.9", 52381, ViscaProtocol::kUdp}));
  auto array = target_from_json(parse(R"(["cam.local",5678,"tcp"])"));
  ASSERT_TRUE(array.ok());
  EXPECT_EQ(*array, (Target{"cam.local", 5678, ViscaProtocol::kTcp}));
  // The protocol may also be a map with one key and a null value.
  EXPECT_EQ(target_from_json(parse(R"({"host":"","port":1,"protocol":{"sony":null}})"))->protocol, ViscaProtocol::kSony);
  // Host and port are equal, so only the protocol can separate the hashes: the mixed-in part is 1
  // << 8 | 1 = 257 for tcp and 258 for udp.
  EXPECT_NE(TargetHash()(Target{"a", 1, ViscaProtocol::kTcp}), TargetHash()(Target{"a", 1, ViscaProtocol::kUdp}));

  struct Case {
    const char* json;
    const char* error;
  };
  // The port rows sit just outside 0 to 65535, and 80.0 is refused for being a float although it
  // is whole. The empty map fails on its key count, before any name is looked up.
  const Case cases[] = {
      {R"({"host":"h","port":65536,"protocol":"tcp"})", "invalid value: integer `65536`, expected u16"},
      {R"({"host":"h","port":-1,"protocol":"tcp"})", "invalid value: integer `-1`, expected u16"},
      {R"({"host":"h","port":80.0,"protocol":"tcp"})", "invalid type: floating point `80.0`, expected u16"},
      {R"({"host":"h","port":80,"protocol":"TCP"})", "unknown variant `TCP`, expected one of `sony`, `tcp`, `udp`"},
      {R"({"host":"h","port":80})", "missing field `protocol`"},
      {R"(["h",5678,"tcp",1])", "invalid length 4, expected fewer elements in array"},
      {R"(["h",5678])", "invalid length 2, expected struct Target with 3 elements"},
      {R"("h")", "invalid type: string \"h\", expected struct Target"},
      {R"({"host":"h","port":1,"protocol":{}})", "invalid value: a map, expected map with a single key"},
      {R"({"host":"h","port":1,"protocol":7})", "invalid type: integer `7`, expected string or map"},
  };
  for (const Case& c : cases) {
    auto read = target_from_json(parse(c.json));
    ASSERT_FALSE(read.ok()) << c.json;
    EXPECT_EQ(read.message(), c.error) << c.json;
  }
}

}  // namespace
}  // namespace lumenark::visca

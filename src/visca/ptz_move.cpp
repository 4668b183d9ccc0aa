/*
 * Turns JSON values into camera move orders, protocols and targets, or into an error message that
 * names what was expected. A move may come as an object with a "kind" member or as an array whose
 * first element is the kind. Both forms go through tag_code to get a numeric code, then through
 * read_fields, which is handed a lookup suited to the form. Targets likewise accept an object or
 * an array and share one set of type and range checks. Reading stops at the first error, so the
 * order of the checks decides which message the caller sees.
 */
#include "visca/ptz_move.h"

#include <array>
#include <limits>
#include <string_view>

#include "app/dispatch_args.h"

namespace lumenark::visca {
namespace {

// The position of a tag is its code, so this order must match the cases in read_fields, the two
// tables below and the variant in PtzMove.
constexpr std::array<std::string_view, 6> kTags = {"panTilt", "zoom", "focus", "autoFocus", "recall", "store"};
// Expectations of the positional form, by code (autoFocus has no fields).
constexpr std::array<std::string_view, 6> kPositional = {
    "struct variant PtzMove::PanTilt with 2 elements", "struct variant PtzMove::Zoom with 1 element",
    "struct variant PtzMove::Focus with 1 element",    "",
    "struct variant PtzMove::Recall with 2 elements",  "struct variant PtzMove::Store with 1 element"};
// Fields without the tag. The count for autoFocus is 0, so an array can never be too short for it
// and its text in kPositional is not used.
constexpr std::array<std::size_t, 6> kFieldCount = {2, 1, 1, 0, 2, 1};

template <std::size_t N>
std::string unknown_variant(std::string_view found, const std::array<std::string_view, N>& accepted) {
  std::string text = "unknown variant `" + std::string(found) + "`, expected one of ";
  for (std::size_t i = 0; i < N; ++i) text += (i ? ", `" : "`") + std::string(accepted[i]) + "`";
  return text;
}

// The first argument of describe_mismatch picks the wording: false for a wrong type ("invalid
// type: ..."), true for a right type with an unacceptable value ("invalid value: ...").
Error mismatch(const Json& found, std::string_view expected) { return fail(app::describe_mismatch(false, found, expected)); }
Error missing(std::string_view field) { return fail("missing field `" + std::string(field) + "`"); }
Error invalid_length(std::size_t length, std::string_view expected) {
  return fail("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

// Whole numbers are accepted too, so a speed of 1 reads as 1.0.
Result<float> f32_of(const Json& v) {
  if (!v.is_number()) return mismatch(v, "f32");
  return app::to_f32(v.get<double>());
}

Result<std::int32_t> i32_of(const Json& v) {
  // Unsigned values are tested first because is_number_integer() is also true for them, and one
  // above the int64 range would not survive the signed read below. 2147483648 is refused here as
  // one past the maximum.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return fail(app::describe_mismatch(true, v, "i32"));
    }
    return static_cast<std::int32_t>(v.get<std::uint64_t>());
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) {
      return fail(app::describe_mismatch(true, v, "i32"));
    }
    return static_cast<std::int32_t>(n);
  }
  // A float ends up here even when it is whole: 2.0 is a type error, not 2.
  return mismatch(v, "i32");
}

// The fields of alternative `code`, each fetched by `field(index, name)` (null pointer when absent).
template <typename Get>
Result<PtzMove> read_fields(std::size_t code, Get field) {
  auto f32 = [&](std::size_t i, std::string_view name) -> Result<float> {
    const Json* v = field(i, name);
    if (v == nullptr) return missing(name);
    return f32_of(*v);
  };
  auto i32 = [&](std::size_t i, std::string_view name) -> Result<std::int32_t> {
    const Json* v = field(i, name);
    if (v == nullptr) return missing(name);
    return i32_of(*v);
  };
  switch (code) {
    case 0: {
      // Each macro returns on error, so when both fields are bad the message is about pan.
      LUMENARK_ASSIGN_OR_RETURN(float pan, f32(0, "pan"));
      LUMENARK_ASSIGN_OR_RETURN(float tilt, f32(1, "tilt"));
      return PtzMove{PanTilt{pan, tilt}};
    }
    case 1: {
      LUMENARK_ASSIGN_OR_RETURN(float speed, f32(0, "speed"));
      return PtzMove{Zoom{speed}};
    }
    case 2: {
      LUMENARK_ASSIGN_OR_RETURN(float speed, f32(0, "speed"));
      return PtzMove{Focus{speed}};
    }
    case 3:
      return PtzMove{AutoFocus{}};
    case 4: {
      LUMENARK_ASSIGN_OR_RETURN(std::int32_t preset, i32(0, "preset"));
      LUMENARK_ASSIGN_OR_RETURN(float speed, f32(1, "speed"));
      return PtzMove{Recall{preset, speed}};
    }
    // Code 5, store; tag_code returns nothing higher.
    default: {
      LUMENARK_ASSIGN_OR_RETURN(std::int32_t preset, i32(0, "preset"));
      return PtzMove{Store{preset}};
    }
  }
}

Result<std::size_t> tag_code(const Json& kind) {
  if (!kind.is_string()) return mismatch(kind, "variant identifier");
  const auto& text = kind.get_ref<const std::string&>();
  for (std::size_t i = 0; i < kTags.size(); ++i) {
    // The match is exact and case-sensitive: "zoom" gives 1, "Zoom" is an unknown variant.
    if (text == kTags[i]) return i;
  }
  return fail(unknown_variant(text, kTags));
}

}  // namespace

Result<PtzMove> ptz_move_from_json(const Json& value) {
  if (value.is_object()) {
    auto kind = value.find("kind");
    if (kind == value.end()) return missing("kind");
    LUMENARK_ASSIGN_OR_RETURN(std::size_t code, tag_code(*kind));
    // Looks up by name and ignores the index, so members may come in any order and extra ones go
    // unnoticed.
    return read_fields(code, [&](std::size_t, std::string_view name) -> const Json* {
      auto it = value.find(std::string(name));
      return it == value.end() ? nullptr : &*it;
    });
  }
  if (value.is_array()) {
    if (value.empty()) return missing("kind");
    LUMENARK_ASSIGN_OR_RETURN(std::size_t code, tag_code(value[0]));
    const std::size_t fields = value.size() - 1;
    // Too few counts only the fields, too many counts the whole array: ["panTilt",0.5] reports
    // length 1, while ["zoom",1,2] reports 3.
    if (fields < kFieldCount[code]) return invalid_length(fields, kPositional[code]);
    if (fields > kFieldCount[code]) return invalid_length(value.size(), "fewer elements in array");
    // Field i sits at i + 1, after the tag. The length is already checked, so this lookup never
    // returns null.
    return read_fields(code, [&](std::size_t i, std::string_view) -> const Json* { return &value[i + 1]; });
  }
  return mismatch(value, "internally tagged enum PtzMove");
}

Result<ViscaProtocol> visca_protocol_from_json(const Json& value) {
  // The index is cast straight to ViscaProtocol, so the order must follow the enum's values 0 to
  // 2.
  static constexpr std::array<std::string_view, 3> kNames = {"sony", "tcp", "udp"};
  auto by_name = [](const std::string& text) -> Result<ViscaProtocol> {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (text == kNames[i]) return static_cast<ViscaProtocol>(i);
    }
    return fail(unknown_variant(text, kNames));
  };
  if (value.is_string()) return by_name(value.get<std::string>());
  if (value.is_object()) {
    // Exactly one key is required before begin() is read, which also keeps out the empty map. The
    // accepted form is {"sony":null}.
    if (value.size() != 1) return fail(app::describe_mismatch(true, value, "map with a single key"));
    LUMENARK_ASSIGN_OR_RETURN(ViscaProtocol protocol, by_name(value.begin().key()));
    if (!value.begin().value().is_null()) return mismatch(value.begin().value(), "unit variant");
    return protocol;
  }
  return mismatch(value, "string or map");
}

Result<Target> target_from_json(const Json& value) {
  const Json* host = nullptr;
  const Json* port = nullptr;
  const Json* protocol = nullptr;
  if (value.is_object()) {
    auto get = [&](const char* name) -> const Json* {
      auto it = value.find(name);
      return it == value.end() ? nullptr : &*it;
    };
    host = get("host");
    port = get("port");
    protocol = get("protocol");
    // Presence of all three is checked before any type, so a missing port is reported ahead of a
    // host that is not a string.
    if (host == nullptr) return missing("host");
    if (port == nullptr) return missing("port");
    if (protocol == nullptr) return missing("protocol");
  } else if (value.is_array()) {
    if (value.size() < 3) return invalid_length(value.size(), "struct Target with 3 elements");
    if (value.size() > 3) return invalid_length(value.size(), "fewer elements in array");
    host = &value[0];
    port = &value[1];
    protocol = &value[2];
  } else {
    return mismatch(value, "struct Target");
  }
  Target target;
  if (!host->is_string()) return mismatch(*host, "a string");
  target.host = host->get<std::string>();
  if (port->is_number_unsigned() || port->is_number_integer()) {
    // Capping at 1048576 keeps a huge unsigned value from turning negative in the cast, and the
    // cap is still above 65535, so the value is refused. The message prints the original number.
    const auto n = port->is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(port->get<std::uint64_t>(), 1u << 20))
                                              : port->get<std::int64_t>();
    if (n < 0 || n > 65535) return fail(app::describe_mismatch(true, *port, "u16"));
    target.port = static_cast<std::uint16_t>(n);
  } else {
    return mismatch(*port, "u16");
  }
  LUMENARK_ASSIGN_OR_RETURN(target.protocol, visca_protocol_from_json(*protocol));
  return target;
}

}  // namespace lumenark::visca

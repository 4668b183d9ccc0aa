/*
 * Takes a command's arguments out of a call and turns a body's result into the answer. The take_
 * functions for payload keys share lookup(), which tells an absent key from a bytes payload, and
 * then check the JSON type; a failure carries the text the caller will read. The to_response
 * overloads map a result to JSON, bytes or an error. Work for the blocking pool answers through a
 * copy of the call's responder, since the invoker itself has no answer to return by then.
 */
#include "app/dispatch_args.h"

#include <cmath>
#include <exception>
#include <limits>

#include "shell/runtime.h"

namespace lumenark::app {
namespace {

std::string backticked(std::string_view s) { return "`" + std::string(s) + "`"; }

// The key's value: absent when the payload is an object without it (or not an object); a refusal
// when the payload is raw bytes.
Result<const Json*> lookup(const shell::CommandCall& call, std::string_view command, std::string_view key) {
  const Json* payload = std::get_if<Json>(&call.payload);
  if (payload == nullptr) return fail(bytes_payload_error(command, key));
  // A payload such as null or an array has no keys, so the key counts as absent: a required one is
  // then refused, an optional one comes out empty.
  if (!payload->is_object()) return static_cast<const Json*>(nullptr);
  auto it = payload->find(std::string(key));
  if (it == payload->end()) return static_cast<const Json*>(nullptr);
  // Points into the call's payload, so it holds only while the call lives and its payload is
  // unchanged.
  return &*it;
}

// For the wrong JSON type: 5.5 where u64 is expected gives an "invalid type: floating point" text.
Error wrong_type(std::string_view command, std::string_view key, const Json& found, std::string_view expected) {
  return fail(invalid_arg_error(command, key, describe_mismatch(false, found, expected)));
}

// For the right type out of range: -1 or 4294967296 where u32 is expected gives an "invalid value:
// integer" text.
Error wrong_value(std::string_view command, std::string_view key, const Json& found, std::string_view expected) {
  return fail(invalid_arg_error(command, key, describe_mismatch(true, found, expected)));
}

// A JSON integer within [0, max]; floats (even 5.0) are the wrong type, negatives and larger values
// the wrong value.
Result<std::uint64_t> unsigned_of(const Json& v, std::uint64_t max, std::string_view command, std::string_view key,
                                  std::string_view expected) {
  // Asked first because is_number_integer() is true for unsigned numbers too, and a value above
  // the int64 limit does not survive being read as int64.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > max) return wrong_value(command, key, v, expected);
    return n;
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    // The sign is tested before the cast: -1 cast to uint64 is the largest value there is, and
    // would pass when max is the uint64 limit.
    if (n < 0 || static_cast<std::uint64_t>(n) > max) return wrong_value(command, key, v, expected);
    return static_cast<std::uint64_t>(n);
  }
  return wrong_type(command, key, v, expected);
}

}  // namespace

// Rounds a JSON number to the nearest float; magnitudes past the float range round to infinity, as
// the hardware would, without the undefined conversion of an out-of-range double.
float to_f32(double d) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // Floats just below 2^128 are 2^104 apart, so half a step past the largest one, 2^128 - 2^104,
  // is the midpoint to 2^128. The sum is exact in a double.
  constexpr double kHalfUlpPastMax = 0x1p103;
  // NaN and infinity skip this branch and go to the plain cast, which keeps them.
  if (std::isfinite(d) && std::fabs(d) > kMax) {
    // The test includes equality because a tie rounds to the even neighbour, which here is
    // infinity. 3.5e38 lies past the midpoint, about 3.40282357e38, and becomes infinity.
    if (std::fabs(d) >= kMax + kHalfUlpPastMax) {
      return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    }
    // Past the largest float but short of the midpoint, so the largest float is the nearest.
    return d > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
  }
  return static_cast<float>(d);
}


bool is_injected(ParamKind kind) {
  switch (kind) {
    case ParamKind::kApp:
    case ParamKind::kCastServer:
    case ParamKind::kAppState:
    case ParamKind::kWindow:
    case ParamKind::kRequest:
      return true;
    // A new injected kind must be added above, or it is treated as a payload key.
    default:
      return false;
  }
}

std::string_view kind_name(ParamKind kind) {
  switch (kind) {
    case ParamKind::kNone: return "none";
    case ParamKind::kText: return "text";
    case ParamKind::kOptText: return "optional text";
    case ParamKind::kBool: return "bool";
    case ParamKind::kOptBool: return "optional bool";
    case ParamKind::kU64: return "u64";
    case ParamKind::kOptU64: return "optional u64";
    case ParamKind::kU32: return "u32";
    case ParamKind::kF32: return "f32";
    case ParamKind::kOptF32: return "optional f32";
    case ParamKind::kRecord: return "record";
    case ParamKind::kApp: return "application handle";
    case ParamKind::kCastServer: return "CastServer";
    case ParamKind::kAppState: return "AppState";
    case ParamKind::kWindow: return "calling window";
    case ParamKind::kRequest: return "request";
  }
  return "none";
}

std::optional<std::string> CommandRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

// Hands on the pointer from bytes() without copying the payload here; a null one becomes this
// request's own refusal text.
Result<const shell::Bytes*> CommandRequest::body() const {
  const shell::Bytes* raw = bytes();
  if (raw == nullptr) return fail(std::string(not_bytes_error));
  return raw;
}

// ndi_frame called without seen gives "command ndi_frame missing required key seen", with no
// backticks, unlike invalid_arg_error().
std::string missing_key_error(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_arg_error(std::string_view command, std::string_view key, std::string_view detail) {
  return "invalid args " + backticked(key) + " for command " + backticked(command) + ": " + std::string(detail);
}

std::string bytes_payload_error(std::string_view command, std::string_view key) {
  return invalid_arg_error(command, key,
                           "command " + std::string(command) + " expected a value for key " + std::string(key) +
                               " but the call used a bytes payload");
}

std::string state_not_managed_error(std::string_view command, std::string_view type_name) {
  return "state " + backticked(type_name) + " is not managed for command " + backticked(command);
}

std::string describe_mismatch(bool wrong_value, const Json& found, std::string_view expected) {
  std::string what;
  switch (found.type()) {
    case Json::value_t::null: what = "null"; break;
    case Json::value_t::boolean: what = "boolean " + backticked(found.dump()); break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: what = "integer " + backticked(found.dump()); break;
    case Json::value_t::number_float: what = "floating point " + backticked(found.dump()); break;
    case Json::value_t::string: {
      // The replace handler keeps dump() from throwing on invalid UTF-8, as its default would,
      // while an error text is being built. The result is quoted, escaped JSON.
      std::string text = found.dump(-1, ' ', false, Json::error_handler_t::replace);
      // The limit counts bytes with the quotes included, so plain ASCII text that needs no escapes
      // is shown up to 78 characters; anything longer is only called a string.
      what = text.size() <= 80 ? "string " + text : "a string";
      break;
    }
    case Json::value_t::array: what = "a sequence"; break;
    case Json::value_t::object: what = "a map"; break;
    default: what = "a value"; break;
  }
  return std::string(wrong_value ? "invalid value: " : "invalid type: ") + what + ", expected " + std::string(expected);
}

Result<std::string> take_text(const shell::CommandCall& call, std::string_view command, std::string_view key) {
  LUMENARK_ASSIGN_OR_RETURN(const Json* v, lookup(call, command, key));
  if (v == nullptr) return fail(missing_key_error(command, key));
  // An explicit null ends here as a wrong type; only an absent key is reported as missing.
  if (!v->is_string()) return wrong_type(command, key, *v, "a string");
  return v->get<std::string>();
}

Result<std::optional<std::string>> take_opt_text(const shell::CommandCall& call, std::string_view command,
                                                 std::string_view key) {
  LUMENARK_ASSIGN_OR_RETURN(const Json* v, lookup(call, command, key));
  // Null means the same as leaving the key out. A present value of another type is still refused,
  // and so is a bytes payload, by lookup().
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return wrong_type(command, key, *v, "a string");
  return std::optional<std::string>(v->get<std::string>());
}

Result<bool> take_bool(const shell::CommandCall& call, std::string_view command, std::string_view key) {
  LUMENARK_ASSIGN_OR_RETURN(const Json* v, lookup(call, command, key));
  if (v == nullptr) return fail(missing_key_error(command, key));
  if (!v->is_boolean()) return wrong_type(command, key, *v, "a boolean");
  return v->get<bool>();
}

Result<std::optional<bool>> take_opt_bool(const shell::CommandCall& call, std::string_view command,
                                          std::string_view key) {
  LUMENARK_ASSIGN_OR_RETURN(const Json* v, lookup(call, command, key));
  if (v == nullptr || v->is_null()) return std::optional<bool>();
  if (!v->is_boolean()) return wrong_type(command, key, *v, "a boolean");
  return std::optional<bool>(v->get<bool>());
}

Result<std::uint64_t> take_u64(const shell::CommandCall& call, std::string_view command, std::string_view key) {
  LUMENARK_ASSIGN_OR_RETURN(const Json* v, lookup(call, command, key));
  if (v == nullptr) return fail(missing_key_error(command, key));
  // With the full range as the limit, only a negative integer can be a wrong value here.
  return unsigned_of(*v, std::numeric_limits<std::uint64_t>::max(), command, key, "u64");
}

Result<std::optional<std::uint64_t>> take_opt_u64(const shell::CommandCall& call, std::string_view command,
                                                  std::string_view key) {
  LUMENARK_ASSIGN_OR_RETURN(const Json* v, lookup(call, command, key));
  if (v == nullptr || v->is_null()) return std::optional<std::uint64_t>();
  LUMENARK_ASSIGN_OR_RETURN(std::uint64_t n,
                            unsigned_of(*v, std::numeric_limits<std::uint64_t>::max(), command, key, "u64"));
  return std::optional<std::uint64_t>(n);
}

Result<std::uint32_t> take_u32(const shell::CommandCall& call, std::string_view command, std::string_view key) {
  LUMENARK_ASSIGN_OR_RETURN(const Json* v, lookup(call, command, key));
  if (v == nullptr) return fail(missing_key_error(command, key));
  LUMENARK_ASSIGN_OR_RETURN(std::uint64_t n,
                            unsigned_of(*v, std::numeric_limits<std::uint32_t>::max(), command, key, "u32"));
  // The limit was checked above, so the cast loses nothing: 4294967295 passes and 4294967296 has
  // been refused.
  return static_cast<std::uint32_t>(n);
}

Result<float> take_f32(const shell::CommandCall& call, std::string_view command, std::string_view key) {
  LUMENARK_ASSIGN_OR_RETURN(const Json* v, lookup(call, command, key));
  if (v == nullptr) return fail(missing_key_error(command, key));
  if (!v->is_number()) return wrong_type(command, key, *v, "f32");
  // Integers are numbers too, so 1 gives 1.0. A large value is not refused: 1e39 becomes infinity
  // in to_f32().
  return to_f32(v->get<double>());
}

Result<std::optional<float>> take_opt_f32(const shell::CommandCall& call, std::string_view command,
                                          std::string_view key) {
  LUMENARK_ASSIGN_OR_RETURN(const Json* v, lookup(call, command, key));
  if (v == nullptr || v->is_null()) return std::optional<float>();
  if (!v->is_number()) return wrong_type(command, key, *v, "f32");
  return std::optional<float>(to_f32(v->get<double>()));
}

Result<Json> take_record(const shell::CommandCall& call, std::string_view command, std::string_view key) {
  LUMENARK_ASSIGN_OR_RETURN(const Json* v, lookup(call, command, key));
  if (v == nullptr) return fail(missing_key_error(command, key));
  // A null under the key is passed on as a value; only an absent key is refused. The caller gets a
  // copy, independent of the call.
  return *v;
}

Result<shell::WindowPtr> take_window(const shell::CommandCall& call) {
  if (call.app == nullptr) return fail(std::string(kNotWebviewWindow));
  shell::WindowPtr window = call.app->get_window(call.window_label);
  // The window must be found under the call's label, the calling webview must carry that same
  // label, and the window must be a plain one. One text covers these refusals, so the caller
  // cannot tell which test failed.
  if (!window || call.webview_label != call.window_label || !window->is_plain_webview_window()) {
    return fail(std::string(kNotWebviewWindow));
  }
  return window;
}

shell::InvokeResponse to_response(Status status) {
  if (!status.ok()) return shell::InvokeResponse::of_error(status.message());
  // Success has no value to give, so the answer is JSON null.
  return shell::InvokeResponse::of_json(nullptr);
}

shell::InvokeResponse to_response(Json value) { return shell::InvokeResponse::of_json(std::move(value)); }

shell::InvokeResponse to_response(Result<Json> value) {
  if (!value.ok()) return shell::InvokeResponse::of_error(value.message());
  return shell::InvokeResponse::of_json(std::move(value).value());
}

shell::InvokeResponse to_response(shell::Bytes value) { return shell::InvokeResponse::of_bytes(std::move(value)); }

shell::InvokeResponse to_response(Result<shell::Bytes> value) {
  if (!value.ok()) return shell::InvokeResponse::of_error(value.message());
  return shell::InvokeResponse::of_bytes(std::move(value).value());
}

// Passes a finished answer through, so code calling to_response need not care which of these types
// a body returned.
shell::InvokeResponse to_response(shell::InvokeResponse value) { return value; }

// Answers made on the blocking pool do not go back through run_invoker(), so its check for JSON
// that cannot be written is made here as well.
shell::InvokeResponse checked_answer(shell::InvokeResponse response) {
  if (response.kind != shell::InvokeResponse::Kind::kJson) return response;
  try {
    shell::check_json_text(response.json);
  } catch (const std::exception& e) {
    return shell::InvokeResponse::of_error(e.what());
  }
  return response;
}

void start_on_blocking_pool(shell::CommandCall& call, OnBlockingPool later) {
  // The closure owns the work and copies of the responder and the name, because the call may be
  // gone by the time it runs.
  auto answer = [work = std::move(later.work), responder = call.responder, name = call.name] {
    shell::InvokeResponse response;
    try {
      response = checked_answer(work());
    } catch (const std::exception& e) {
      response = shell::InvokeResponse::of_error(e.what());
    } catch (...) {
      response = shell::InvokeResponse::of_error(name + " failed");
    }
    // Stands after the try, so work that throws is answered too, with the error set in the
    // handler.
    responder.respond(std::move(response));
  };
  // With no application there is no pool to use, so the work runs here and holds the caller until
  // it is done.
  if (call.app == nullptr) {
    answer();
    return;
  }
  // The answer goes to the page through the responder, so the completion has nothing to do.
  call.app->runtime().spawn_blocking(std::move(answer), [](Status) {});
}

// Here start() answers for itself through the responder, perhaps after it has returned; this code
// answers only for an exception.
void start_on_blocking_pool(shell::CommandCall& call, StartOnBlockingPool later) {
  auto begin = [start = std::move(later.start), responder = call.responder, name = call.name] {
    try {
      start(responder);
    } catch (const std::exception& e) {
      // start() may have answered before it threw, and a second answer must not follow.
      if (!responder.used()) responder.reject(e.what());
    } catch (...) {
      if (!responder.used()) responder.reject(name + " failed");
    }
  };
  if (call.app == nullptr) {
    begin();
    return;
  }
  call.app->runtime().spawn_blocking(std::move(begin), [](Status) {});
}

}  // namespace lumenark::app

// Taking a command's arguments out of a call: the argument kinds, the injected values, the refusal
// texts for missing, null, wrong-typed and out-of-range values, and the typed layer that turns a
// command body's C++ parameters into the checks the dispatcher makes before the body runs.
// Stateless; any thread.
#pragma once

#include <concepts>
#include <exception>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "cast/cast_state.h"
#include "search/app_state.h"
#include "shell/shell.h"

namespace lumenark::app {

using Json = shell::Json;

enum class ParamKind {
  kNone = 0,
  // Taken from the payload by key.
  kText,
  kOptText,
  kBool,
  kOptBool,
  kU64,
  kOptU64,
  kU32,
  kF32,
  kOptF32,
  kRecord,
  // Injected by the shell, never read from the payload.
  kApp,
  kCastServer,
  kAppState,
  kWindow,
  kRequest,
};

struct Param {
  ParamKind kind = ParamKind::kNone;
  std::string_view key;  // empty for injected values
};

bool is_injected(ParamKind kind);
std::string_view kind_name(ParamKind kind);

// The request of a raw-body command: the payload and headers as they came.
struct CommandRequest {
  shell::Payload payload;
  shell::Headers headers;
  std::string_view not_bytes_error;  // the command's own refusal of a JSON payload

  const shell::Bytes* bytes() const { return std::get_if<shell::Bytes>(&payload); }
  // The raw body, or the command's refusal when the call sent JSON instead.
  Result<const shell::Bytes*> body() const;
  // The header's value, looked up by its lower-case name; absent when not sent.
  std::optional<std::string> header(const std::string& name) const;
};

// Refusal texts.
std::string missing_key_error(std::string_view command, std::string_view key);
std::string invalid_arg_error(std::string_view command, std::string_view key, std::string_view detail);
std::string bytes_payload_error(std::string_view command, std::string_view key);
std::string state_not_managed_error(std::string_view command, std::string_view type_name);
inline constexpr std::string_view kNotWebviewWindow = "the current web view is not a web-view window";
// "invalid type: floating point `5.0`, expected u64" and the like.
std::string describe_mismatch(bool wrong_value, const Json& found, std::string_view expected);

// Argument takers: each answers the value or the refusal text.
Result<std::string> take_text(const shell::CommandCall& call, std::string_view command, std::string_view key);
Result<std::optional<std::string>> take_opt_text(const shell::CommandCall& call, std::string_view command,
                                                 std::string_view key);
Result<bool> take_bool(const shell::CommandCall& call, std::string_view command, std::string_view key);
Result<std::optional<bool>> take_opt_bool(const shell::CommandCall& call, std::string_view command,
                                          std::string_view key);
Result<std::uint64_t> take_u64(const shell::CommandCall& call, std::string_view command, std::string_view key);
Result<std::optional<std::uint64_t>> take_opt_u64(const shell::CommandCall& call, std::string_view command,
                                                  std::string_view key);
Result<std::uint32_t> take_u32(const shell::CommandCall& call, std::string_view command, std::string_view key);
Result<float> take_f32(const shell::CommandCall& call, std::string_view command, std::string_view key);
Result<std::optional<float>> take_opt_f32(const shell::CommandCall& call, std::string_view command,
                                          std::string_view key);
// A record's raw value (null included); refused only when missing or when the payload is bytes.
Result<Json> take_record(const shell::CommandCall& call, std::string_view command, std::string_view key);
Result<shell::WindowPtr> take_window(const shell::CommandCall& call);

// ---- The typed layer --------------------------------------------------------------------------

// A record type read by its owner: `static Result<T> from_arg(const Json&)`.
template <typename T>
concept RecordArg = requires(const Json& j) {
  { T::from_arg(j) } -> std::same_as<Result<T>>;
};

struct ArgSource {
  shell::CommandCall& call;
  std::string_view command;
  std::string_view not_bytes_error;  // raw-body commands only
};

template <typename T>
struct ArgTraits;

#define LUMENARK_PAYLOAD_ARG(Type, Kind, taker)                                                    \
  template <>                                                                                      \
  struct ArgTraits<Type> {                                                                         \
    static constexpr ParamKind kind = ParamKind::Kind;                                             \
    using Stored = Type;                                                                           \
    static Result<Stored> take(ArgSource& s, std::string_view key) { return taker(s.call, s.command, key); } \
    static Type&& get(Stored& v) { return std::move(v); }                                          \
  };
LUMENARK_PAYLOAD_ARG(std::string, kText, take_text)
LUMENARK_PAYLOAD_ARG(std::optional<std::string>, kOptText, take_opt_text)
LUMENARK_PAYLOAD_ARG(bool, kBool, take_bool)
LUMENARK_PAYLOAD_ARG(std::optional<bool>, kOptBool, take_opt_bool)
LUMENARK_PAYLOAD_ARG(std::uint64_t, kU64, take_u64)
LUMENARK_PAYLOAD_ARG(std::optional<std::uint64_t>, kOptU64, take_opt_u64)
LUMENARK_PAYLOAD_ARG(std::uint32_t, kU32, take_u32)
LUMENARK_PAYLOAD_ARG(float, kF32, take_f32)
LUMENARK_PAYLOAD_ARG(std::optional<float>, kOptF32, take_opt_f32)
LUMENARK_PAYLOAD_ARG(Json, kRecord, take_record)
#undef LUMENARK_PAYLOAD_ARG

template <RecordArg T>
struct ArgTraits<T> {
  static constexpr ParamKind kind = ParamKind::kRecord;
  using Stored = T;
  static Result<Stored> take(ArgSource& s, std::string_view key) {
    LUMENARK_ASSIGN_OR_RETURN(Json value, take_record(s.call, s.command, key));
    return T::from_arg(value);
  }
  static T&& get(Stored& v) { return std::move(v); }
};

template <>
struct ArgTraits<shell::App> {
  static constexpr ParamKind kind = ParamKind::kApp;
  using Stored = shell::App*;
  static Result<Stored> take(ArgSource& s, std::string_view) { return s.call.app; }
  static shell::App& get(Stored& v) { return *v; }
};

template <>
struct ArgTraits<shell::WindowPtr> {
  static constexpr ParamKind kind = ParamKind::kWindow;
  using Stored = shell::WindowPtr;
  static Result<Stored> take(ArgSource& s, std::string_view) { return take_window(s.call); }
  static shell::WindowPtr get(Stored& v) { return v; }
};

template <typename State, ParamKind Kind>
struct StateArgTraits {
  static constexpr ParamKind kind = Kind;
  using Stored = std::shared_ptr<State>;
  static Result<Stored> take(ArgSource& s, std::string_view) {
    auto state = s.call.app->states().template get<State>();
    if (!state) return fail(state_not_managed_error(s.command, kind_name(Kind)));
    return state;
  }
  static Stored get(Stored& v) { return v; }
};
template <>
struct ArgTraits<std::shared_ptr<cast::CastServer>> : StateArgTraits<cast::CastServer, ParamKind::kCastServer> {};
template <>
struct ArgTraits<std::shared_ptr<search::AppState>> : StateArgTraits<search::AppState, ParamKind::kAppState> {};

template <>
struct ArgTraits<CommandRequest> {
  static constexpr ParamKind kind = ParamKind::kRequest;
  using Stored = CommandRequest;
  static Result<Stored> take(ArgSource& s, std::string_view) {
    return CommandRequest{std::move(s.call.payload), std::move(s.call.headers), s.not_bytes_error};
  }
  // Not const, so a body that hands its work on may move the body out.
  static CommandRequest& get(Stored& v) { return v; }
};

// An answer that comes later: the dispatcher hands the call's responder to `start` and answers
// nothing itself, so the main thread is not held while, say, a file manager starts. `start` must see
// that the responder is used exactly once, from any thread.
struct Deferred {
  std::function<void(shell::Responder)> start;
};

// Rounds a JSON number to the nearest float (magnitudes past the float range to infinity).
float to_f32(double d);

// Answers of bodies.
shell::InvokeResponse to_response(Status status);
shell::InvokeResponse to_response(Json value);
shell::InvokeResponse to_response(Result<Json> value);
shell::InvokeResponse to_response(shell::Bytes value);
shell::InvokeResponse to_response(Result<shell::Bytes> value);
shell::InvokeResponse to_response(shell::InvokeResponse value);

// A body's answer worked out on the runtime's blocking pool after the body has returned: a body that
// waits on blocking work (a conversion, a process) hands that work over instead of holding its task's
// worker while it waits. `work` answers as a body does; it runs once, on the blocking pool.
struct OnBlockingPool {
  std::function<shell::InvokeResponse()> work;
};
template <typename F>
OnBlockingPool on_blocking_pool(F work) {
  return OnBlockingPool{[work = std::move(work)]() mutable { return to_response(work()); }};
}

// Starts `later` on the blocking pool of the call's application; the call is answered from there.
void start_on_blocking_pool(shell::CommandCall& call, OnBlockingPool later);

// Blocking work whose answer may come after it returns (it hands the responder to a wait that holds
// no thread): `start` runs once on the blocking pool and sees that the responder is used exactly
// once, from any thread. The pool thread is held only while `start` runs.
struct StartOnBlockingPool {
  std::function<void(shell::Responder)> start;
};
void start_on_blocking_pool(shell::CommandCall& call, StartOnBlockingPool later);

// The answer as the page will get it: JSON that cannot be written (invalid UTF-8) becomes an error.
shell::InvokeResponse checked_answer(shell::InvokeResponse response);

// Parameter types of a callable.
template <typename F>
struct FnTraits : FnTraits<decltype(&F::operator())> {};
template <typename R, typename... A>
struct FnTraits<R (*)(A...)> {
  using Args = std::tuple<A...>;
};
template <typename R, typename... A>
struct FnTraits<R(A...)> {
  using Args = std::tuple<A...>;
};
template <typename C, typename R, typename... A>
struct FnTraits<R (C::*)(A...) const> {
  using Args = std::tuple<A...>;
};
template <typename C, typename R, typename... A>
struct FnTraits<R (C::*)(A...)> {
  using Args = std::tuple<A...>;
};

template <typename P>
using ArgOf = ArgTraits<std::remove_cvref_t<P>>;

template <typename Tuple>
struct ParamKinds;
template <typename... P>
struct ParamKinds<std::tuple<P...>> {
  static std::vector<ParamKind> get() { return {ArgOf<P>::kind...}; }
};

// Takes every argument in order (stopping at the first refusal), then runs the body.
// Answers nothing when the body handed its answer to the blocking pool.
template <typename F, typename... P, std::size_t... I>
std::optional<shell::InvokeResponse> run_body(F& body, ArgSource& source, const std::vector<Param>& params, std::tuple<P...>*,
                               std::index_sequence<I...>) {
  std::tuple<std::optional<typename ArgOf<P>::Stored>...> held;
  std::optional<Error> refusal;
  [[maybe_unused]] auto take_at = [&](auto index) {
    constexpr std::size_t k = decltype(index)::value;
    using Arg = ArgOf<std::tuple_element_t<k, std::tuple<P...>>>;
    if (refusal) return;
    auto taken = Arg::take(source, params[k].key);
    if (!taken.ok()) {
      refusal = taken.error();
      return;
    }
    std::get<k>(held).emplace(std::move(taken).value());
  };
  (take_at(std::integral_constant<std::size_t, I>{}), ...);
  if (refusal) return shell::InvokeResponse::of_error(refusal->message);
  using R = std::invoke_result_t<F&, P...>;
  if constexpr (std::is_void_v<R>) {
    body(ArgOf<P>::get(*std::get<I>(held))...);
    return shell::InvokeResponse::of_json(nullptr);
  } else if constexpr (std::is_same_v<R, Deferred>) {
    Deferred later = body(ArgOf<P>::get(*std::get<I>(held))...);
    shell::Responder responder = std::exchange(source.call.responder, shell::Responder());
    try {
      later.start(responder);
    } catch (const std::exception& e) {
      if (!responder.used()) responder.reject(e.what());
    }
    return std::nullopt;
  } else if constexpr (std::is_same_v<R, OnBlockingPool>) {
    start_on_blocking_pool(source.call, body(ArgOf<P>::get(*std::get<I>(held))...));
    return std::nullopt;
  } else if constexpr (std::is_same_v<R, Result<StartOnBlockingPool>>) {
    Result<StartOnBlockingPool> later = body(ArgOf<P>::get(*std::get<I>(held))...);
    if (!later.ok()) return shell::InvokeResponse::of_error(later.message());
    start_on_blocking_pool(source.call, std::move(later).value());
    return std::nullopt;
  } else if constexpr (std::is_same_v<R, Result<OnBlockingPool>>) {
    // A refusal answers at once; only accepted work goes to the pool.
    Result<OnBlockingPool> later = body(ArgOf<P>::get(*std::get<I>(held))...);
    if (!later.ok()) return shell::InvokeResponse::of_error(later.message());
    start_on_blocking_pool(source.call, std::move(later).value());
    return std::nullopt;
  } else {
    return to_response(body(ArgOf<P>::get(*std::get<I>(held))...));
  }
}

// Checks the body's parameters against the command's and wraps it as an invoker.
template <typename Entry, typename F>
Result<std::function<std::optional<shell::InvokeResponse>(shell::CommandCall&)>> make_invoker(const Entry& entry, F body) {
  using Args = typename FnTraits<std::remove_cvref_t<F>>::Args;
  std::vector<ParamKind> kinds = ParamKinds<Args>::get();
  bool same = kinds.size() == entry.params.size();
  for (std::size_t i = 0; same && i < kinds.size(); ++i) same = kinds[i] == entry.params[i].kind;
  if (!same) {
    std::string text = std::string(entry.name) + ": the body takes (";
    for (std::size_t i = 0; i < kinds.size(); ++i) text += (i ? ", " : "") + std::string(kind_name(kinds[i]));
    text += ") but the command takes (";
    for (std::size_t i = 0; i < entry.params.size(); ++i) {
      text += (i ? ", " : "") + std::string(kind_name(entry.params[i].kind));
    }
    return fail(text + ")");
  }
  auto shared = std::make_shared<F>(std::move(body));
  const Entry* held_entry = &entry;
  return std::function<std::optional<shell::InvokeResponse>(shell::CommandCall&)>(
      [shared, held_entry](shell::CommandCall& call) -> std::optional<shell::InvokeResponse> {
        ArgSource source{call, held_entry->name, held_entry->not_bytes_error};
        return run_body(*shared, source, held_entry->params, static_cast<Args*>(nullptr),
                        std::make_index_sequence<std::tuple_size_v<Args>>{});
      });
}

}  // namespace lumenark::app

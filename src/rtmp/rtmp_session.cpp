/*
 * Turns a typed address into a stream target and keeps the process's one current RTMP session in a
 * shared slot, from which status, start and stop all work. Starting parses the address, puts a new
 * session in the slot and then hands it to a thread; stopping sets a flag on the session and, if
 * it no longer runs, empties the slot. Callers get JSON in each case, built from a copy of the
 * session's status. The slot and the session's stop flag have separate mutexes.
 */
#include "rtmp/rtmp_session.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "base/utf8.h"
#include "rtmp/rtmp_thread.h"

namespace lumenark::rtmp {
namespace {

std::mutex slot_mutex;
// Readers copy this pointer under the lock and then work on the copy, so a session taken out of
// the slot stays alive until its last user lets go.
std::shared_ptr<RtmpSession> slot;  // guarded by slot_mutex

std::mutex starter_mutex;
RtmpThreadStarter starter_override;  // guarded by starter_mutex

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Accepts one leading '+' and then digits only; an empty text, or a '+' alone, gives no port.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so the value cannot overflow however long the text is: 70000 stops
    // at its fifth digit, when 7000 * 10 passes 65535.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

template <typename T>
shell::Json or_null(const std::optional<T>& value) {
  return value ? shell::Json(*value) : shell::Json(nullptr);
}

shell::Json off_object() { return shell::sorted_object(shell::Json{{"running", false}, {"phase", "off"}}); }

shell::Json address_error(const std::string& message) {
  return shell::sorted_object(shell::Json{{"running", false}, {"phase", "failed"}, {"error", message}});
}

std::shared_ptr<RtmpSession> take_handle() {
  std::lock_guard lock(slot_mutex);
  return slot;
}

}  // namespace

std::string_view phase_text(RtmpPhase phase) {
  switch (phase) {
    case RtmpPhase::kOff:
      return "off";
    case RtmpPhase::kConnecting:
      return "connecting";
    case RtmpPhase::kLive:
      return "live";
    case RtmpPhase::kReconnecting:
      return "reconnecting";
    case RtmpPhase::kLost:
      return "lost";
    case RtmpPhase::kFailed:
      return "failed";
  }
  return "off";
}

// Splits an address into scheme, host, port, application and stream key. The key comes from
// `key_arg` when that is not blank, and otherwise from the last part of the path. The first check
// that fails decides the error.
Result<RtmpTarget> parse_rtmp_target(std::string_view url_arg, std::string_view key_arg) {
  // `rest`, `authority`, `path` and `host` below are views into this string, so it must live until
  // the end; what goes into the target is copied out of them.
  const std::string url = utf8::trim_white_space(url_arg);
  RtmpTarget target;
  std::string_view rest;
  if (starts_with_ignoring_case(url, "rtmps://")) {
    target.tls = true;
    rest = std::string_view(url).substr(8);
  } else if (starts_with_ignoring_case(url, "rtmp://")) {
    rest = std::string_view(url).substr(7);
  } else {
    return fail(kBadScheme);
  }
  std::string_view authority = rest;
  std::string_view path;
  if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
    authority = rest.substr(0, slash);
    path = rest.substr(slash + 1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  }
  std::string_view host = authority;
  if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    const std::optional<std::uint16_t> port = parse_port(authority.substr(colon + 1));
    if (!port) return fail(kBadPort);
    target.port = *port;
  } else {
    target.port = target.tls ? 443 : 1935;
  }
  if (host.empty()) return fail(kNoHost);
  target.host = std::string(host);

  const std::string key = utf8::trim_white_space(key_arg);
  if (!key.empty()) {
    target.stream_key = key;
    target.application = std::string(path);
  } else {
    // Without one the last slash divides the two: "a/b/c" gives application "a/b" and key "c",
    // while "live" alone has no key and is refused.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash + 1 == path.size()) return fail(kAddStreamKey);
    target.application = std::string(path.substr(0, slash));
    target.stream_key = std::string(path.substr(slash + 1));
  }
  if (target.application.empty()) return fail(kNoApplication);
  // Uses the authority as typed, so a port appears here only if the address had one, and the
  // scheme is in lower case whatever the input's case.
  target.tc_url = std::string(target.tls ? "rtmps" : "rtmp") + "://" + std::string(authority) + "/" + target.application;
  return target;
}

// Milliseconds since the session was created, on a clock that changes to the system time do not
// move. The on-air times are compared on this same scale.
std::uint64_t RtmpSession::now_ms() const {
  const auto elapsed = std::chrono::steady_clock::now() - created;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void rtmp_mark_live(RtmpStatus& s, std::uint64_t now_ms) {
  s.phase = RtmpPhase::kLive;
  s.connected = true;
  s.publishing = true;
  s.attempt = 0;
  s.error.reset();
  s.warning.reset();
  s.dropped = 0;
  s.kbps = 0;
  s.fps = 0.0f;
  s.dropped_pct = 0;
  s.backlog = false;
  // Set only the first time, so going live again after a reconnect keeps the on-air time counting
  // from the first start, though the counters above begin anew.
  if (!s.on_air_start_ms) s.on_air_start_ms = now_ms;
}

bool rtmp_stop_requested(RtmpSession& session) {
  std::lock_guard lock(session.control_mutex);
  return session.stop;
}

shell::Json rtmp_status_object(const RtmpStatus& s, std::uint32_t target_kbps, std::uint64_t now_ms) {
  const bool live = s.phase == RtmpPhase::kLive;
  shell::Json on_air = nullptr;
  if (s.on_air_start_ms) {
    const std::uint64_t end = s.on_air_end_ms.value_or(now_ms);
    // The comparison keeps the unsigned subtraction from wrapping when the end is not after the
    // start. From 10000 to 12500 ms gives 2, as the part second is cut off.
    on_air = end > *s.on_air_start_ms ? (end - *s.on_air_start_ms) / 1000 : 0;
  }
  shell::Json fps = nullptr;
  // JSON has no NaN or infinity, so such a rate stays null, as it does in any phase but live.
  if (live && std::isfinite(s.fps)) fps = static_cast<double>(s.fps);
  shell::Json out{
      {"running", s.running},
      {"phase", phase_text(s.phase)},
      {"connected", s.connected},
      {"publishing", s.publishing},
      {"frames", s.frames},
      {"bytes", s.bytes},
      {"width", s.width},
      {"height", s.height},
      {"error", or_null(s.error)},
      {"attempt", s.attempt},
      {"on_air_s", on_air},
      {"target_kbps", target_kbps},
      {"kbps", live ? shell::Json(s.kbps) : shell::Json(nullptr)},
      {"fps", fps},
      {"dropped", s.dropped},
      {"dropped_pct", s.dropped_pct},
      {"backlog", s.backlog},
      {"warning", live && s.warning ? shell::Json(*s.warning) : shell::Json(nullptr)},
  };
  return shell::sorted_object(out);
}

shell::Json rtmp_status_value() {
  std::shared_ptr<RtmpSession> session = take_handle();
  if (!session) return off_object();
  RtmpStatus copy = with_rtmp_status(*session, [](RtmpStatus& s) { return s; });
  return rtmp_status_object(copy, session->target_kbps, session->now_ms());
}

std::uint32_t clamp_target_kbps(std::uint32_t kbps) { return std::clamp<std::uint32_t>(kbps, 500, 20000); }

shell::Json rtmp_start(shell::App& app, const std::string& label, const std::string& url, const std::string& key,
                       std::uint32_t bitrate_kbps) {
  {
    std::lock_guard lock(slot_mutex);
    // A running session wins: its status is the answer and the new address is not even parsed.
    // These callbacks run with slot_mutex held, so they must not call anything that locks it
    // again, such as take_handle.
    if (slot && with_rtmp_status(*slot, [](RtmpStatus& s) { return s.running; })) {
      RtmpStatus copy = with_rtmp_status(*slot, [](RtmpStatus& s) { return s; });
      return rtmp_status_object(copy, slot->target_kbps, slot->now_ms());
    }
  }
  Result<RtmpTarget> target = parse_rtmp_target(url, key);
  if (!target.ok()) return address_error(target.message());
  auto session = std::make_shared<RtmpSession>(clamp_target_kbps(bitrate_kbps));
  // The session is in the slot before its thread starts (the thread may take it out again); a
  // thread that cannot start puts back what the slot held and the failure is the answer, so no
  // session claims to be connecting with nothing behind it.
  std::shared_ptr<RtmpSession> previous;
  {
    std::lock_guard lock(slot_mutex);
    previous = std::exchange(slot, session);
  }
  RtmpThreadStarter starter;
  {
    std::lock_guard lock(starter_mutex);
    // Copied so that the starter runs with neither mutex held and may itself use the slot.
    starter = starter_override;
  }
  try {
    if (starter) {
      starter(app, label, std::move(*target), session);
    } else {
      start_rtmp_thread(app, label, std::move(*target), session);
    }
  } catch (const std::exception& e) {
    {
      std::lock_guard lock(slot_mutex);
      // Puts the old session back only if the slot still holds ours; another call may have
      // replaced or cleared it meanwhile.
      if (slot == session) slot = std::move(previous);
    }
    return address_error(kThreadDidNotStart + std::string(e.what()));
  }
  return rtmp_status_value();
}

shell::Json rtmp_stop() {
  std::shared_ptr<RtmpSession> session = take_handle();
  if (!session) return off_object();
  {
    std::lock_guard lock(session->control_mutex);
    session->stop = true;
  }
  const bool running = with_rtmp_status(*session, [](RtmpStatus& s) {
    // A session waiting to reconnect is ended here at once. In other phases only the flag is set,
    // and the status returned below may still say it is running.
    if (s.phase == RtmpPhase::kReconnecting) {
      s.running = false;
      s.phase = RtmpPhase::kOff;
    }
    return s.running;
  });
  if (!running) remove_rtmp_session_if_current(session);
  return rtmp_status_value();
}

std::shared_ptr<RtmpSession> current_rtmp_session() { return take_handle(); }

void remove_rtmp_session_if_current(const std::shared_ptr<RtmpSession>& session) {
  std::lock_guard lock(slot_mutex);
  // The comparison lets a session that ends late call this without clearing a newer one that has
  // taken its place.
  if (slot == session) slot.reset();
}

void reset_rtmp_slot_for_test() {
  std::lock_guard lock(slot_mutex);
  slot.reset();
}

void set_rtmp_thread_starter_for_test(RtmpThreadStarter starter) {
  std::lock_guard lock(starter_mutex);
  starter_override = std::move(starter);
}

}  // namespace lumenark::rtmp

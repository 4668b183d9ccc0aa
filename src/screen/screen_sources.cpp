/*
 * Lists the displays and windows that can be captured and serves JPEG frames of them to polling
 * readers. The first request for a source id and hint starts a detached capture thread, and later
 * requests share its session. The thread resolves the id, takes and encodes a picture, then
 * publishes the frame or an error under `slot` with a higher sequence number and wakes the
 * readers. Each request also renews `last_request` under its own lock; once requests stop for
 * kIdleEnd, the thread ends and removes its session.
 */
#include "screen/screen_sources.h"

#include <unistd.h>

#include <cmath>
#include <limits>
#include <map>
#include <system_error>
#include <thread>

#include "app/outputs/display_choice.h"
#include "base/utf8.h"
#include "frame-jpeg/frame_answer.h"

namespace lumenark::screen {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kMaxWidth = 1920;
constexpr std::uint8_t kQuality = 82;

// A session per source id and hint together: the hint steers which window a session falls back to,
// so one reader's hint never decides what another reader sees.
using SessionKey = std::pair<std::string, std::string>;

// The mutex guards `sessions` as well. It is not held while a session's own locks are taken, so
// there is no lock order to keep.
struct Registry {
  std::mutex mutex;
  std::map<SessionKey, std::shared_ptr<ScreenSession>> sessions;
  ScreenPlatform platform;  // guarded by mutex
};

Registry& screen_sessions() {
  static Registry* registry = new Registry{{}, {}, default_screen_platform()};  // outlives detached threads
  return *registry;
}

// True when the UTF-8 text holds only Unicode white space (or nothing).
bool blank(const std::string& text) { return utf8::trim_white_space(text).empty(); }

// Rounds halves away from zero (2.5 gives 3, -2.5 gives -3). NaN gives 0 and values out of range
// stop at the limits, because casting them directly would be undefined behaviour.
std::int32_t saturating_round(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

// Application "Editor" with title "notes.txt" gives "Editor: notes.txt"; a missing or equal part
// is not repeated. Hints are compared with this exact text, so a change of format stops existing
// hints from matching.
std::string label_of(const WindowEntry& w) {
  const std::string app = w.app_name.value_or("");
  const std::string title = w.title.value_or("");
  if (title.empty()) return app;
  if (app.empty() || app == title) return title;
  return app + ": " + title;
}

// The target a capture thread keeps between passes.
struct CaptureTarget {
  SourceKind kind = SourceKind::kNone;
  DisplayEntry display;
  WindowEntry window;
};

// A display is found by id alone. A window goes through the capturable filter first, so one that
// is now minimized counts as not found even if its id still exists, and the hint may then pick
// another.
Result<CaptureTarget> resolve(ScreenLibrary& library, const std::string& source_id, const std::string& hint) {
  std::optional<SourceId> id = parse_source_id(source_id);
  if (!id) return fail(std::string(kUnknownSource));
  CaptureTarget target;
  target.kind = id->kind;
  if (id->kind == SourceKind::kDisplay) {
    LUMENARK_ASSIGN_OR_RETURN(std::vector<DisplayEntry> displays, library.list_displays());
    for (DisplayEntry& d : displays) {
      if (d.id == id->number) {
        target.display = std::move(d);
        return target;
      }
    }
    return fail(std::string(kDisplayGone));
  }
  LUMENARK_ASSIGN_OR_RETURN(std::vector<WindowEntry> all, library.list_windows());
  std::vector<WindowEntry> windows;
  for (WindowEntry& w : all) {
    if (is_capturable_window(w)) windows.push_back(std::move(w));
  }
  bool found = false;
  std::size_t index = 0;
  // The index counts in the filtered list, which is also the one the hint search and the final
  // move use.
  for (std::size_t i = 0; i < windows.size() && !found; ++i) {
    if (windows[i].id == id->number) found = true, index = i;
  }
  std::optional<std::size_t> match = match_window_by_hint(found, index, windows, hint);
  if (!match) return fail(std::string(kWindowGone));
  target.window = std::move(windows[*match]);
  return target;
}

Result<std::vector<std::uint8_t>> take_picture(ScreenLibrary& library, const CaptureTarget& target,
                                               const std::vector<CoveredDisplay>& covered) {
  Result<frame_jpeg::RgbaImage> image = fail("");
  if (target.kind == SourceKind::kDisplay) {
    // A coordinate that could not be read becomes the lowest integer, a position no real display
    // is expected to have, so the covered check does not match and the capture goes ahead.
    const std::int32_t x = target.display.x.value_or(std::numeric_limits<std::int32_t>::min());
    const std::int32_t y = target.display.y.value_or(std::numeric_limits<std::int32_t>::min());
    // Checked on each pass, not just when the source is resolved, because an output may move onto
    // this display while it is being captured.
    if (is_covered(covered, x, y)) return fail(std::string(kOutputShowing));
    image = library.capture_display(target.display);
  } else {
    image = library.capture_window(target.window);
  }
  if (!image.ok()) return image.error();
  return frame_jpeg::encode_rgba_image(std::move(image).value(), kMaxWidth, kQuality);
}

}  // namespace

ScreenPlatform default_screen_platform() {
  ScreenPlatform platform;
  platform.library = [] { return make_x11_screen_library(); };
  platform.covered_displays = [](shell::App& app) {
    std::vector<CoveredDisplay> out;
    for (const char* label : {"projector", "stage", "musician"}) {
      if (auto entry = outputs::covering_display_entry(app, label)) {
        out.push_back({entry->first.x, entry->first.y, entry->second});
      }
    }
    return out;
  };
  return platform;
}

// Only sessions started afterwards use the new platform; running capture threads keep the copy
// they were given.
void set_screen_platform(ScreenPlatform platform) {
  Registry& registry = screen_sessions();
  std::lock_guard lock(registry.mutex);
  registry.platform = std::move(platform);
}

namespace {
// Answers a copy, so the platform's callbacks run without the registry lock.
ScreenPlatform current_platform() {
  Registry& registry = screen_sessions();
  std::lock_guard lock(registry.mutex);
  return registry.platform;
}
}  // namespace

// Takes "display:" or "window:" and a decimal number that fits 32 bits, with at most one leading
// plus: "display:+7" is display 7. The split is at the first colon, so "window:1:2" fails on the
// second one as a non-digit.
std::optional<SourceId> parse_source_id(std::string_view id) {
  const std::size_t colon = id.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view kind = id.substr(0, colon);
  std::string_view digits = id.substr(colon + 1);
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps n within 32 bits before the next multiplication, so the
    // 64-bit value cannot wrap however long the text is. 4294967295 passes and 4294967296 does
    // not.
    if (n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  if (kind == "display") return SourceId{SourceKind::kDisplay, static_cast<std::uint32_t>(n)};
  if (kind == "window") return SourceId{SourceKind::kWindow, static_cast<std::uint32_t>(n)};
  return std::nullopt;
}

bool is_covered(const std::vector<CoveredDisplay>& covered, std::int32_t x, std::int32_t y) {
  for (const CoveredDisplay& c : covered) {
    if (c.x == x && c.y == y) return true;
    // The position may be given in scaled units: with scale 2, an output at x 3840 covers a
    // display reported at 3840 or at 1920. Both coordinates must match in the same form.
    if (saturating_round(c.x / c.scale) == x && saturating_round(c.y / c.scale) == y) return true;
  }
  return false;
}

// A property that could not be read leaves the window out, as does belonging to this process. The
// size limits are inclusive: 200 x 120 passes.
bool is_capturable_window(const WindowEntry& w) {
  if (!w.pid || *w.pid == static_cast<std::uint32_t>(::getpid())) return false;
  if (!w.minimized || *w.minimized) return false;
  if (!w.width || *w.width < 200) return false;
  if (!w.height || *w.height < 120) return false;
  return w.title && !blank(*w.title);
}

// A found id wins whatever the hint says. Otherwise the first window whose label equals the hint
// is taken, so among equal labels the list order decides.
std::optional<std::size_t> match_window_by_hint(bool found, std::size_t found_index,
                                                const std::vector<WindowEntry>& windows, const std::string& hint) {
  if (found) return found_index;
  if (hint.empty()) return std::nullopt;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (label_of(windows[i]) == hint) return i;
  }
  return std::nullopt;
}

Result<shell::Json> screen_sources(shell::App& app) {
  const ScreenPlatform platform = current_platform();
  const std::vector<CoveredDisplay> covered = platform.covered_displays(app);
  std::unique_ptr<ScreenLibrary> library = platform.library();
  // If either listing fails, the whole answer is that error, not a partial list.
  LUMENARK_ASSIGN_OR_RETURN(std::vector<DisplayEntry> displays, library->list_displays());
  shell::Json out = shell::Json::array();
  std::size_t n = 0;
  for (const DisplayEntry& d : displays) {
    ++n;  // displays left out count too
    if (!d.x || !d.y || is_covered(covered, *d.x, *d.y)) continue;
    std::optional<std::string> name = d.name ? d.name : d.device_name;
    // With the first display covered, an unnamed second one is still "Display 2", so its number
    // does not shift when an output opens or closes.
    if (!name || blank(*name)) name = "Display " + std::to_string(n);
    shell::Json entry = shell::Json::object();  // keys in this order: id, kind, name, detail
    entry["id"] = "display:" + std::to_string(d.id);
    entry["kind"] = "display";
    entry["name"] = *name;
    // The escaped bytes are the UTF-8 multiplication sign, as in "1920 × 1080".
    entry["detail"] = std::to_string(d.width.value_or(0)) + " \xC3\x97 " + std::to_string(d.height.value_or(0));
    out.push_back(std::move(entry));
  }
  LUMENARK_ASSIGN_OR_RETURN(std::vector<WindowEntry> windows, library->list_windows());
  for (const WindowEntry& w : windows) {
    if (!is_capturable_window(w)) continue;
    shell::Json entry = shell::Json::object();
    entry["id"] = "window:" + std::to_string(w.id);
    entry["kind"] = "window";
    entry["name"] = w.title.value_or("");
    entry["detail"] = w.app_name.value_or("");
    out.push_back(std::move(entry));
  }
  return out;
}

Result<std::vector<std::uint8_t>> screen_capture_start(shell::App& app, const std::string& source_id,
                                                       const std::string& hint, std::uint64_t seen) {
  Registry& registry = screen_sessions();
  std::shared_ptr<ScreenSession> session;
  {
    // Held from the lookup until the thread has started, so two simultaneous first requests share
    // one session and one thread.
    std::lock_guard lock(registry.mutex);
    const SessionKey key{source_id, hint};
    auto it = registry.sessions.find(key);
    if (it != registry.sessions.end()) {
      session = it->second;
    } else {
      session = std::make_shared<ScreenSession>();
      // Set before the thread starts: its first step is the idle check, and a default time would
      // look long expired and end it at once. No other thread has the session yet, so `request`
      // need not be locked.
      session->last_request = Clock::now();
      registry.sessions.emplace(key, session);
      try {
        // The thread gets its own copies of everything but `app`, which it holds by reference and
        // which must therefore outlive it.
        std::thread(screen_capture_loop, std::ref(app), source_id, hint, session, registry.platform).detach();
      } catch (const std::system_error&) {
        // Without this, later requests would find a session that no thread ever fills.
        registry.sessions.erase(key);
        return fail("Couldn't start capturing that source");
      }
    }
  }
  {
    std::lock_guard lock(session->request);
    session->last_request = Clock::now();
  }
  std::unique_lock slot(session->slot);
  // Sequence 0 means nothing has been published yet. The test is "different", not "greater": a
  // reader that saw 50 in an ended session gets frame 1 of a new one without waiting. A timeout is
  // not an error; the answer is then made from whatever the slot holds.
  session->frame_changed.wait_for(slot, kReaderWait,
                                  [&] { return session->sequence != 0 && session->sequence != seen; });
  // Comes before the frame because a failed pass leaves the last good JPEG in place.
  if (session->error_text) return fail(*session->error_text);
  return frame_jpeg::frame_answer(session->sequence, seen, session->jpeg);
}

void screen_capture_loop(shell::App& app, std::string source_id, std::string hint,
                         std::shared_ptr<ScreenSession> session, ScreenPlatform platform) {
  std::unique_ptr<ScreenLibrary> library = platform.library();
  std::optional<CaptureTarget> target;
  std::vector<CoveredDisplay> covered = platform.covered_displays(app);
  Clock::time_point covered_at = Clock::now();
  for (;;) {
    {
      std::lock_guard lock(session->request);
      // Checked once a pass, so the thread may outlast kIdleEnd by the length of a pass and its
      // sleep.
      if (Clock::now() - session->last_request >= kIdleEnd) break;
    }
    const Clock::time_point pass_start = Clock::now();
    // The covered displays are asked for again only after more than a second, not for every frame,
    // so a new output may go unnoticed for about that long.
    if (pass_start - covered_at > std::chrono::seconds(1)) {
      covered = platform.covered_displays(app);
      covered_at = Clock::now();
    }
    Result<std::vector<std::uint8_t>> picture = fail("");
    if (!target) {
      Result<CaptureTarget> resolved = resolve(*library, source_id, hint);
      if (resolved.ok()) {
        target = std::move(resolved).value();
      } else {
        picture = resolved.error();
      }
    }
    // Also runs in the pass that has just resolved the target, so the first frame does not wait
    // for another round.
    if (target) picture = take_picture(*library, *target, covered);
    const bool good = picture.ok();
    {
      std::lock_guard lock(session->slot);
      // Failures count too; otherwise readers waiting for a new number would sleep until their
      // timeout instead of getting the error.
      ++session->sequence;
      if (good) {
        session->jpeg = std::move(picture).value();
        session->error_text.reset();
      } else {
        session->error_text = picture.message();
      }
    }
    session->frame_changed.notify_all();
    if (good) {
      // Measured from the start of the pass, so the time spent capturing and encoding is part of
      // the period. A pass that overran it goes straight on to the next.
      std::this_thread::sleep_until(pass_start + kPassPeriod);
    } else {
      // Resolve again on the next pass: a display or window may come back.
      target.reset();
      std::this_thread::sleep_for(kRetryPause);
    }
  }
  Registry& registry = screen_sessions();
  std::lock_guard lock(registry.mutex);
  auto it = registry.sessions.find(SessionKey{source_id, hint});
  // The pointer is compared as well as the key, so a thread removes only its own session and never
  // another one stored under the same key.
  if (it != registry.sessions.end() && it->second == session) registry.sessions.erase(it);
}

// True from the first request until the capture thread has removed its entry, so it may still hold
// for a while after the last reader stopped.
bool has_screen_session(const std::string& source_id, const std::string& hint) {
  Registry& registry = screen_sessions();
  std::lock_guard lock(registry.mutex);
  return registry.sessions.count(SessionKey{source_id, hint}) != 0;
}

}  // namespace lumenark::screen

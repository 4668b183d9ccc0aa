/*
 * Loads an NDI runtime from the candidate paths, resolves its functions into a table, and uses
 * that table to list the sources on the network. set_library_paths has to run before the first
 * ndi_runtime(), whose result, even a failed one, is kept. list_sources makes one lasting finder,
 * copies the runtime's records into its own strings, remembers their URLs for source_url and sorts
 * by name. Text passes through ICU on the way, so names are valid UTF-8 before they serve as map
 * keys.
 */
#include "ndi_receive/ndi_runtime.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "ndi_receive/runtime_module.h"

namespace lumenark::ndi_receive {
namespace {

std::mutex paths_mutex;
std::vector<std::string> library_paths;  // guarded by paths_mutex

std::mutex finder_mutex;
ndi_api::Instance finder = nullptr;  // guarded by finder_mutex

std::mutex urls_mutex;
std::map<std::string, std::string> source_urls;  // guarded by urls_mutex

// Stops at the first missing name and leaves r partly filled, so r is usable only when the answer
// is true.
bool resolve_required(RuntimeModule module, NdiRuntime& r) {
  return resolve_entry_point(module, "NDIlib_initialize", r.initialize) &&
         resolve_entry_point(module, "NDIlib_find_create_v2", r.find_create) &&
         resolve_entry_point(module, "NDIlib_find_get_current_sources", r.find_get_current_sources) &&
         resolve_entry_point(module, "NDIlib_find_wait_for_sources", r.find_wait_for_sources) &&
         resolve_entry_point(module, "NDIlib_recv_create_v3", r.recv_create) &&
         resolve_entry_point(module, "NDIlib_recv_destroy", r.recv_destroy) &&
         resolve_entry_point(module, "NDIlib_recv_capture_v2", r.recv_capture) &&
         resolve_entry_point(module, "NDIlib_recv_free_video_v2", r.recv_free_video) &&
         resolve_entry_point(module, "NDIlib_recv_free_audio_v2", r.recv_free_audio);
}

std::optional<PtzEntries> resolve_ptz(RuntimeModule module) {
  PtzEntries p;
  bool all = resolve_entry_point(module, "NDIlib_recv_ptz_is_supported", p.is_supported);
  all = resolve_entry_point(module, "NDIlib_recv_ptz_pan_tilt_speed", p.pan_tilt_speed) && all;
  all = resolve_entry_point(module, "NDIlib_recv_ptz_zoom_speed", p.zoom_speed) && all;
  all = resolve_entry_point(module, "NDIlib_recv_ptz_focus_speed", p.focus_speed) && all;
  all = resolve_entry_point(module, "NDIlib_recv_ptz_auto_focus", p.auto_focus) && all;
  all = resolve_entry_point(module, "NDIlib_recv_ptz_store_preset", p.store_preset) && all;
  all = resolve_entry_point(module, "NDIlib_recv_ptz_recall_preset", p.recall_preset) && all;
  if (!all) return std::nullopt;
  return p;
}

std::u16string to_utf16(const char* text) {
  std::u16string out;
  std::int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  // The first pass has no buffer and only measures, so an overflow status is the expected outcome;
  // empty text gives length 0 without one. The status must be reset before the second pass,
  // because ICU functions do nothing when handed a failure.
  u_strFromUTF8WithSub(nullptr, 0, &length, text, -1, 0xFFFD, nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return out;
  out.resize(static_cast<std::size_t>(length));
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), length, &length, text, -1, 0xFFFD, nullptr, &status);
  return out;
}

std::string to_utf8(const std::u16string& text) {
  std::string out;
  std::int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &length, text.data(), static_cast<std::int32_t>(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return out;
  out.resize(static_cast<std::size_t>(length));
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), length, &length, text.data(), static_cast<std::int32_t>(text.size()), &status);
  return out;
}

std::string lower_case(const std::string& text) {
  const std::u16string wide = to_utf16(text.c_str());
  std::u16string lower(wide.size(), u'\0');
  std::int32_t length = 0;
  // Lower-casing can lengthen text: U+0130 is one UTF-16 unit and becomes two. The first attempt
  // then overflows but reports the length needed, and the second fits. Any other failure makes the
  // unchanged text the sort key.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    // The root locale: full case mapping without language-specific rules.
    length = u_strToLower(lower.data(), static_cast<std::int32_t>(lower.size()), wide.data(),
                          static_cast<std::int32_t>(wide.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      lower.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) return text;
    break;
  }
  lower.resize(static_cast<std::size_t>(length));
  return to_utf8(lower);
}

}  // namespace

void set_library_paths(std::vector<std::string> paths) {
  std::lock_guard lock(paths_mutex);
  library_paths = std::move(paths);
}

std::optional<NdiRuntime> load_runtime(const std::vector<std::string>& paths) {
  std::vector<RuntimeModule> modules;
  // All candidates are opened before the first is checked, so even modules after the chosen one
  // stay loaded. The order of the paths decides which qualifying module wins.
  for (const std::string& path : paths) {
    if (RuntimeModule module = open_runtime_module(path)) modules.push_back(module);
  }
  for (RuntimeModule module : modules) {
    NdiRuntime runtime;
    if (!resolve_required(module, runtime)) continue;
    // Not a condition for the module: without camera control it still qualifies, and with_camera
    // then answers false.
    runtime.ptz = resolve_ptz(module);
    if (runtime.initialize()) return runtime;
  }
  return std::nullopt;
}

const std::optional<NdiRuntime>& ndi_runtime() {
  static std::once_flag once;
  static std::optional<NdiRuntime> runtime;
  std::call_once(once, [] {
    std::lock_guard lock(paths_mutex);
    runtime = load_runtime(library_paths);
  });
  return runtime;
}

// The repair happens on the way to UTF-16: a stray byte FF becomes U+FFFD and comes back as EF BF
// BD.
std::string to_valid_utf8(const char* text) { return to_utf8(to_utf16(text)); }

void sort_by_lower_name(std::vector<NdiSource>& sources) {
  if (sources.size() < 2) return;
  std::vector<std::pair<std::string, NdiSource>> keyed;
  keyed.reserve(sources.size());
  // Each key is computed once, not at every comparison. std::move here is only a cast; the source
  // is moved inside emplace_back, after lower_case has read its name.
  for (NdiSource& source : sources) keyed.emplace_back(lower_case(source.name), std::move(source));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < keyed.size(); ++i) sources[i] = std::move(keyed[i].second);
}

Result<std::vector<NdiSource>> list_sources() {
  const std::optional<NdiRuntime>& runtime = ndi_runtime();
  if (!runtime) return fail(kMissing);
  // Held until the return, because the records belong to the finder and are valid only until it is
  // next queried. Other listings wait meanwhile, including through the first one's 2.5 s.
  std::lock_guard finder_lock(finder_mutex);
  if (finder == nullptr) {
    const ndi_api::FindSettings settings{true, nullptr, nullptr};
    ndi_api::Instance made = runtime->find_create(&settings);
    if (made == nullptr) return fail(kCouldNotLook);
    finder = made;
    // The first listing gives announcements their time; the wait's own answer does not shorten it.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(2500);
    for (;;) {
      // The wait can return early when the sources change, so the rest is worked out anew: after a
      // change at 400 ms, the next wait is for 2,100 ms.
      const Clock::duration remaining = deadline - Clock::now();
      if (remaining <= Clock::duration::zero()) break;
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count();
      runtime->find_wait_for_sources(finder, static_cast<std::uint32_t>(ms));
    }
  }
  std::uint32_t count = 0;
  const ndi_api::SourceRecord* records = runtime->find_get_current_sources(finder, &count);
  std::vector<NdiSource> sources;
  std::map<std::string, std::string> urls;
  for (std::uint32_t i = 0; records != nullptr && i < count; ++i) {
    if (records[i].name == nullptr) continue;
    NdiSource source{to_valid_utf8(records[i].name), std::nullopt};
    if (records[i].url_address != nullptr) {
      source.url = to_valid_utf8(records[i].url_address);
      urls[source.name] = *source.url;
    }
    sources.push_back(std::move(source));
  }
  {
    std::lock_guard urls_lock(urls_mutex);
    // Merged, not replaced: a source absent from this listing, or listed without a URL, keeps the
    // one recorded earlier. If a name occurs twice, its last URL wins.
    for (auto& [name, url] : urls) source_urls[name] = std::move(url);
  }
  sort_by_lower_name(sources);
  return sources;
}

std::optional<std::string> source_url(const std::string& name) {
  std::lock_guard lock(urls_mutex);
  auto found = source_urls.find(name);
  // With no URL, receive_loop passes a null address and the runtime has only the name to go by.
  if (found == source_urls.end() || found->second.find('\0') != std::string::npos) return std::nullopt;
  return found->second;
}

}  // namespace lumenark::ndi_receive

/*
 * Starts, stops and reports the recording, reveals a finished file and recovers one that an
 * earlier run left cut off. start_recording fills the slot and hands the same session to the
 * recorder thread; take_handle copies the shared_ptr, so a session outlives its replacement in the
 * slot while someone still uses it. An ended session stays in the slot, which keeps its last
 * status readable and closes the recovery commands for the rest of the run. Between runs the
 * marker file is the link: start_recording writes it and read_unfinished_recording acts on it.
 */
#include "record/record_session.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <utility>

#include "base/utf8.h"
#include "record/record_files.h"
#include "record/record_service.h"
#include "record/record_thread.h"
#include "shell/plugins/log/log.h"
#include "shell/plugins/opener/opener_plugin.h"

namespace lumenark::record {
namespace {

namespace fs = std::filesystem;

std::mutex slot_mutex;
std::shared_ptr<RecordSession> slot;  // guarded by slot_mutex

std::mutex repair_mutex;
RepairFunction repair_override;  // guarded by repair_mutex

Result<std::uint64_t> repair(const std::string& path) {
  RepairFunction current;
  {
    std::lock_guard lock(repair_mutex);
    current = repair_override;
  }
  return current ? current(path) : repair_unfinished_recording(path);
}

std::mutex reveal_mutex;
RevealFunction reveal_override;  // guarded by reveal_mutex

// The one answer of a reveal: the opener's outcome, or a failure when the opener drops its callback
// without giving one.
class RevealOutcome {
 public:
  explicit RevealOutcome(std::function<void(Status)> done) : done_(std::move(done)) {}
  RevealOutcome(const RevealOutcome&) = delete;
  RevealOutcome& operator=(const RevealOutcome&) = delete;
  // Runs once the opener's callback and reveal_recording's own reference are both gone. After an
  // earlier answer done_ is empty and this does nothing.
  ~RevealOutcome() { answer(fail(kNoRevealOutcome)); }

  // The exchange under the lock gives `done` to one caller; a later or racing one finds it empty.
  // It is called with the lock released, so it may take its time or lead to another answer without
  // a deadlock.
  void answer(Status status) {
    std::function<void(Status)> done;
    {
      std::lock_guard lock(mutex_);
      done = std::exchange(done_, {});
    }
    if (done) done(std::move(status));
  }

 private:
  std::mutex mutex_;
  std::function<void(Status)> done_;  // guarded by mutex_; empty once answered
};

std::shared_ptr<RecordSession> take_handle() {
  std::lock_guard lock(slot_mutex);
  return slot;
}

template <typename T>
shell::Json or_null(const std::optional<T>& value) {
  return value ? shell::Json(*value) : shell::Json(nullptr);
}

// A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

bool RecordSession::stop_requested() {
  std::lock_guard lock(control_mutex);
  return stop;
}

void RecordSession::request_stop() {
  std::lock_guard lock(control_mutex);
  stop = true;
}

RecordState RecordSession::snapshot() {
  std::lock_guard lock(state_mutex);
  return state;
}

// One lock covers both changes, so a poll cannot see the recording ended by a failure without its
// error.
void record_set_error(RecordSession& session, const std::string& text) {
  std::lock_guard lock(session.state_mutex);
  session.state.error = text;
  session.state.running = false;
}

shell::Json status_object(const RecordState& s) {
  shell::Json out = shell::Json::object();
  out["running"] = s.running;
  out["path"] = or_null(s.path);
  out["startedAt"] = s.started_at_ms;
  out["bytes"] = s.bytes;
  out["width"] = s.width;
  out["height"] = s.height;
  out["error"] = or_null(s.error);
  out["warning"] = or_null(s.warning);
  out["freeBytes"] = or_null(s.free_bytes);
  out["minutesLeft"] = or_null(s.minutes_left);
  out["pictureError"] = or_null(s.picture_error);
  return shell::sorted_object(out);
}

shell::Json recording_status() {
  std::lock_guard lock(slot_mutex);
  if (!slot) return shell::Json{{"running", false}};
  RecordState state;
  {
    std::lock_guard state_lock(slot->state_mutex);
    state = slot->state;
  }
  return status_object(state);
}

shell::Json record_start_error(const std::string& text) {
  return shell::sorted_object(shell::Json{{"running", false}, {"error", text}});
}

std::uint32_t clamp_bitrate_kbps(std::uint32_t kbps) { return std::clamp<std::uint32_t>(kbps, 500, 20000); }

// Refusals come before the marker and the slot are touched, so a refused start leaves the last
// session's status in place. slot_mutex is released after the check for a running recording; that
// no second start slips in before the slot is filled rests on the commands running one at a time.
shell::Json start_recording(shell::App& app, const std::string& label, const std::string& folder_arg,
                            const std::string& name, std::uint32_t bitrate_kbps) {
  {
    std::lock_guard lock(slot_mutex);
    if (slot) {
      bool running = false;
      {
        std::lock_guard state_lock(slot->state_mutex);
        running = slot->state.running;
      }
      if (running) {
        RecordState state = slot->snapshot();
        return status_object(state);
      }
    }
  }
  // Paths end at a NUL for the system: text holding one would name another file than it says.
  if (folder_arg.find('\0') != std::string::npos) return record_start_error(kNulInFolder);
  if (name.find('\0') != std::string::npos) return record_start_error(kNulInName);
  const std::string folder = utf8::trim_white_space(folder_arg);
  if (!is_absolute_folder(folder)) return record_start_error(kChooseFolder);
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Covers a path that exists but is no folder when create_directories reported no error. An error
  // from is_directory itself is kept as it is.
  if (!ec && !fs::is_directory(folder, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return record_start_error("Could not use the folder " + folder + ": " + ec.message());

  // Asked after the folder is made, as a folder that does not exist has no answer. An unknown
  // amount does not stop the recording, and exactly kMinimumFreeBytes is enough.
  const std::optional<std::uint64_t> free = free_space_bytes(folder);
  if (free && *free < kMinimumFreeBytes) {
    shell::Json refusal{{"running", false}, {"warning", kNoSpace}, {"freeBytes", or_null(free_space_bytes(folder))}};
    return shell::sorted_object(refusal);
  }

  const std::string path = choose_recording_path(folder, recording_stem(name));
  auto session = std::make_shared<RecordSession>();
  session->marker = marker_path(app.paths());
  // The marker names the file by its folder's real path: a repair after a crash reaches it through
  // no link, and so refuses every path that goes through one.
  const fs::path real_folder = fs::canonical(folder, ec);
  // With `linked` pointing at `Shows`, the marker says Shows/Sunday.mp4 while the session's path
  // keeps linked/Sunday.mp4. If the folder cannot be resolved, the chosen path is used.
  session->marker_names = ec ? path : (real_folder / fs::path(path).filename()).string();
  // Written before the thread starts, so a crash soon after can still find a marker. Without a
  // marker path the recording goes on unmarked.
  if (session->marker) write_marker(*session->marker, session->marker_names);
  // No lock yet: no other thread knows this session before it enters the slot.
  session->state.path = path;
  session->state.started_at_ms = now_ms();
  {
    std::lock_guard lock(slot_mutex);
    slot = session;
  }
  start_record_thread(app, label, path, clamp_bitrate_kbps(bitrate_kbps), session);
  return recording_status();
}

shell::Json stop_recording() {
  if (std::shared_ptr<RecordSession> session = take_handle()) session->request_stop();
  return recording_status();
}

// An ended session still in the slot also gives true; recording_running tells the two apart.
bool request_recording_stop() {
  std::shared_ptr<RecordSession> session = take_handle();
  if (!session) return false;
  session->request_stop();
  return true;
}

bool recording_running() {
  std::shared_ptr<RecordSession> session = take_handle();
  if (!session) return false;
  std::lock_guard lock(session->state_mutex);
  return session->state.running;
}

void reveal_recording(const std::string& path, std::function<void(Status)> done) {
  struct stat st {};
  const bool mp4 = fs::path(path).extension() == ".mp4";
  // The NUL test comes before stat, which would stop reading there: "/etc/hostname", a NUL and
  // ".mp4" has the right ending yet would stat /etc/hostname. The ending is case-sensitive, and
  // stat follows links, so a link to a regular file passes.
  if (path.find('\0') != std::string::npos || !mp4 || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return done(fail(kNotThereAnyMore));
  }
  std::error_code ec;
  const std::string absolute = fs::absolute(path, ec).string();
  RevealFunction reveal;
  {
    std::lock_guard lock(reveal_mutex);
    reveal = reveal_override;
  }
  if (!reveal) {
    reveal = [](const std::string& target, std::function<void(Status)> answer) {
      shell::plugins::reveal_item_in_dir(target, std::move(answer));
    };
  }
  auto outcome = std::make_shared<RevealOutcome>(std::move(done));
  // If `reveal` throws, the local reference still answers with the exception's text; if it drops
  // the callback, the failure is given when `outcome` goes away on return.
  try {
    reveal(ec ? path : absolute, [outcome](Status status) { outcome->answer(std::move(status)); });
  } catch (const std::exception& e) {
    outcome->answer(fail(e.what()));
  }
}

shell::Json default_recording_folder_value(shell::App& app) {
  const std::optional<std::string> folder = default_recording_folder(app.paths());
  return folder ? shell::Json(*folder) : shell::Json(nullptr);
}

// The marker is deleted when it names no regular file reachable without links, or no MP4
// recording, but kept when the repair fails, so a later call tries again. After a success it stays
// too, until it is dismissed or a new recording takes it over.
shell::Json read_unfinished_recording(shell::App& app) {
  if (take_handle()) return nullptr;
  const std::optional<std::string> marker = marker_path(app.paths());
  if (!marker) return nullptr;
  const std::optional<std::string> named = read_marker(*marker);
  if (!named) return nullptr;
  std::error_code ignored;
  // Only a file that lies in its own folder, reached through no link, is taken for our recording:
  // a link anywhere on the way could point the repair at any file.
  const int fd = open_without_links(*named, O_PATH);
  // Saved at once, as fstat and close may change errno.
  const int open_error = errno;
  struct stat st {};
  const bool regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (fd >= 0) ::close(fd);
  if (!regular) {
    // A recording that is simply gone loses its marker without a warning.
    if (fd >= 0 || open_error == ELOOP || open_error == EINVAL) {
      log::warn("record",
                "The unfinished recording " + *named + " is not a plain file in its folder; it was left as it is");
    }
    fs::remove(*marker, ignored);
    return nullptr;
  }
  // Only one of our own recordings is cut back: the marker's content is not trusted to name one.
  if (!is_mp4_recording(*named)) {
    log::warn("record", "The unfinished recording " + *named + " is not an MP4 recording; it was left as it is");
    fs::remove(*marker, ignored);
    return nullptr;
  }
  Result<std::uint64_t> repaired = repair(*named);
  if (!repaired.ok()) {
    log::warn("record", "Could not repair the unfinished recording " + *named + ": " + repaired.message());
    return nullptr;
  }
  return *named;
}

void dismiss_unfinished_recording(shell::App& app) {
  // With a session in the slot the marker may name this run's own recording.
  if (take_handle()) return;
  const std::optional<std::string> marker = marker_path(app.paths());
  if (!marker) return;
  std::error_code ignored;
  fs::remove(*marker, ignored);
}

std::shared_ptr<RecordSession> current_session() { return take_handle(); }

void set_repair_function_for_test(RepairFunction function) {
  std::lock_guard lock(repair_mutex);
  repair_override = std::move(function);
}

void set_reveal_function_for_test(RevealFunction function) {
  std::lock_guard lock(reveal_mutex);
  reveal_override = std::move(function);
}

void reset_recording_slot_for_test() {
  std::lock_guard lock(slot_mutex);
  slot.reset();
}

}  // namespace lumenark::record

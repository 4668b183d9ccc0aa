// The recorder's shared state: one process-wide slot holding the latest RecordSession, the status
// object the front end polls, and the bodies of the seven recorder commands.
//
// Threads: the commands run on the main thread, one at a time. Each record_start starts one detached
// recorder thread (record_thread.h) that fills its session and ends by itself once `stop` is set or
// the recording fails. Lock order: slot, then a session's state mutex; the control mutex (`stop`)
// is never held with another lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "shell/shell.h"

namespace lumenark::record {

inline constexpr char kChooseFolder[] = "Choose a folder to save the recording in";
inline constexpr char kNotThereAnyMore[] = "That recording is not there any more";
inline constexpr char kNulInFolder[] = "The folder cannot contain a NUL character";
inline constexpr char kNulInName[] = "The name cannot contain a NUL character";
inline constexpr char kNoRevealOutcome[] = "The file manager gave no answer";
inline constexpr char kLowSpace[] = "low-space";
inline constexpr char kStoppedForSpace[] = "stopped-for-space";
inline constexpr char kNoSpace[] = "no-space";

struct RecordState {
  bool running = true;
  std::optional<std::string> path;
  std::uint64_t started_at_ms = 0;  // wall clock, ms since 1970
  std::uint64_t bytes = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::string> error;
  std::optional<std::string> warning;  // kLowSpace or kStoppedForSpace
  std::optional<std::uint64_t> free_bytes;
  std::optional<std::uint64_t> minutes_left;
  std::optional<std::string> picture_error;
};

struct RecordSession {
  RecordSession(const RecordSession&) = delete;
  RecordSession& operator=(const RecordSession&) = delete;
  RecordSession() = default;

  std::optional<std::string> marker;  // set at creation, then read-only
  // What the marker says: the recording's path with its folder's links resolved. Set at creation.
  std::string marker_names;

  std::mutex state_mutex;
  RecordState state;  // guarded by state_mutex

  std::mutex control_mutex;
  bool stop = false;  // guarded by control_mutex; only ever goes from false to true

  bool stop_requested();
  void request_stop();
  RecordState snapshot();
};

// Sets `error` and clears `running` under the state mutex.
void record_set_error(RecordSession& session, const std::string& text);

// The status object: {"running": false} with an empty slot, else the eleven keys of the session, in
// ascending byte order.
shell::Json recording_status();
shell::Json status_object(const RecordState& state);
shell::Json record_start_error(const std::string& text);

// record_start: refuses (running false with `error` or `warning`), answers the running recording's
// status, or makes a new session, starts its thread and answers its status.
shell::Json start_recording(shell::App& app, const std::string& label, const std::string& folder,
                            const std::string& name, std::uint32_t bitrate_kbps);
// record_stop: sets `stop` without waiting; answers the status.
shell::Json stop_recording();
// record_reveal: shows an existing ".mp4" file in the file manager without waiting for it. `done` gets
// the outcome once, on the caller's thread for a refusal and on another one for the opener's answer;
// an opener that lets go of its callback without an outcome counts as a failure.
void reveal_recording(const std::string& path, std::function<void(Status)> done);
// record_default_folder: a folder path or null.
shell::Json default_recording_folder_value(shell::App& app);
// record_unfinished: the repaired recording's path, or null.
shell::Json read_unfinished_recording(shell::App& app);
// record_dismiss_unfinished.
void dismiss_unfinished_recording(shell::App& app);

// The session in the slot (tests), or nullptr.
std::shared_ptr<RecordSession> current_session();
// Empties the slot (tests only: the program itself never does).
void reset_recording_slot_for_test();

// Replaces the repair that record_unfinished runs (tests: a repair that fails); an empty function
// restores repair_unfinished_recording.
using RepairFunction = std::function<Result<std::uint64_t>(const std::string& path)>;
void set_repair_function_for_test(RepairFunction repair);

// Replaces the opener that record_reveal hands the file to (tests); an empty function restores the
// shell's reveal_item_in_dir.
using RevealFunction = std::function<void(const std::string& path, std::function<void(Status)> done)>;
void set_reveal_function_for_test(RevealFunction reveal);

// Bit rate clamp of record_start: 500..20000 kb/s.
std::uint32_t clamp_bitrate_kbps(std::uint32_t kbps);

}  // namespace lumenark::record

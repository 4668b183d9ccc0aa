/*
 * Turns the program feed's pictures and the bus sound into one MP4 file, on a thread that alone
 * owns the encoders and the writer. Each tick sends a changed picture through the H.264 encoder
 * into its pending list, from there into the writer, and then pulls sound up to the tick's time.
 * The writer can be made only once the encoder has given its stream configuration, so until then
 * samples wait in the encoder and sound in the consumer. What others see goes through
 * RecordSession under its state_mutex. At the end the order is fixed: ticker, encoder drain,
 * sound, finish, state, marker, feed.
 */
#include "record/record_thread.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "program/picture_ticker.h"
#include "program/program_feed.h"
#include "record/record_files.h"

namespace lumenark::record {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kLowSpaceBytes = 2147483648ULL;
constexpr auto kTick = program::PictureTicker::kTick;

std::mutex launcher_mutex;
ThreadLauncher launcher;  // guarded by launcher_mutex; empty: std::thread

// These values must agree with the AAC encoder made in record_thread_main (128000 bit/s) and with
// the 48000 in record_audio_pump's frame times.
mp4::Mp4AudioConfig recorder_audio_config() {
  mp4::Mp4AudioConfig config;
  config.asc.assign(std::begin(encoder::kAacAudioSpecificConfig), std::end(encoder::kAacAudioSpecificConfig));
  config.sample_rate = 48000;
  config.bit_rate = 128000;
  config.channels = 2;
  return config;
}

std::uint64_t elapsed_ms(Clock::time_point start) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// With marker_names empty the marker is expected to name `path` itself. The comparison matters
// because a newer recording may have written its own marker by the time this one ends.
void delete_marker(const RecordSession& session, const std::string& path) {
  if (!session.marker) return;
  delete_marker_if_names(*session.marker, session.marker_names.empty() ? path : session.marker_names);
}

// Waits for a first picture. Answers true when one exists; false when stopped or timed out (the
// session is then already ended).
bool wait_for_picture(RecordSession& session) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  // Keeps the latest text the feed gave, so a timeout can report the feed's own reason even if the
  // feed has gone quiet since; kNothingToRecord is used when it never gave one.
  std::optional<std::string> remembered;
  while (true) {
    if (Clock::now() >= deadline) {
      record_set_error(session, remembered.value_or(kNothingToRecord));
      return false;
    }
    // A stop during the wait is not an error: running is cleared and no error text is set.
    if (session.stop_requested()) {
      std::lock_guard lock(session.state_mutex);
      session.state.running = false;
      return false;
    }
    if (auto size = program::program_frame_size(); size && size->width != 0 && size->height != 0) return true;
    if (std::string text = program::program_picture_error(); !text.empty()) remembered = text;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// An empty `last` makes the first tick check at once. The window fields hold the time and byte
// count from which the real writing rate is measured.
struct SpaceCheck {
  std::optional<Clock::time_point> last;
  Clock::time_point window_start;
  std::uint64_t window_bytes = 0;
};

// Answers true when the recording must stop for lack of space.
bool check_free_space(RecordSession& session, SpaceCheck& check, const std::string& folder, std::uint64_t bytes,
                      std::uint32_t bitrate_kbps) {
  const auto now = Clock::now();
  check.last = now;
  const std::optional<std::uint64_t> free = free_space_bytes(folder);
  // Bytes per second from the picture rate plus 128 kb/s of sound: 1000 kb/s gives (1000000 +
  // 128000) / 8 = 141000.
  const double configured = (static_cast<double>(bitrate_kbps) * 1000.0 + 128000.0) / 8.0;
  double estimate = configured;
  const double window_seconds = std::chrono::duration<double>(now - check.window_start).count();
  // The measured rate replaces the configured one only after 20 s and some growth. It is held to
  // at least a quarter of the configured rate, so a nearly still picture does not inflate the
  // minutes left: at 6000 kb/s the floor is 766000 / 4 = 191500 bytes per second.
  if (window_seconds > 20.0 && bytes > check.window_bytes) {
    const double measured = static_cast<double>(bytes - check.window_bytes) / window_seconds;
    estimate = std::max(measured, configured / 4.0);
  }
  // Starting the window afresh lets the estimate follow recent pictures. This call still uses the
  // old window; the next ones use the configured rate until the new window passes 20 s.
  if (window_seconds > 60.0) {
    check.window_start = now;
    check.window_bytes = bytes;
  }
  std::lock_guard lock(session.state_mutex);
  session.state.free_bytes = free;
  // Unknown free space never stops a recording; it only clears the minutes and the warning.
  if (!free) {
    session.state.minutes_left.reset();
    session.state.warning.reset();
    return false;
  }
  session.state.minutes_left = minutes_left(*free, estimate);
  // Tested before the low-space limit, because a value under the minimum is under both. Exactly
  // the minimum still records, with the low-space warning.
  if (*free < kMinimumFreeBytes) {
    session.state.warning = kStoppedForSpace;
    return true;
  }
  if (*free < kLowSpaceBytes) {
    session.state.warning = kLowSpace;
  } else {
    session.state.warning.reset();
  }
  return false;
}

enum class LoopEnd { kStopped = 1, kFailed, kNoSpace };

}  // namespace

std::pair<std::uint32_t, std::uint32_t> recording_size(std::uint32_t bitrate_kbps) {
  return bitrate_kbps < 3001 ? std::pair{1280u, 720u} : std::pair{1920u, 1080u};
}

std::uint64_t minutes_left(std::uint64_t free_bytes, double bytes_per_second) {
  // Clamped first, since the unsigned subtraction would wrap to a huge number below the minimum.
  const std::uint64_t above = free_bytes > kMinimumFreeBytes ? free_bytes - kMinimumFreeBytes : 0;
  const double minutes = static_cast<double>(above) / bytes_per_second / 60.0;
  // Written as a negation so that NaN, from 0 bytes at a rate of 0, also gives 0. The next line
  // catches infinity and values from 2^64 up, whose conversion to an integer would be undefined.
  if (!(minutes > 0.0)) return 0;
  if (minutes >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(minutes);
}

Status write_recording_sample(RecordPipeline& p) {
  if (!p.writer) {
    auto config = encoder::h264_stream_config(*p.video);
    // No stream configuration yet is not a failure: the pending samples stay in the encoder and a
    // later call writes them.
    if (!config) return ok_status();
    if (!p.output) return fail(kFileGone);
    auto made = mp4::mp4_writer_create(std::move(p.output), p.width, p.height, config->first, config->second,
                                       recorder_audio_config());
    if (!made.ok()) return made.error();
    p.writer = std::move(*made);
  }
  // Taking the whole list and clearing it keeps a sample from being written twice. If a push
  // fails, the samples after it are dropped with the local list.
  std::vector<encoder::EncodedVideoSample> pending = std::move(p.video->pending);
  p.video->pending.clear();
  for (encoder::EncodedVideoSample& sample : pending)
    LUMENARK_RETURN_IF_ERROR(mp4::mp4_push_sample(*p.writer, std::move(sample.data), sample.key, sample.time_ms));
  return ok_status();
}

void record_audio_pump(RecordPipeline& p, std::uint64_t time_ms) {
  // aac_frames stays put without a writer, so the first call with one makes up every frame from
  // time 0.
  if (!p.writer) return;
  // Frame n starts at n * 1024000 / 48000 ms, that is 0, 21, 42, 64 and so on. Working from the
  // count instead of adding 21 each time avoids drift. A call with 33 writes frames 0 and 1.
  while (p.aac_frames * 1024000 / 48000 <= time_ms) {
    std::vector<std::uint8_t> frame = p.pump.next_frame(p.consumer, p.sound.get());
    mp4::mp4_push_audio_frame(*p.writer, std::move(frame));
    ++p.aac_frames;
  }
}

void record_thread_main(shell::App& app, const std::string& label, const std::string& path,
                        std::uint32_t bitrate_kbps, const std::shared_ptr<RecordSession>& session_handle) {
  RecordSession& session = *session_handle;
  // Taken before the wait, since the pictures come from this feed. Each way out below must release
  // it once.
  program::acquire_program_feed(app, label);
  auto end_without_file = [&] {
    delete_marker(session, path);
    program::release_program_feed();
  };
  if (!wait_for_picture(session)) return end_without_file();

  RecordPipeline p;
  std::tie(p.width, p.height) = recording_size(bitrate_kbps);
  const std::string folder = fs::path(path).parent_path().string();
  // Created only after a picture exists, so a start with nothing to show leaves no file behind.
  auto file = mp4::BufferedFile::create_new(path, 1 << 20);
  if (!file.ok()) {
    record_set_error(session, "Could not create the file in " + folder + ": " + file.message());
    return end_without_file();
  }
  p.consumer = audio::audio_consumer_new();
  auto video = encoder::h264_encoder_create(p.width, p.height, 30, bitrate_kbps, 2);
  if (!video.ok()) {
    file->reset();
    record_set_error(session, video.message());
    std::error_code ignored;
    fs::remove(path, ignored);
    return end_without_file();
  }
  p.video = std::move(*video);
  // A missing AAC encoder does not end the recording; p.sound then stays null.
  if (auto sound = encoder::aac_encoder_create(128000); sound.ok()) p.sound = std::move(*sound);
  p.output = std::move(*file);
  {
    std::lock_guard lock(session.state_mutex);
    session.state.width = p.width;
    session.state.height = p.height;
  }

  // Pictures are taken on the ticker's clock and encoded here as they come: an encode that runs
  // long delays the pictures taken meanwhile but keeps them, each with the time it was taken.
  std::optional<program::PictureTicker> ticker(std::in_place);
  const Clock::time_point start = ticker->start();
  std::uint64_t last_seq = 0;
  SpaceCheck space;
  space.window_start = start;
  LoopEnd end = LoopEnd::kStopped;
  std::optional<std::string> loop_error;

  while (true) {
    if (session.stop_requested()) break;
    // The limit of four ticks lets a stop request be noticed when no tick comes. A wait that runs
    // out skips the rest of the round, and the next tick's time brings the sound up.
    std::optional<program::PictureTicker::Tick> tick = ticker->next(Clock::now() + 4 * kTick);
    if (!tick) continue;
    const std::uint64_t t = tick->time_ms;
    const program::SharedProgramFrame& frame = tick->frame;
    bool has_picture = false;
    if (frame.pixels) {
      has_picture = true;
      if (frame.seq != last_seq) {
        // The 250 ms added here are added to the sound's end time too, so the sound reaches at
        // least as far as the last picture.
        Status encoded = encoder::h264_encode_rgba(*p.video, frame.pixels->data(), frame.pixels->size(), frame.width,
                                                   frame.height, static_cast<std::int64_t>(t) + 250);
        if (encoded.ok()) encoded = write_recording_sample(p);
        last_seq = frame.seq;
        if (!encoded.ok()) loop_error = encoded.message();
      }
    }
    if (loop_error) {
      end = LoopEnd::kFailed;
      break;
    }
    // Runs on ticks with an unchanged picture as well, to pass on whatever the encoder has
    // finished since.
    if (Status written = write_recording_sample(p); !written.ok()) {
      loop_error = written.message();
      end = LoopEnd::kFailed;
      break;
    }
    record_audio_pump(p, t);
    const std::uint64_t bytes = p.writer ? p.writer->bytes_written : 0;
    std::optional<std::string> picture_error;
    // Losing the picture is reported but does not end the recording; the next tick with a picture
    // clears the text.
    if (!has_picture) {
      std::string text = program::program_picture_error();
      picture_error = text.empty() ? std::string(kNoPicture) : text;
    }
    if (!space.last || Clock::now() - *space.last >= std::chrono::seconds(5)) {
      if (check_free_space(session, space, folder, bytes, bitrate_kbps)) {
        end = LoopEnd::kNoSpace;
        break;
      }
    }
    {
      std::lock_guard lock(session.state_mutex);
      session.state.bytes = bytes;
      session.state.picture_error = picture_error;
    }
  }

  ticker.reset();

  // The end: drain the pictures, bring the sound up to the same time, finish the file.
  const std::uint64_t t_end = elapsed_ms(start);
  encoder::encoder_drain(*p.video);
  std::optional<std::string> finish_error;
  std::optional<std::uint64_t> size;  // empty: the size could not be read
  bool size_known = true;
  if (Status drained = write_recording_sample(p); !drained.ok()) {
    finish_error = drained.message();
  } else {
    record_audio_pump(p, t_end + 250);
    // Without a writer nothing was ever written to the file, so the size of 0 has it removed
    // below.
    if (!p.writer) {
      size = 0;
    } else {
      auto finished = mp4::mp4_finish(std::move(p.writer));
      if (!finished.ok()) {
        finish_error = finished.message();
      } else {
        std::unique_ptr<mp4::BufferedFile> out = std::move(*finished);
        // Buffered bytes must reach the file before the sync can cover them.
        Status synced = out->flush();
        if (synced.ok()) synced = out->sync();
        if (!synced.ok()) {
          finish_error = synced.message();
        } else if (auto measured = out->size(); measured.ok()) {
          size = *measured;
        } else {
          size_known = false;
        }
      }
    }
  }
  // Lets go of the encoders and the file before running turns false, so whoever sees the end finds
  // a finished file.
  p = RecordPipeline{};

  {
    std::lock_guard lock(session.state_mutex);
    RecordState& s = session.state;
    s.running = false;
    s.picture_error.reset();
    if (!loop_error && !finish_error) {
      if (size_known && size && *size > 0) {
        s.bytes = std::max(s.bytes, *size);
      } else if (size_known && size && *size == 0) {
        // The path is cleared with the file, so the status does not name something that no longer
        // exists.
        std::error_code ignored;
        fs::remove(path, ignored);
        s.path.reset();
        s.bytes = 0;
      }
      // An unreadable size keeps the file and the bytes last written.
    } else {
      // The loop's error comes first: a failure while finishing may only follow from it.
      s.error = "The recording stopped: " + loop_error.value_or(finish_error.value_or("")) + ". What was recorded is kept";
    }
    if (end == LoopEnd::kNoSpace) s.warning = kStoppedForSpace;
  }
  delete_marker(session, path);
  program::release_program_feed();
}

void start_record_thread(shell::App& app, const std::string& label, const std::string& path,
                         std::uint32_t bitrate_kbps, std::shared_ptr<RecordSession> session) {
  ThreadLauncher launch;
  {
    // Copied under the lock and called after it, so a launcher that runs the body at once does not
    // hold the mutex for a whole recording.
    std::lock_guard lock(launcher_mutex);
    launch = launcher;
  }
  if (!launch) launch = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
  try {
    // The thread is detached, so the strings and the session are owned by the closure. `app` is
    // only a reference and must outlive the thread.
    launch([&app, label, path, bitrate_kbps, session = std::move(session)] {
      record_thread_main(app, label, path, bitrate_kbps, session);
    });
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "unable to start the recorder thread: %s\n", error.what());
    std::abort();
  }
}

void set_thread_launcher_for_test(ThreadLauncher next) {
  std::lock_guard lock(launcher_mutex);
  launcher = std::move(next);
}

}  // namespace lumenark::record

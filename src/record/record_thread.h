// The recorder thread: one per successful record_start, detached. It waits up to 10 s for a first
// program picture, then every 33 ms encodes the newest picture when its sequence number changed
// (waiting for the capture's next one, at most until the following tick, when it has not),
// hands the bus sound to the writer as AAC frames (silent frames fill gaps), checks the free space
// every 5 s, and keeps its RecordSession current; on stop, failure or lack of space it drains the
// H.264 encoder, finishes the file and releases the program feed. It takes the newest picture's
// shared bytes from the feed and encodes them with no lock held; the session's mutexes are taken
// only for short updates.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_bus.h"
#include "encoder/aac_encoder.h"
#include "encoder/h264_encoder.h"
#include "encoder/sound_pump.h"
#include "mp4/mp4_writer.h"
#include "record/record_session.h"
#include "shell/shell.h"

namespace lumenark::record {

inline constexpr char kNothingToRecord[] = "Nothing to record: the Broadcast output is not producing a picture";
inline constexpr char kNoPicture[] = "The Broadcast output is not producing a picture";
inline constexpr char kFileGone[] = "the file is gone";

// Sound queue thresholds in stereo frames: the sound pump's.
using encoder::kSoundPrimeFrames;
using encoder::kSoundTrimAboveFrames;

// Starts the detached thread. A thread that cannot be started ends the program with a message, as
// the program feed's does: a session marked running without its thread would never end.
void start_record_thread(shell::App& app, const std::string& label, const std::string& path,
                         std::uint32_t bitrate_kbps, std::shared_ptr<RecordSession> session);

// Replaces how start_record_thread starts its thread (tests: a start that throws std::system_error);
// an empty function restores std::thread.
using ThreadLauncher = std::function<void(std::function<void()> body)>;
void set_thread_launcher_for_test(ThreadLauncher launcher);

// The thread's body; everything it reports goes into `session`.
void record_thread_main(shell::App& app, const std::string& label, const std::string& path,
                        std::uint32_t bitrate_kbps, const std::shared_ptr<RecordSession>& session);

// The thread's working state from the set-up to the end.
struct RecordPipeline {
  std::unique_ptr<mp4::Mp4Writer> writer;
  std::unique_ptr<encoder::H264Encoder> video;
  std::unique_ptr<encoder::AacEncoder> sound;  // absent when it could not be made
  audio::AudioConsumer consumer;
  encoder::SoundPump pump;
  std::unique_ptr<mp4::BufferedFile> output;  // until the writer takes it
  std::uint64_t aac_frames = 0;
  std::uint32_t width = 0, height = 0;
};

// Makes the writer once the SPS and PPS exist, then hands it every pending encoded picture.
[[nodiscard]] Status write_recording_sample(RecordPipeline& pipeline);
// Hands AAC frames to the writer until the sound reaches `time_ms`; does nothing without a writer.
void record_audio_pump(RecordPipeline& pipeline, std::uint64_t time_ms);

// The picture size for a bit rate: 1280 x 720 below 3001 kb/s, else 1920 x 1080.
std::pair<std::uint32_t, std::uint32_t> recording_size(std::uint32_t bitrate_kbps);

// Minutes of recording the free space above 500 MiB still holds at `bytes_per_second`.
std::uint64_t minutes_left(std::uint64_t free_bytes, double bytes_per_second);

}  // namespace lumenark::record

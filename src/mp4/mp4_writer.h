// Mp4Writer: one recording as a fragmented MP4 (one H.264 track in 90 kHz ticks, one AAC track in
// samples), written as `ftyp` + `moov` at creation and then `moof` + `mdat` pairs; finishing writes
// the last fragment and patches the movie duration. Only 32-bit box sizes, nothing after the last
// `mdat`: the repair of cut-off recordings relies on this layout. Owned and used by one thread.
//
// Call order: mp4_writer_create; any mix of mp4_push_sample and mp4_push_audio_frame; mp4_finish.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.h"
#include "mp4/buffered_file.h"

namespace lumenark::mp4 {

using Bytes = std::vector<std::uint8_t>;

inline constexpr char kSpsTooShort[] = "the SPS is too short";
// File offset of the movie header's duration field.
inline constexpr std::uint64_t kDurationOffset = 68;

struct Mp4AudioConfig {
  Bytes asc;                        // AudioSpecificConfig
  std::uint32_t sample_rate = 48000;
  std::uint32_t bit_rate = 128000;
  std::uint16_t channels = 2;
};

struct PendingVideoSample {
  Bytes data;  // length-prefixed NAL units
  std::uint64_t tick = 0;
  bool key = false;
};

struct Mp4Writer {
  bool has_last = false;
  std::uint64_t last_tick = 0;
  std::uint64_t last_duration = 0;
  std::unique_ptr<BufferedFile> out;
  std::vector<PendingVideoSample> video_pending;
  std::vector<Bytes> audio_pending;
  std::uint64_t bytes_written = 0;
  std::uint64_t audio_frames_written = 0;
  std::uint64_t duration_offset = kDurationOffset;
  std::uint32_t sequence = 0;
  std::uint32_t audio_sample_rate = 48000;
};

// Writes the file header and the movie box to `out` (just opened, empty). On failure `out` is
// dropped (closed) and the error answered; a short SPS writes nothing.
[[nodiscard]] Result<std::unique_ptr<Mp4Writer>> mp4_writer_create(std::unique_ptr<BufferedFile> out,
                                                                  std::uint32_t width, std::uint32_t height,
                                                                  const Bytes& sps, const Bytes& pps,
                                                                  const Mp4AudioConfig& audio);
// Queues one access unit at time_ms; may write a fragment first. Samples before the first key frame
// are dropped. An I/O error loses the fragment being written.
[[nodiscard]] Status mp4_push_sample(Mp4Writer& writer, Bytes data, bool key, std::int64_t time_ms);
// Queues one raw AAC frame; it goes out with the next fragment.
void mp4_push_audio_frame(Mp4Writer& writer, Bytes frame);
// Writes what is queued as one fragment (nothing when nothing is queued).
[[nodiscard]] Status mp4_fragment(Mp4Writer& writer, std::optional<std::uint64_t> following_tick);
// Writes the last fragment and the duration; answers the file writer (flushed) for the caller to
// sync and close.
[[nodiscard]] Result<std::unique_ptr<BufferedFile>> mp4_finish(std::unique_ptr<Mp4Writer> writer);

// Each pending sample lasts until the next; the last until `following_tick`, else `last_duration`.
std::vector<std::uint32_t> mp4_sample_durations(const std::vector<PendingVideoSample>& pending,
                                                std::optional<std::uint64_t> following_tick, bool has_last,
                                                std::uint64_t last_duration);
// Appends the `moov` content (everything after its 8-byte header) to `buffer`; answers the file
// offset of the movie duration.
std::uint64_t mp4_init_segment(std::uint32_t width, std::uint32_t height, const Bytes& sps, const Bytes& pps,
                               const Mp4AudioConfig& audio, Bytes& buffer);

}  // namespace lumenark::mp4

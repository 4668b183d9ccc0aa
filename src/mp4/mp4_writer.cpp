// Boxes are built in memory with their size left open and patched once their content is known.
#include "mp4/mp4_writer.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

namespace lumenark::mp4 {
namespace {

// The cast keeps the low 8 bits, so the wider helpers pass shifted values without masking. They
// all write the high byte first: u16 of 0x1234 appends 0x12, then 0x34.
void u8(Bytes& b, std::uint32_t v) { b.push_back(static_cast<std::uint8_t>(v)); }
void u16(Bytes& b, std::uint32_t v) { u8(b, v >> 8), u8(b, v); }
void u24(Bytes& b, std::uint32_t v) { u8(b, v >> 16), u16(b, v); }
void u32(Bytes& b, std::uint32_t v) { u16(b, v >> 16), u16(b, v); }
void u64(Bytes& b, std::uint64_t v) { u32(b, static_cast<std::uint32_t>(v >> 32)), u32(b, static_cast<std::uint32_t>(v)); }
void zeros(Bytes& b, std::size_t n) { b.insert(b.end(), n, 0); }
void fourcc(Bytes& b, const char* t) { b.insert(b.end(), t, t + 4); }
void text(Bytes& b, const char* t) { b.insert(b.end(), t, t + std::strlen(t)); }

void put_u32_at(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 24), b[at + 1] = static_cast<std::uint8_t>(v >> 16);
  b[at + 2] = static_cast<std::uint8_t>(v >> 8), b[at + 3] = static_cast<std::uint8_t>(v);
}

// Opens a box: answers where its size goes; close_box patches it.
std::size_t open_box(Bytes& b, const char* type) {
  const std::size_t at = b.size();
  u32(b, 0);
  fourcc(b, type);
  return at;
}
std::size_t open_full_box(Bytes& b, const char* type, std::uint8_t version, std::uint32_t flags) {
  const std::size_t at = open_box(b, type);
  u8(b, version);
  u24(b, flags);
  return at;
}
// The size counts the 8-byte header and everything appended since, so inner boxes must be complete
// before the outer one closes. Positions are kept as indexes because growing the vector may move
// its storage.
void close_box(Bytes& b, std::size_t at) { put_u32_at(b, at, static_cast<std::uint32_t>(b.size() - at)); }

// The first two nonzero entries are 1.0 in 16.16 fixed point; the last is 1.0 in 2.30.
void unity_matrix(Bytes& b) {
  for (std::uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) u32(b, v);
}

// What differs between the video and the sound track in the header boxes. `handler` must have at
// least four characters, since fourcc copies four without looking for an end.
struct TrackShape {
  std::uint32_t id;
  std::uint16_t alternate_group;
  std::uint16_t volume;
  std::uint32_t width, height;  // pixels
  std::uint32_t timescale;
  const char* handler;
  const char* name;
};

void tkhd(Bytes& b, const TrackShape& t) {
  const std::size_t at = open_full_box(b, "tkhd", 0, 0x000003);
  u32(b, 0), u32(b, 0), u32(b, t.id), zeros(b, 4), u32(b, 0), zeros(b, 8);
  u16(b, 0), u16(b, t.alternate_group), u16(b, t.volume), zeros(b, 2);
  unity_matrix(b);
  // Sizes are 16.16 fixed point: 1280 becomes 0x05000000. Only values up to 65535 fit.
  u32(b, t.width << 16), u32(b, t.height << 16);
  close_box(b, at);
}

void mdhd_hdlr(Bytes& b, const TrackShape& t) {
  std::size_t at = open_full_box(b, "mdhd", 0, 0);
  u32(b, 0), u32(b, 0), u32(b, t.timescale), u32(b, 0), u16(b, 0x55C4), zeros(b, 2);
  close_box(b, at);
  at = open_full_box(b, "hdlr", 0, 0);
  zeros(b, 4), fourcc(b, t.handler), zeros(b, 12), text(b, t.name), u8(b, 0);
  close_box(b, at);
}

// Flag 1 on the `url ` entry says that the media is in this same file, so the entry carries no
// location.
void dinf(Bytes& b) {
  const std::size_t at = open_box(b, "dinf");
  const std::size_t dref = open_full_box(b, "dref", 0, 0);
  u32(b, 1);
  const std::size_t url = open_full_box(b, "url ", 0, 0x000001);
  close_box(b, url);
  close_box(b, dref);
  close_box(b, at);
}

// The tables hold no entries because the samples are described by the `trun` boxes of the
// fragments. `stsz` stands apart from the others because it has a sample size field before its
// count.
void empty_tables(Bytes& b) {
  for (const char* type : {"stts", "stsc"}) {
    const std::size_t at = open_full_box(b, type, 0, 0);
    u32(b, 0);
    close_box(b, at);
  }
  std::size_t at = open_full_box(b, "stsz", 0, 0);
  u32(b, 0), u32(b, 0);
  close_box(b, at);
  at = open_full_box(b, "stco", 0, 0);
  u32(b, 0);
  close_box(b, at);
}

void avc1(Bytes& b, std::uint32_t width, std::uint32_t height, const Bytes& sps, const Bytes& pps) {
  const std::size_t at = open_box(b, "avc1");
  zeros(b, 6), u16(b, 1), zeros(b, 16), u16(b, width), u16(b, height);
  u32(b, 0x00480000), u32(b, 0x00480000), zeros(b, 4), u16(b, 1);
  // A fixed 32-byte name field: one length byte, 8 characters and 23 bytes of padding.
  u8(b, 8), text(b, "Lumenark"), zeros(b, 23);
  u16(b, 0x0018), u16(b, 0xFFFF);
  const std::size_t avcc = open_box(b, "avcC");
  // Reads sps[1] to sps[3], which the length check in mp4_writer_create makes valid. 0xFF
  // announces 4-byte NAL length prefixes, so the queued samples must use that width; 0xE1
  // announces one SPS.
  u8(b, 1), u8(b, sps[1]), u8(b, sps[2]), u8(b, sps[3]), u8(b, 0xFF), u8(b, 0xE1);
  u16(b, static_cast<std::uint32_t>(sps.size()));
  b.insert(b.end(), sps.begin(), sps.end());
  u8(b, 1);
  u16(b, static_cast<std::uint32_t>(pps.size()));
  b.insert(b.end(), pps.begin(), pps.end());
  close_box(b, avcc);
  close_box(b, at);
}

void mp4a(Bytes& b, const Mp4AudioConfig& audio) {
  const std::size_t at = open_box(b, "mp4a");
  zeros(b, 6), u16(b, 1), zeros(b, 8), u16(b, audio.channels), u16(b, 16), zeros(b, 4);
  // The rate is 16.16 fixed point too, so it must stay below 65536.
  u32(b, audio.sample_rate << 16);
  const std::size_t esds = open_full_box(b, "esds", 0, 0);
  const auto asc_size = static_cast<std::uint32_t>(audio.asc.size());
  // Tag 4 holds 13 bytes of fields plus tag 5 with its 2-byte head and the config. Tag 3 adds 3
  // bytes of its own, the 2-byte head of tag 4 and the 3 bytes of tag 6. A 2-byte config gives l2
  // = 17 and l1 = 25. Each length is written as a single byte, which holds up to 127, so the
  // config may have at most 104 bytes.
  const std::uint32_t l2 = 15 + asc_size;
  const std::uint32_t l1 = l2 + 8;
  u8(b, 3), u8(b, l1), u16(b, 0), u8(b, 0);
  u8(b, 4), u8(b, l2), u8(b, 0x40), u8(b, 0x15), u24(b, 0x001800), u32(b, audio.bit_rate), u32(b, audio.bit_rate);
  u8(b, 5), u8(b, asc_size);
  b.insert(b.end(), audio.asc.begin(), audio.asc.end());
  u8(b, 6), u8(b, 1), u8(b, 2);
  close_box(b, esds);
  close_box(b, at);
}

// Builds the nesting shared by both tracks; the two callbacks append the boxes that differ, at the
// point where `minf` and `stsd` are open. A callback must close what it opens.
void trak(Bytes& b, const TrackShape& t, const std::function<void(Bytes&)>& media_header,
          const std::function<void(Bytes&)>& sample_entry) {
  const std::size_t at = open_box(b, "trak");
  tkhd(b, t);
  const std::size_t mdia = open_box(b, "mdia");
  mdhd_hdlr(b, t);
  const std::size_t minf = open_box(b, "minf");
  media_header(b);
  dinf(b);
  const std::size_t stbl = open_box(b, "stbl");
  const std::size_t stsd = open_full_box(b, "stsd", 0, 0);
  u32(b, 1);
  sample_entry(b);
  close_box(b, stsd);
  empty_tables(b);
  close_box(b, stbl);
  close_box(b, minf);
  close_box(b, mdia);
  close_box(b, at);
}

}  // namespace

// The returned offset is a constant, right only when `b` already holds the 36-byte `ftyp` and the
// 8-byte `moov` header. `mvhd` then starts at 44, and its duration comes 24 bytes later, at 68.
// Changing the brands or the fields before the duration moves it.
std::uint64_t mp4_init_segment(std::uint32_t width, std::uint32_t height, const Bytes& sps, const Bytes& pps,
                               const Mp4AudioConfig& audio, Bytes& b) {
  const std::size_t mvhd = open_full_box(b, "mvhd", 0, 0);
  // The time scale of 1000 makes the movie duration milliseconds, the unit mp4_finish writes. It
  // stays 0 until then.
  u32(b, 0), u32(b, 0), u32(b, 1000), u32(b, 0), u32(b, 0x00010000), u16(b, 0x0100), zeros(b, 10);
  unity_matrix(b);
  zeros(b, 24);
  // The next free track id, above the 1 and 2 used below.
  u32(b, 3);
  close_box(b, mvhd);

  const TrackShape video{1, 0, 0, width, height, 90000, "vide", "Lumenark video"};
  trak(
      b, video,
      [](Bytes& out) {
        const std::size_t at = open_full_box(out, "vmhd", 0, 0x000001);
        zeros(out, 8);
        close_box(out, at);
      },
      [&](Bytes& out) { avc1(out, width, height, sps, pps); });
  const TrackShape sound{2, 1, 0x0100, 0, 0, audio.sample_rate, "soun", "Lumenark sound"};
  trak(
      b, sound,
      [](Bytes& out) {
        const std::size_t at = open_full_box(out, "smhd", 0, 0);
        zeros(out, 4);
        close_box(out, at);
      },
      [&](Bytes& out) { mp4a(out, audio); });

  const std::size_t mvex = open_box(b, "mvex");
  for (std::uint32_t track : {1u, 2u}) {
    const std::size_t trex = open_full_box(b, "trex", 0, 0);
    // Sample description 1 is the default; the zero duration, size and flags are placeholders that
    // the `trun` entries override where they carry these values.
    u32(b, track), u32(b, 1), u32(b, 0), u32(b, 0), u32(b, 0);
    close_box(b, trex);
  }
  close_box(b, mvex);
  return kDurationOffset;
}

Result<std::unique_ptr<Mp4Writer>> mp4_writer_create(std::unique_ptr<BufferedFile> out, std::uint32_t width,
                                                     std::uint32_t height, const Bytes& sps, const Bytes& pps,
                                                     const Mp4AudioConfig& audio) {
  // Checked before anything is written, since avc1 indexes the first four bytes.
  if (sps.size() < 4) return fail(kSpsTooShort);
  Bytes b;
  b.reserve(1024);
  const std::size_t ftyp = open_box(b, "ftyp");
  fourcc(b, "isom"), u32(b, 512);
  for (const char* brand : {"isom", "iso2", "iso6", "avc1", "mp41"}) fourcc(b, brand);
  close_box(b, ftyp);
  const std::size_t moov = open_box(b, "moov");
  const std::uint64_t duration_offset = mp4_init_segment(width, height, sps, pps, audio, b);
  close_box(b, moov);
  LUMENARK_RETURN_IF_ERROR(out->write(b));
  // Puts the header in the file at once, ahead of any fragment.
  LUMENARK_RETURN_IF_ERROR(out->flush());

  auto writer = std::make_unique<Mp4Writer>();
  writer->out = std::move(out);
  writer->bytes_written = b.size();
  writer->duration_offset = duration_offset;
  writer->audio_sample_rate = audio.sample_rate;
  return writer;
}

// Ticks must rise, since the unsigned differences would wrap. Pending ticks 0 and 2970 with a
// following tick of 5940 give 2970 twice. Without a following tick or an earlier duration the last
// sample gets 3000, one thirtieth of a second.
std::vector<std::uint32_t> mp4_sample_durations(const std::vector<PendingVideoSample>& pending,
                                                std::optional<std::uint64_t> following_tick, bool has_last,
                                                std::uint64_t last_duration) {
  std::vector<std::uint32_t> out;
  out.reserve(pending.size());
  for (std::size_t i = 0; i < pending.size(); ++i) {
    std::uint64_t d;
    if (i + 1 < pending.size()) {
      d = pending[i + 1].tick - pending[i].tick;
    } else if (following_tick) {
      d = *following_tick - pending[i].tick;
    } else {
      d = has_last ? last_duration : 3000;
    }
    out.push_back(static_cast<std::uint32_t>(d));
  }
  return out;
}

Status mp4_push_sample(Mp4Writer& writer, Bytes data, bool key, std::int64_t time_ms) {
  // Negative times count as 0. One millisecond is 90 ticks, so 33 ms gives 2970; a time that
  // repeats or goes back is moved to one tick past the last sample.
  std::uint64_t tick = static_cast<std::uint64_t>(std::max<std::int64_t>(time_ms, 0)) * 90;
  if (writer.has_last) tick = std::max(tick, writer.last_tick + 1);
  if (!writer.video_pending.empty()) {
    const std::uint64_t d = tick - writer.video_pending.front().tick;
    // Cuts before the new sample is queued, so a key frame opens the next fragment and its tick
    // gives the previous sample an exact duration. A key frame cuts from 1 second on, any frame
    // from 4 seconds. If the write fails, the new sample is not queued.
    if ((key && d >= 90000) || d >= 360000) LUMENARK_RETURN_IF_ERROR(mp4_fragment(writer, tick));
  }
  // `has_last` turns true with the first accepted sample, so a non-key frame is still taken when a
  // cut has just emptied the queue.
  if (writer.video_pending.empty() && !key && !writer.has_last) return ok_status();
  // The gap before this sample serves as the estimate of its own length if no later sample
  // arrives.
  writer.last_duration = writer.has_last ? tick - writer.last_tick : 3000;
  writer.has_last = true;
  writer.last_tick = tick;
  writer.video_pending.push_back({std::move(data), tick, key});
  return ok_status();
}

// Sound never triggers a cut by itself: without video it stays in memory until mp4_fragment or
// mp4_finish is called.
void mp4_push_audio_frame(Mp4Writer& writer, Bytes frame) { writer.audio_pending.push_back(std::move(frame)); }

Status mp4_fragment(Mp4Writer& writer, std::optional<std::uint64_t> following_tick) {
  if (writer.video_pending.empty() && writer.audio_pending.empty()) return ok_status();
  writer.sequence += 1;
  std::vector<PendingVideoSample> video = std::move(writer.video_pending);
  std::vector<Bytes> audio = std::move(writer.audio_pending);
  // A moved-from vector has an unspecified content, so both are cleared before reuse.
  writer.video_pending.clear();
  writer.audio_pending.clear();

  const std::vector<std::uint32_t> durations =
      mp4_sample_durations(video, following_tick, writer.has_last, writer.last_duration);
  Bytes b;
  b.reserve(256 + 12 * video.size() + 8 * audio.size());
  const std::size_t moof = open_box(b, "moof");
  const std::size_t mfhd = open_full_box(b, "mfhd", 0, 0);
  u32(b, writer.sequence);
  close_box(b, mfhd);

  std::uint64_t video_bytes = 0, audio_bytes = 0;
  std::optional<std::size_t> video_offset_at, audio_offset_at;
  if (!video.empty()) {
    const std::size_t traf = open_box(b, "traf");
    // This flag makes data offsets count from the start of the `moof`, so a fragment does not
    // depend on its place in the file.
    std::size_t at = open_full_box(b, "tfhd", 0, 0x020000);
    u32(b, 1);
    close_box(b, at);
    // Version 1 has a 64-bit time; 32 bits of 90 kHz ticks would run out after about 13 hours.
    at = open_full_box(b, "tfdt", 1, 0);
    u64(b, video.front().tick);
    close_box(b, at);
    // The flags announce a data offset, then duration, size and flags for each sample: 12 bytes
    // per entry.
    at = open_full_box(b, "trun", 0, 0x000701);
    u32(b, static_cast<std::uint32_t>(video.size()));
    video_offset_at = b.size();
    u32(b, 0);
    for (std::size_t i = 0; i < video.size(); ++i) {
      u32(b, durations[i]);
      u32(b, static_cast<std::uint32_t>(video[i].data.size()));
      u32(b, video[i].key ? 0x02000000u : 0x01010000u);
      video_bytes += video[i].data.size();
    }
    close_box(b, at);
    close_box(b, traf);
  }
  if (!audio.empty()) {
    const std::size_t traf = open_box(b, "traf");
    std::size_t at = open_full_box(b, "tfhd", 0, 0x020000);
    u32(b, 2);
    close_box(b, at);
    at = open_full_box(b, "tfdt", 1, 0);
    // Sound time comes from the count of frames written, 1024 samples each, not from arrival
    // times.
    u64(b, writer.audio_frames_written * 1024);
    close_box(b, at);
    at = open_full_box(b, "trun", 0, 0x000301);
    u32(b, static_cast<std::uint32_t>(audio.size()));
    audio_offset_at = b.size();
    u32(b, 0);
    for (const Bytes& frame : audio) {
      u32(b, 1024);
      u32(b, static_cast<std::uint32_t>(frame.size()));
      audio_bytes += frame.size();
    }
    close_box(b, at);
    close_box(b, traf);
  }
  close_box(b, moof);
  const std::uint64_t moof_size = b.size() - moof;
  // The offsets can be set only now that the `moof` size is known. The 8 skips the `mdat` header,
  // and sound starts after all the video: a 180-byte `moof` with 100 video bytes gives 188 and
  // 288.
  if (video_offset_at) put_u32_at(b, *video_offset_at, static_cast<std::uint32_t>(moof_size + 8));
  if (audio_offset_at) put_u32_at(b, *audio_offset_at, static_cast<std::uint32_t>(moof_size + 8 + video_bytes));
  u32(b, static_cast<std::uint32_t>(8 + video_bytes + audio_bytes));
  fourcc(b, "mdat");

  LUMENARK_RETURN_IF_ERROR(writer.out->write(b));
  for (const PendingVideoSample& s : video) LUMENARK_RETURN_IF_ERROR(writer.out->write(s.data));
  for (const Bytes& frame : audio) LUMENARK_RETURN_IF_ERROR(writer.out->write(frame));
  LUMENARK_RETURN_IF_ERROR(writer.out->flush());
  // Both counters move only once the whole fragment has been written and flushed.
  writer.bytes_written += moof_size + 8 + video_bytes + audio_bytes;
  writer.audio_frames_written += audio.size();
  return ok_status();
}

Result<std::unique_ptr<BufferedFile>> mp4_finish(std::unique_ptr<Mp4Writer> writer) {
  LUMENARK_RETURN_IF_ERROR(mp4_fragment(*writer, std::nullopt));
  // The end of the last sample, in milliseconds: (90000 + 45000) ticks give 1500.
  const std::uint64_t video_ms = writer->has_last ? (writer->last_tick + writer->last_duration) * 1000 / 90000 : 0;
  // 1024000 is 1024 samples per frame times 1000 milliseconds; a zero rate is kept out of the
  // division.
  const std::uint64_t sound_ms =
      writer->audio_sample_rate == 0 ? 0 : writer->audio_frames_written * 1024000 / writer->audio_sample_rate;
  // The longer track sets the duration, capped because the field has 32 bits.
  const std::uint64_t duration = std::min<std::uint64_t>(std::max(video_ms, sound_ms), std::numeric_limits<std::uint32_t>::max());
  BufferedFile& out = *writer->out;
  Bytes field;
  u32(field, static_cast<std::uint32_t>(duration));
  LUMENARK_RETURN_IF_ERROR(out.flush());
  LUMENARK_RETURN_IF_ERROR(out.seek(writer->duration_offset));
  LUMENARK_RETURN_IF_ERROR(out.write(field));
  // The four bytes must reach the file before the seek to the end, or they would land there
  // instead of in the header.
  LUMENARK_RETURN_IF_ERROR(out.flush());
  LUMENARK_RETURN_IF_ERROR(out.seek_end());
  LUMENARK_RETURN_IF_ERROR(out.flush());
  return std::move(writer->out);
}

}  // namespace lumenark::mp4

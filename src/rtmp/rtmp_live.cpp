#include "rtmp/rtmp_live.h"

#include <cmath>
#include <mutex>

#include "program/picture_ticker.h"
#include "program/program_feed.h"

namespace lumenark::rtmp {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex observer_mutex;
PassObserver pass_observer;  // guarded by observer_mutex

void put_u16_be(std::vector<std::uint8_t>& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

std::optional<RtmpFailure> sent_or_failure(RtmpConnection& c, Result<SessionResult> result) {
  if (!result.ok()) return RtmpFailure{false, result.message()};
  std::vector<SessionResult> results;
  results.push_back(std::move(*result));
  PumpResult sent = rtmp_send_pump(c, std::move(results));
  if (!sent.ok()) return RtmpFailure{false, sent.message()};
  return std::nullopt;
}

constexpr auto kTick = program::PictureTicker::kTick;

// Encodes the picture of the ticker's newest tick, stamped with the milliseconds since the ticker
// started at which it was taken, plus 250. A tick that found no new picture still has the last one,
// which is encoded again (a stalled capture leaves the stream its pace). After a pass that ran late
// several ticks wait: the older ones are skipped, so the next pass starts at once with the newest
// picture and no burst of catch-up passes follows. The feed's lock is not held while it encodes,
// and the ticker keeps taking pictures meanwhile, so the capture never waits for an encode.
Status encode_next_picture(encoder::H264Encoder& video, program::PictureTicker& ticker, Clock::duration& waited,
                           std::optional<Clock::duration>& age) {
  const Clock::time_point before = Clock::now();
  std::optional<program::PictureTicker::Tick> tick = ticker.next(before + 4 * kTick);
  waited = Clock::now() - before;
  while (tick) {
    std::optional<program::PictureTicker::Tick> newer = ticker.next(Clock::time_point::min());
    if (!newer) break;
    tick = std::move(newer);
  }
  if (!tick || !tick->frame.pixels) return ok_status();
  age = Clock::now() - (ticker.start() + std::chrono::milliseconds(tick->time_ms));
  const program::SharedProgramFrame& frame = tick->frame;
  return encoder::h264_encode_rgba(video, frame.pixels->data(), frame.pixels->size(), frame.width, frame.height,
                                   static_cast<std::int64_t>(tick->time_ms) + 250);
}

void drain(RtmpConnection& c, encoder::H264Encoder& video) {
  encoder::encoder_drain(video);
  std::vector<encoder::EncodedVideoSample> pending = std::move(video.pending);
  video.pending.clear();
  for (const encoder::EncodedVideoSample& sample : pending) {
    const std::vector<std::uint8_t> tag = flv_video_tag_header(sample.data, sample.key);
    const auto ts = static_cast<std::uint32_t>(std::max<std::int64_t>(sample.time_ms, 0));
    (void)sent_or_failure(c, c.session.publish_video(tag, ts, false));
  }
  if (auto finished = c.session.finish_publishing(); finished.ok()) (void)rtmp_send_pump(c, std::move(*finished));
}

}  // namespace

std::vector<std::uint8_t> avc_sequence_header(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps) {
  std::vector<std::uint8_t> out{0x17, 0x00, 0x00, 0x00, 0x00, 0x01};
  // The encoder never gives a shorter SPS; one would get zero profile bytes rather than a read past it.
  for (std::size_t i = 1; i <= 3; ++i) out.push_back(i < sps.size() ? sps[i] : 0);
  out.push_back(0xFF);
  out.push_back(0xE1);
  put_u16_be(out, sps.size());
  out.insert(out.end(), sps.begin(), sps.end());
  out.push_back(0x01);
  put_u16_be(out, pps.size());
  out.insert(out.end(), pps.begin(), pps.end());
  return out;
}

std::vector<std::uint8_t> flv_video_tag_header(std::span<const std::uint8_t> data, bool key) {
  std::vector<std::uint8_t> out;
  out.reserve(5 + data.size());
  out.push_back(key ? 0x17 : 0x27);
  out.push_back(0x01);
  out.insert(out.end(), 3, 0x00);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<std::uint8_t> next_aac_frame(SoundState& s) {
  return s.pump.next_frame(s.consumer, s.encoder.get());
}

RtmpMeasures rtmp_measure(RtmpMeter& m, std::uint64_t now, std::uint64_t writing_ms) {
  const std::uint64_t cut5 = now > 5000 ? now - 5000 : 0;
  const std::uint64_t cut60 = now > 60000 ? now - 60000 : 0;
  while (!m.sent.empty() && m.sent.front().first < cut5) m.sent.pop_front();
  while (!m.write_times.empty() && m.write_times.front().first < cut5) m.write_times.pop_front();
  while (!m.frame_times.empty() && m.frame_times.front() < cut60) m.frame_times.pop_front();
  const std::uint64_t live_ms = now > m.live_start_ms ? now - m.live_start_ms : 0;
  const std::uint64_t window = std::clamp<std::uint64_t>(live_ms, 1, 5000);
  std::uint64_t bytes5 = 0, write5 = writing_ms, frames5 = 0;
  for (const auto& [t, bytes] : m.sent) bytes5 += bytes;
  for (const auto& [t, ms] : m.write_times) write5 += ms;
  for (std::uint64_t t : m.frame_times)
    if (t >= cut5) ++frames5;
  const std::uint64_t frames60 = m.frame_times.size();
  const std::uint64_t expected = std::min<std::uint64_t>(live_ms, 60000) * 30 / 1000;
  const std::uint64_t dropped = expected > frames60 ? expected - frames60 : 0;
  RtmpMeasures out;
  out.dropped_pct = live_ms >= 10000 && expected != 0 ? static_cast<std::uint32_t>(dropped * 100 / expected) : 0;
  out.dropped = live_ms < 10000 ? 0 : dropped;
  if (live_ms < 2000) {
    out.backlog = false;
    if (out.dropped_pct >= 10) out.warning = "dropping";
  } else {
    out.backlog = write5 * 100 / window >= 25;
    if (out.dropped_pct >= 10) {
      out.warning = "dropping";
    } else if (out.backlog) {
      out.warning = "backlog";
    }
  }
  const double r = std::round(static_cast<double>(frames5) * 1000.0 / static_cast<double>(window) * 10.0);
  out.fps = std::min(static_cast<float>(r) / 10.0f, 99.0f);
  out.kbps = static_cast<std::uint32_t>(bytes5 * 8 / window);
  return out;
}

void set_pass_observer_for_test(PassObserver observer) {
  std::lock_guard lock(observer_mutex);
  pass_observer = std::move(observer);
}

std::optional<RtmpFailure> rtmp_live_loop(RtmpConnection& c, encoder::H264Encoder& video, RtmpSession& session,
                                          SoundState& sound, std::uint64_t live_start_ms) {
  program::PictureTicker ticker;
  Clock::time_point last_measure = ticker.start();
  bool headers_sent = false;
  bool key_sent = false;
  std::uint64_t audio_frames = 0;
  RtmpMeter meter;
  meter.live_start_ms = live_start_ms;
  // Measures the records and, while a pass is still writing, the time its writes took so far.
  auto update_measures = [&] {
    last_measure = Clock::now();
    const auto writing = std::chrono::duration_cast<std::chrono::milliseconds>(c.write_time).count();
    RtmpMeasures measures = rtmp_measure(meter, session.now_ms(), static_cast<std::uint64_t>(writing));
    with_rtmp_status(session, [&](RtmpStatus& s) {
      s.dropped = measures.dropped;
      s.warning = measures.warning;
      s.kbps = measures.kbps;
      s.fps = measures.fps;
      s.dropped_pct = measures.dropped_pct;
      s.backlog = measures.backlog;
      s.error.reset();
    });
  };
  // A write that waits for room keeps the measures current, so a server that stopped reading shows
  // as falling fps and a backlog at once, not only when the write gives up.
  struct WaitingHook {
    RtmpTransport& transport;
    ~WaitingHook() { transport.set_write_waiting({}); }
  } hook{c.transport};
  c.transport.set_write_waiting([&] {
    if (Clock::now() - last_measure >= std::chrono::milliseconds(500)) update_measures();
  });
  PassObserver observer;
  {
    std::lock_guard lock(observer_mutex);
    observer = pass_observer;
  }

  while (true) {
    const Clock::time_point pass_began = Clock::now();
    if (rtmp_stop_requested(session)) {
      drain(c, video);
      return std::nullopt;
    }
    // Only what has come: waiting out the read time-out for a server that rarely says anything
    // while live would leave a 1080p encode too little of the pass.
    if (c.transport.has_input()) {
      if (PumpResult received = rtmp_receive_pump(c); !received.ok()) return RtmpFailure{false, received.message()};
    }

    Clock::duration waited{};
    std::optional<Clock::duration> picture_age;
    if (Status encoded = encode_next_picture(video, ticker, waited, picture_age); !encoded.ok())
      return RtmpFailure{true, encoded.message()};

    bool ready = headers_sent;
    if (!headers_sent) {
      if (auto config = encoder::h264_stream_config(video)) {
        const std::vector<std::uint8_t> avc = avc_sequence_header(config->first, config->second);
        if (auto failed = sent_or_failure(c, c.session.publish_video(avc, 0, false))) return failed;
        if (auto failed = sent_or_failure(c, c.session.publish_audio(kAacSequenceHeader, 0, false))) return failed;
        headers_sent = ready = true;
      }
    }
    if (ready) {
      std::vector<encoder::EncodedVideoSample> pending = std::move(video.pending);
      video.pending.clear();
      std::uint32_t max_ts = 0;
      for (const encoder::EncodedVideoSample& sample : pending) {
        if (!key_sent && !sample.key) continue;
        const auto ts = static_cast<std::uint32_t>(std::max<std::int64_t>(sample.time_ms, 0));
        max_ts = std::max(max_ts, ts);
        const std::vector<std::uint8_t> tag = flv_video_tag_header(sample.data, sample.key);
        if (auto failed = sent_or_failure(c, c.session.publish_video(tag, ts, !sample.key))) return failed;
        const std::uint64_t t = session.now_ms();
        meter.sent.emplace_back(t, tag.size());
        meter.frame_times.push_back(t);
        with_rtmp_status(session, [&](RtmpStatus& s) {
          s.frames += 1;
          s.bytes += tag.size();
        });
        key_sent = true;
      }
      if (max_ts >= 251) {
        const std::uint64_t limit = max_ts - 250;
        while (audio_frames * 1024000 / 48000 <= limit) {
          const auto audio_ts = static_cast<std::uint32_t>(audio_frames * 1024000 / 48000);
          std::vector<std::uint8_t> tag{0xAF, 0x01};
          const std::vector<std::uint8_t> frame = next_aac_frame(sound);
          tag.insert(tag.end(), frame.begin(), frame.end());
          if (auto failed = sent_or_failure(c, c.session.publish_audio(tag, audio_ts, true))) return failed;
          meter.sent.emplace_back(session.now_ms(), tag.size());
          with_rtmp_status(session, [&](RtmpStatus& s) { s.bytes += tag.size(); });
          ++audio_frames;
        }
      }
    }

    const auto written = std::chrono::duration_cast<std::chrono::milliseconds>(c.write_time).count();
    c.write_time = Clock::duration::zero();
    if (written != 0) meter.write_times.emplace_back(session.now_ms(), static_cast<std::uint64_t>(written));

    if (Clock::now() - last_measure >= std::chrono::milliseconds(500)) update_measures();
    // The pass's work, not its wait for a picture.
    if (observer) observer(PassReport{Clock::now() - pass_began - waited, picture_age});
  }
}

}  // namespace lumenark::rtmp

/*
 * Runs one live stream on a detached thread, from the first program picture to the final status.
 * rtmp_stream_thread takes a Token, waits for a picture and for older tokens to go, then loops:
 * rtmp_open_connection gives a connected session, publishing is requested on it, and
 * rtmp_live_loop runs it until a stop or a failure. Failures travel as RtmpFailure values to one
 * decision at the bottom of that loop, which ends the thread or waits for reconnect_delay. The
 * RtmpSession is the shared state: the thread polls its stop request and writes results through
 * with_rtmp_status.
 */
#include "rtmp/rtmp_thread.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "audio/audio_bus.h"
#include "encoder/aac_encoder.h"
#include "encoder/h264_encoder.h"
#include "program/program_feed.h"
#include "rtmp/rtmp_live.h"
#include "shell/plugins/log/log.h"

namespace lumenark::rtmp {
namespace {

using Clock = std::chrono::steady_clock;
constexpr char kLogTarget[] = "lumenark::rtmp";

// The process-wide tokens: every streaming thread holds one from start to end, so a new thread can
// wait until older ones have let go of the stream key before it publishes under it.
std::mutex token_mutex;
std::set<std::uint64_t> tokens;  // guarded by token_mutex
std::uint64_t next_token = 1;    // guarded by token_mutex

class Token {
 public:
  Token() {
    std::lock_guard lock(token_mutex);
    id_ = next_token++;
    tokens.insert(id_);
  }
  ~Token() {
    std::lock_guard lock(token_mutex);
    tokens.erase(id_);
  }
  // A copy would erase the same id too, so the first of the two to go would let a newer thread
  // publish while this one still streams.
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;
  // Ids only grow and the set is ordered, so its first element belongs to the oldest holder. With
  // tokens {3, 5}, thread 5 sees 3 < 5 and waits, while thread 3 finds itself first and goes on.
  bool older_held() const {
    std::lock_guard lock(token_mutex);
    return !tokens.empty() && *tokens.begin() < id_;
  }

 private:
  std::uint64_t id_ = 0;
};

// Both stops leave the phase off, but finish removes the session handle for kStopped alone.
// kFailed is for a stream that was never on air, kLost for one that had been.
enum class End { kStoppedBeforeConnecting = 1, kStopped, kFailed, kLost };

// Writes the last status. `text` becomes the error for kFailed and kLost; both stops ignore it and
// clear an older error, so stopping during a reconnect does not leave the last failure showing.
void finish(RtmpSession& session, const std::shared_ptr<RtmpSession>& handle, End end, const std::string& text) {
  const std::uint64_t t = session.now_ms();
  with_rtmp_status(session, [&](RtmpStatus& s) {
    s.running = false;
    s.connected = false;
    s.publishing = false;
    if (end == End::kFailed || end == End::kLost) {
      s.phase = end == End::kFailed ? RtmpPhase::kFailed : RtmpPhase::kLost;
      s.error = text;
    } else {
      s.phase = RtmpPhase::kOff;
      s.error.reset();
    }
    // The end time is set once, and not at all for a stream without a start time.
    if (s.on_air_start_ms && !s.on_air_end_ms) s.on_air_end_ms = t;
  });
  if (end == End::kStopped) remove_rtmp_session_if_current(handle);
}

// Sleeps until `deadline` in steps of 100 ms; answers true when a stop was asked for meanwhile.
bool stopped_while_waiting(RtmpSession& session, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    if (rtmp_stop_requested(session)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // A stop that came during the last sleep is still caught here.
  return rtmp_stop_requested(session);
}

// Hands the session's outgoing results to the connection. A failure of either step comes back as
// not permanent, so a stream that was live may retry; nullopt means both steps went well.
std::optional<RtmpFailure> send(RtmpConnection& c, Result<std::vector<SessionResult>> results) {
  if (!results.ok()) return RtmpFailure{false, results.message()};
  PumpResult sent = rtmp_send_pump(c, std::move(*results));
  if (!sent.ok()) return RtmpFailure{false, sent.message()};
  return std::nullopt;
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> stream_size(std::uint32_t target_kbps) {
  return target_kbps < 3001 ? std::pair{1280u, 720u} : std::pair{1920u, 1080u};
}

// Attempt 0 counts as 1. The first three waits add up to 14 s; from then on the wait stays at 15
// s, and the time budget in rtmp_stream_thread ends the retries.
std::chrono::milliseconds reconnect_delay(std::uint32_t attempt) {
  if (attempt <= 1) return std::chrono::milliseconds(2000);
  if (attempt == 2) return std::chrono::milliseconds(4000);
  if (attempt == 3) return std::chrono::milliseconds(8000);
  return std::chrono::milliseconds(15000);
}

// A thread counts once rtmp_stream_thread has built its Token, so one that was just started may
// not be in the number yet.
std::uint32_t rtmp_threads_running() {
  std::lock_guard lock(token_mutex);
  return static_cast<std::uint32_t>(tokens.size());
}

// The outcome holds either a connection or a failure. The publish request is not made here:
// rtmp_stream_thread sends it on the returned connection.
AttemptOutcome rtmp_open_connection(const RtmpTarget& target, const std::function<bool()>& stop) {
  AttemptOutcome out;
  // Moves `out` away, so its result must be returned at once. `permanent` is true for errors in
  // setting up TLS and false for the network and protocol errors, which a later attempt may not
  // meet.
  auto failed = [&](bool permanent, std::string text) {
    out.connection.reset();
    out.failure = RtmpFailure{permanent, std::move(text)};
    return std::move(out);
  };
  Result<Socket> socket = rtmp_tcp_connect(target.host, target.port, stop);
  if (!socket.ok()) return failed(false, socket.message());

  std::optional<RtmpTransport> transport;
  if (target.tls) {
    auto config = TlsConfig::create();
    if (!config.ok()) return failed(true, "Could not set up a secure connection: " + config.message());
    auto name = tls_server_name(target.host);
    if (!name.ok()) return failed(true, name.message());
    auto secure = RtmpTransport::secure(std::move(*socket), **config, *name);
    if (!secure.ok()) return failed(true, "Could not start a secure connection: " + secure.message());
    transport.emplace(std::move(*secure));
  } else {
    transport.emplace(std::move(*socket));
  }
  // Must come before the handshake, whose loop asks the transport whether a stop was requested.
  transport->set_stop_check(stop);

  RtmpHandshake handshake;
  auto opening = handshake.first_packets();
  if (auto* error = std::get_if<HandshakeError>(&opening)) return failed(false, handshake_error_text(*error));
  if (auto error = rtmp_write_all(*transport, std::get<std::vector<std::uint8_t>>(opening)))
    return failed(false, io_error_text(std::move(*error)));
  // The 12 s cover the server's whole answer and not a single read, so a slow trickle of bytes
  // does not extend them.
  const auto deadline = Clock::now() + std::chrono::seconds(12);
  std::vector<std::uint8_t> buffer(4096);
  std::vector<std::uint8_t> after_handshake;
  while (true) {
    if (Clock::now() > deadline) return failed(false, "The server never finished the handshake");
    if (transport->stop_requested()) return failed(false, kStopped);
    IoError io;
    Result<std::size_t> n = transport->read(buffer.data(), buffer.size(), io);
    if (!n.ok()) {
      // No data yet is not an error: going round again checks the deadline and the stop request
      // between reads.
      if (io.kind == IoError::Kind::kWouldBlock || io.kind == IoError::Kind::kTimedOut) continue;
      return failed(false, io_error_text(std::move(io)));
    }
    if (*n == 0) return failed(false, "The server closed the connection during the handshake");
    auto progress = handshake.process(std::span<const std::uint8_t>(buffer.data(), *n));
    if (auto* error = std::get_if<HandshakeError>(&progress)) return failed(false, handshake_error_text(*error));
    auto& p = std::get<RtmpHandshake::Progress>(progress);
    // Written before `completed` is looked at, because the step that completes the handshake may
    // also have bytes for the server.
    if (!p.to_send.empty())
      if (auto error = rtmp_write_all(*transport, p.to_send)) return failed(false, io_error_text(std::move(*error)));
    if (p.completed) {
      // One read can hold the end of the handshake and the start of the RTMP stream. The extra
      // bytes go to the session below; without them its input would begin in the middle of a
      // chunk.
      after_handshake = std::move(p.remaining);
      break;
    }
  }

  SessionConfig config;
  config.tc_url = target.tc_url;
  auto created = RtmpClientSession::create(std::move(config));
  if (!created.ok()) return failed(false, created.message());
  auto connection = std::make_unique<RtmpConnection>(std::move(*transport), std::move(created->first));
  // The order matters: the session's own opening results go out first, then the answers to early
  // server bytes, then the connect request.
  if (auto f = send(*connection, std::move(created->second))) return failed(f->permanent, f->text);
  if (!after_handshake.empty())
    if (auto f = send(*connection, connection->session.handle_input(after_handshake))) return failed(f->permanent, f->text);
  if (auto f = send(*connection, connection->session.request_connection(target.application)))
    return failed(f->permanent, f->text);
  if (auto f = rtmp_connect(*connection)) return failed(f->permanent, f->text);
  out.connection = std::move(connection);
  return std::move(out);
}

void rtmp_stream_thread(shell::App& app, const std::string& label, const RtmpTarget& target,
                        const std::shared_ptr<RtmpSession>& handle) {
  // Declared first and so destroyed last, after `end` has run and the sound state is gone. A newer
  // thread is held back until then.
  Token token;
  RtmpSession& session = *handle;
  program::acquire_program_feed(app, label);
  // Everything the thread holds is let go in this order at every end.
  SoundState sound;
  auto end = [&](End how, const std::string& text = {}) {
    finish(session, handle, how, text);
    program::release_program_feed();
  };

  // A first picture within 10 s.
  const auto picture_deadline = Clock::now() + std::chrono::seconds(10);
  // Keeps the latest picture error, so a time-out can name a cause instead of the general text.
  std::optional<std::string> feed_error;
  while (true) {
    if (Clock::now() >= picture_deadline || rtmp_stop_requested(session)) {
      // A stop wins when the deadline has passed as well, so it is not reported as a failure.
      if (rtmp_stop_requested(session)) return end(End::kStoppedBeforeConnecting);
      return end(End::kFailed, feed_error.value_or(kNothingToStream));
    }
    if (auto size = program::program_frame_size(); size && size->width != 0 && size->height != 0) break;
    if (std::string text = program::program_picture_error(); !text.empty()) feed_error = text;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Chosen once from the bit rate, not from the program picture's size, so reconnections keep the
  // same size.
  const auto [width, height] = stream_size(session.target_kbps);
  with_rtmp_status(session, [&, w = width, h = height](RtmpStatus& s) {
    s.width = w;
    s.height = h;
  });
  sound.consumer = audio::audio_consumer_new();
  // A failure here does not end the stream: sound.encoder stays as it was and the thread goes on.
  // The sound state lives outside the loop below and is used again after a reconnection.
  if (auto made = encoder::aac_encoder_create(128000); made.ok()) sound.encoder = std::move(*made);

  // An older streaming thread may still be ending its stream under the same key: let it finish.
  const auto token_deadline = Clock::now() + std::chrono::seconds(45);
  // After 45 s the thread goes on even if an older token is still held. Two threads cannot block
  // each other here, since the lower id never waits for the higher.
  while (token.older_held() && Clock::now() < token_deadline) {
    if (rtmp_stop_requested(session)) return end(End::kStopped);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  std::uint32_t attempt = 0;
  std::optional<std::uint64_t> lost_at_ms;
  log::info(kLogTarget, "Streaming to " + target.host + ":" + std::to_string(target.port));
  while (true) {
    RtmpFailure failure;
    AttemptOutcome opened = rtmp_open_connection(target, [&session] { return rtmp_stop_requested(session); });
    if (opened.failure) {
      failure = *opened.failure;
      ++attempt;
    } else {
      RtmpConnection& c = *opened.connection;
      std::optional<RtmpFailure> published = send(c, c.session.request_publishing(target.stream_key));
      // Reading the stop flag before publish keeps a stopped stream from claiming the key again.
      if (!published && rtmp_stop_requested(session)) {
        // `opened` would otherwise live until after `end` has run, and the session would be
        // reported off while its connection was still open.
        opened.connection.reset();
        return end(End::kStopped);
      }
      if (!published) published = rtmp_publish(c);
      if (published) {
        failure = *published;
        ++attempt;
      } else {
        // A stop that came during the publish ends here, before the status is marked live.
        if (rtmp_stop_requested(session)) {
          opened.connection.reset();
          return end(End::kStopped);
        }
        with_rtmp_status(session, [&](RtmpStatus& s) { rtmp_mark_live(s, session.now_ms()); });
        log::info(kLogTarget, "Live");
        // Metadata is best effort: failing to build or send it does not end the connection.
        if (auto md = c.session.publish_metadata({width, height, session.target_kbps}); md.ok())
          (void)rtmp_send_pump(c, std::move(*md));
        auto video = encoder::h264_encoder_create(width, height, 30, session.target_kbps, 2);
        std::optional<RtmpFailure> loop_end;
        if (!video.ok()) {
          // A new connection would ask for the same encoder settings, so this failure is permanent
          // and no retry follows.
          loop_end = RtmpFailure{true, video.message()};
        } else {
          loop_end = rtmp_live_loop(c, **video, session, sound, session.now_ms());
        }
        opened.connection.reset();
        // No failure from the live loop means that it ended on a stop request.
        if (!loop_end) return end(End::kStopped);
        failure = *loop_end;
        // A connection that got this far starts the count afresh: the next wait is 2 s again and
        // the time budget begins anew.
        attempt = 1;
        lost_at_ms.reset();
      }
    }

    // The decision after a failed attempt or a lost connection.
    if (rtmp_stop_requested(session)) return end(End::kStopped);
    // A stream that was never on air gets no retry: its first failure ends it, permanent or not.
    const bool ever_live = with_rtmp_status(session, [](RtmpStatus& s) { return s.on_air_start_ms.has_value(); });
    if (!ever_live) return end(End::kFailed, failure.text);
    if (failure.permanent) return end(End::kLost, failure.text);
    const std::chrono::milliseconds delay = reconnect_delay(attempt);
    const std::uint64_t t = session.now_ms();
    const std::uint64_t spent = lost_at_ms ? t - *lost_at_ms : 0;
    // Gives up when the next wait would end more than 300 s after the loss. With 280 s spent,
    // 280000 + 15000 = 295000 still waits; with 286 s, 301000 ends the stream.
    if (spent + static_cast<std::uint64_t>(delay.count()) > 300000) return end(End::kLost, failure.text);
    log::warn(kLogTarget, "Connection lost, attempt " + std::to_string(attempt) + ": " + failure.text);
    // The live figures go back to zero, so the status does not show the rates of a dead
    // connection. Picture size and on-air start stay.
    with_rtmp_status(session, [&](RtmpStatus& s) {
      s.phase = RtmpPhase::kReconnecting;
      s.connected = false;
      s.publishing = false;
      s.attempt = attempt;
      s.error = failure.text;
      s.dropped = 0;
      s.warning.reset();
      s.kbps = 0;
      s.fps = 0.0f;
      s.dropped_pct = 0;
      s.backlog = false;
    });
    if (stopped_while_waiting(session, Clock::now() + delay)) return end(End::kStopped);
    // Set at the first failure of a row, with the time from before the wait, so waits count
    // towards the budget. After a loss at 100000, a retry failing at 103000 has spent 3000; with
    // the 4000 wait of attempt 2 that makes 7000.
    if (!lost_at_ms) lost_at_ms = t;
  }
}

void start_rtmp_thread(shell::App& app, const std::string& label, RtmpTarget target,
                       std::shared_ptr<RtmpSession> session) {
  // The thread owns its label, target and session pointer, so the caller may drop its own. `app`
  // is held by reference and nothing joins the thread, so it must outlive the stream.
  std::thread([&app, label, target = std::move(target), session = std::move(session)] {
    rtmp_stream_thread(app, label, target, session);
  }).detach();
}

}  // namespace lumenark::rtmp

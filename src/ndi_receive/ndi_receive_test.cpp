// The receive side with the stand-in runtime as the process's runtime. The tests assert on the calls
// the stand-in recorded and on what callers are answered, never on how fast anything ran.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "frame-jpeg/frame_answer.h"
#include "ndi_receive/ndi_receiver.h"
#include "ndi_receive/ndi_runtime.h"
#include "ndi_receive/testing/standin_control.h"
#include "shell/plugins/log/log.h"

namespace lumenark::ndi_receive {
namespace {

using namespace std::chrono_literals;
using testing::call_arg;
using testing::StandinControl;

// Controls the same library file that the environment below hands over, so what is set here is
// what the receivers meet, and their calls are recorded here.
const StandinControl& standin() {
  static StandinControl control(NDI_STANDIN_PATH);
  return control;
}

// The whole binary shares one runtime: the full stand-in, set before anything asks for it.
class StandinRuntime : public ::testing::Environment {
 public:
  // The missing first path makes every test depend on the loader moving on to the next candidate.
  // The hand-over has to precede the first request, because the outcome of the search is kept for
  // the process.
  void SetUp() override { set_library_paths({"/nonexistent/libndi.so.6", NDI_STANDIN_PATH}); }
};
// Runs during static initialisation, so the environment is registered before the tests start.
// GoogleTest takes ownership of the object, hence no delete.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new StandinRuntime);

// Polls every 20 ms and stops at the first success. The predicate may run many times, so its side
// effects, such as requests that keep a receiver in use, are repeated too.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 8000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last try after the deadline, so a condition met during the final sleep, or during a slow
  // predicate, still counts.
  return pred();
}

// Copies instead of casting the pointer, since a byte buffer need not be aligned for floats. Up to
// three trailing bytes are dropped.
std::vector<float> floats_of(const std::vector<std::uint8_t>& bytes) {
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

// Reports failure through the result: an unreadable header leaves the pixels empty, and a failed
// decode clears them, so callers must check the size of rgb before trusting its contents.
Decoded decode_jpeg(const std::vector<std::uint8_t>& jpeg) {
  Decoded d;
  tjhandle h = tjInitDecompress();
  int subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &d.width, &d.height, &subsampling, &colourspace) == 0) {
    d.rgb.resize(static_cast<std::size_t>(d.width) * d.height * 3);
    // A pitch of 0 means rows packed without padding, which matches the width * height * 3 bytes
    // reserved above.
    if (tjDecompress2(h, jpeg.data(), jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0) != 0) d.rgb.clear();
  }
  tjDestroy(h);
  return d;
}

// Calls load_runtime with its own lists, apart from the runtime the other tests share. The spare
// library has separate controls, so making it fail does not disturb them.
TEST(NdiRuntimeLoading, PassesOverCandidatesThatLackEntryPointsOrWillNotInitialise) {
  const StandinControl spare(NDI_STANDIN_SPARE_PATH);
  spare.fail("NDIlib_initialize");
  // Each of the first three candidates drops out at a different stage: the file is absent, entry
  // points are lacking, initialisation answers false. That leaves the fourth, which shows that the
  // camera group is optional.
  std::optional<NdiRuntime> runtime =
      load_runtime({"/nonexistent/libndi.so.6", NDI_STANDIN_LACKING_PATH, NDI_STANDIN_SPARE_PATH, NDI_STANDIN_NO_OPTIONAL_PATH});
  ASSERT_TRUE(runtime.has_value());
  // The last candidate was chosen: it is the one without the camera group.
  EXPECT_FALSE(runtime->ptz.has_value());
  EXPECT_EQ(spare.calls_of("NDIlib_initialize"), std::vector<std::string>{"NDIlib_initialize answer=0"});
  // Entry points are looked up before initialisation, so a library that lacks some must not have
  // been called at all.
  EXPECT_TRUE(StandinControl(NDI_STANDIN_LACKING_PATH).calls().empty());

  spare.unfail("NDIlib_initialize");
  runtime = load_runtime({NDI_STANDIN_LACKING_PATH, NDI_STANDIN_SPARE_PATH});
  ASSERT_TRUE(runtime.has_value());
  EXPECT_TRUE(runtime->ptz.has_value());
  EXPECT_FALSE(load_runtime({NDI_STANDIN_LACKING_PATH}).has_value());
  EXPECT_FALSE(load_runtime({}).has_value());
}

TEST(NdiSources, FirstListingWaitsThenListsSortedWithUrlsAndRetriesAFailedFinder) {
  // A finder that could not be created must not be remembered; the listing below has to create
  // another one, which is why two creations are counted.
  standin().fail("NDIlib_find_create_v2");
  Result<std::vector<NdiSource>> listed = list_sources();
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.message(), "NDI couldn't look for sources");
  standin().unfail("NDIlib_find_create_v2");

  standin().set("source", "camera b\tip:b");
  standin().set("source", "Camera A\tip:a");
  standin().set("source", "\xc3\x89glise");  // no URL
  // Bytes that are not valid UTF-8 must come out as the replacement character, ef bf bd, in the
  // name and in the URL alike, since these texts go on into JSON.
  standin().set("source", "bad \xff name\tip:\xfe");
  standin().set("source", "camera b\tip:b2");  // a duplicate stays a duplicate
  listed = list_sources();
  ASSERT_TRUE(listed.ok()) << listed.message();
  // The order ignores case: by plain byte values "Camera A" would come before "bad", because
  // capitals sort ahead of small letters.
  const std::vector<NdiSource> expected{
      {"bad \xef\xbf\xbd name", "ip:\xef\xbf\xbd"},
      {"Camera A", "ip:a"},
      {"camera b", "ip:b"},
      {"camera b", "ip:b2"},
      {"\xc3\x89glise", std::nullopt},
  };
  EXPECT_EQ(*listed, expected);
  ASSERT_EQ(standin().calls_of("NDIlib_find_create_v2").size(), 2u);
  EXPECT_EQ(standin().calls_of("NDIlib_find_create_v2")[1], "NDIlib_find_create_v2 show_local=1 groups=(null) extra_ips=(null)");
  // The waits asked for what remained of 2.5 s, starting from (almost) all of it.
  const auto waits = standin().calls_of("NDIlib_find_wait_for_sources");
  ASSERT_FALSE(waits.empty());
  // The lower bound leaves half a second for a slow computer between the start of the listing and
  // its first wait.
  const int first_wait = std::stoi(call_arg(waits[0], "timeout_ms"));
  EXPECT_GT(first_wait, 2000);
  EXPECT_LE(first_wait, 2500);

  // A later listing reuses the finder without waiting; the last URL of a name is the one kept.
  standin().set("clear-sources");
  standin().set("source", "camera b");
  listed = list_sources();
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(*listed, (std::vector<NdiSource>{{"camera b", std::nullopt}}));
  EXPECT_EQ(standin().calls_of("NDIlib_find_create_v2").size(), 2u);
  EXPECT_EQ(standin().calls_of("NDIlib_find_wait_for_sources").size(), waits.size());
  // The second listing gave this name no URL, and that did not erase the one known before. Camera
  // A has left the list altogether, yet its URL is still remembered.
  EXPECT_EQ(source_url("camera b"), "ip:b2");
  EXPECT_EQ(source_url("Camera A"), "ip:a");
  EXPECT_EQ(source_url("nobody"), std::nullopt);
}

TEST(NdiReceiver, AnswersJpegPicturesNewerThanSeenAndOpensWithTheRecordedUrl) {
  standin().set("source", "Cam1\tip:cam1");
  // Listing first is what records the URL; the receiver opened below looks it up by name.
  ASSERT_TRUE(list_sources().ok());
  standin().set("video", "2400x300");
  // Seen 0 means no picture yet, so the first one posted, numbered 1 or later, is new enough.
  Result<std::vector<std::uint8_t>> first = latest_frame("Cam1", 0);
  ASSERT_TRUE(first.ok()) << first.message();
  ASSERT_GT(first->size(), 10u);
  const std::uint64_t seq = frame_jpeg::frame_answer_sequence(*first);
  EXPECT_GE(seq, 1u);
  // The 2400 x 300 BGRX picture, reduced to 1920 pixels of width, with its colour in the right order
  // everywhere (the stand-in pads each row with white, which must not show).
  const Decoded picture = decode_jpeg({first->begin() + 8, first->end()});
  // The height follows the width: 300 * 1920 / 2400 = 240.
  EXPECT_EQ(picture.width, 1920);
  EXPECT_EQ(picture.height, 240);
  ASSERT_EQ(picture.rgb.size(), 1920u * 240u * 3u);
  const std::uint8_t want[3] = {0xe0, 0x80, 0x20};  // the stand-in's red, green, blue
  for (std::size_t i = 0; i < picture.rgb.size(); ++i) {
    // JPEG is lossy, so 8 steps are allowed. Swapped red and blue would be off by 192, and white
    // padding by at least 31, so both would still be caught.
    ASSERT_NEAR(picture.rgb[i], want[i % 3], 8) << "pixel " << i / 3 << " channel " << i % 3;
  }

  Result<std::vector<std::uint8_t>> next = latest_frame("Cam1", seq);
  ASSERT_TRUE(next.ok());
  EXPECT_GT(frame_jpeg::frame_answer_sequence(*next), seq);

  const auto created = standin().calls_of("NDIlib_recv_create_v3");
  // Both requests for Cam1 were served by one receiver; a second creation would mean that the
  // first was not reused.
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0], "NDIlib_recv_create_v3 name=Cam1 url=ip:cam1 color_format=0 bandwidth=100 fields=0 receiver=Lumenark");
  // Sound was not asked for, so no capture offered a sound record; every picture was given back.
  for (const std::string& line : standin().calls_of("NDIlib_recv_capture_v2")) {
    EXPECT_EQ(call_arg(line, "audio"), "0");
    EXPECT_EQ(call_arg(line, "metadata"), "0");
    EXPECT_EQ(call_arg(line, "timeout_ms"), "250");
  }
  EXPECT_TRUE(eventually([] { return !standin().calls_of("NDIlib_recv_free_video_v2 width=2400").empty(); }));
}

TEST(NdiReceiver, ResamplesA44100HzMonoSourceTo48kHzStereo) {
  // Each frame is 441 samples at 44,100 Hz, which is 10 ms, and should become 480 stereo frames at
  // 48 kHz.
  standin().set("audio", "44100/1/441");
  Result<std::vector<std::uint8_t>> first = take_audio("Mic");
  ASSERT_TRUE(first.ok());
  std::vector<float> got = floats_of(*first);
  const auto start = std::chrono::steady_clock::now();
  // Draining all along keeps the queue below its half-second limit; sound trimmed there would make
  // the total fall short.
  while (std::chrono::steady_clock::now() - start < 1500ms) {
    Result<std::vector<std::uint8_t>> more = take_audio("Mic");
    ASSERT_TRUE(more.ok());
    const std::vector<float> f = floats_of(*more);
    got.insert(got.end(), f.begin(), f.end());
  }
  // The source is silenced before counting, so that the frames given back and the floats collected
  // describe the same sound. The later calls fetch what was still queued.
  standin().set("audio", "");
  std::this_thread::sleep_for(100ms);
  for (int i = 0; i < 3; ++i) {
    const std::vector<float> f = floats_of(*take_audio("Mic"));
    got.insert(got.end(), f.begin(), f.end());
  }
  const std::size_t frames_in = standin().calls_of("NDIlib_recv_free_audio_v2").size();
  ASSERT_GT(frames_in, 20u);
  ASSERT_EQ(got.size() % 2, 0u);
  // Comes to 480 for each input frame, so 100 frames give 48,000. The tolerance of 2 covers the
  // whole run: losing one output per input frame would exceed it, as more than 20 frames are
  // required.
  const double expected = frames_in * 441 * 48000.0 / 44100.0;
  EXPECT_NEAR(static_cast<double>(got.size() / 2), expected, 2.0);
  // Mono goes to both sides unchanged, so exact equality is right here; a slip of one float in the
  // interleaving would also show.
  for (std::size_t i = 0; i < got.size(); i += 2) ASSERT_EQ(got[i], got[i + 1]) << "frame " << i / 2;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // Resumes after the match, so overlapping matches count once. The part must not be empty, or the
  // search would never advance.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

TEST(NdiReceiver, DropsSoundAtAnAbsurdRateWithOneWarningAndGoesOnWhenTheRateIsSound) {
  // The process number keeps test processes running at the same time out of each other's log.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("ndi-rate-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  log::configure({.to_stdout = false, .log_dir = dir.string()});
  // 400 samples at 1 Hz: resampled, one frame would be 19,200,000 stereo frames.
  standin().set("audio", "1/1/400");
  ASSERT_TRUE(take_audio("Odd").ok());
  // Only this source sends frames of 400 samples, so the prefix picks out its frames. Waiting for
  // ten more gives a warning repeated per frame ample chance to appear.
  const std::size_t frames_before = standin().calls_of("NDIlib_recv_free_audio_v2 samples=400").size();
  ASSERT_TRUE(eventually([&] {
    Result<std::vector<std::uint8_t>> sound = take_audio("Odd");
    EXPECT_TRUE(sound.ok() && sound->empty());
    return standin().calls_of("NDIlib_recv_free_audio_v2 samples=400").size() >= frames_before + 10;
  }));
  const std::string logged = read_file(log::file_path());
  EXPECT_EQ(count_of(logged, "[ndi_receive][WARN] The NDI source Odd sends sound at 1 Hz; its sound is left out"), 1u)
      << logged;

  // The same receiver must take this up: a refused rate drops the frame, not the source.
  standin().set("audio", "48000/2/480");
  EXPECT_TRUE(eventually([] {
    Result<std::vector<std::uint8_t>> sound = take_audio("Odd");
    return sound.ok() && !sound->empty();
  }));
  standin().set("audio", "");
  // Logging is configured anew before its directory is removed.
  log::configure({});
  std::filesystem::remove_all(dir);
}

TEST(NdiReceiver, CameraOrdersReachTheRuntimeWithItsLimits) {
  // Support can be reported only once the receiver is open, so the first answers may be false.
  EXPECT_TRUE(eventually([] { return ptz_supported("PTZ1"); }));
  struct Case {
    visca::PtzMove order;
    std::string line;
  };
  // Speeds are held to -1 to 1, and pan changes sign while tilt does not: pan 2.0 becomes 1 and
  // then -1, pan -0.25 becomes 0.25. Presets are held to 0 to 99 and the recall speed to 0 to 1.
  const std::vector<Case> cases{
      {{visca::PanTilt{2.0f, 0.5f}}, "NDIlib_recv_ptz_pan_tilt_speed pan=-1.000000 tilt=0.500000"},
      {{visca::PanTilt{-0.25f, -3.0f}}, "NDIlib_recv_ptz_pan_tilt_speed pan=0.250000 tilt=-1.000000"},
      {{visca::Zoom{-7.0f}}, "NDIlib_recv_ptz_zoom_speed speed=-1.000000"},
      {{visca::Focus{0.75f}}, "NDIlib_recv_ptz_focus_speed speed=0.750000"},
      {{visca::AutoFocus{}}, "NDIlib_recv_ptz_auto_focus"},
      {{visca::Recall{120, 3.0f}}, "NDIlib_recv_ptz_recall_preset preset=99 speed=1.000000"},
      {{visca::Recall{4, -1.0f}}, "NDIlib_recv_ptz_recall_preset preset=4 speed=0.000000"},
      {{visca::Store{-5}}, "NDIlib_recv_ptz_store_preset preset=0"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(ptz_move("PTZ1", c.order)) << c.line;
    // The text before the first space is the entry point's name. Looking at its latest call alone
    // keeps the two pan and tilt rows, and the two recalls, apart.
    const std::vector<std::string> made = standin().calls_of(c.line.substr(0, c.line.find(' ')));
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made.back(), c.line);
  }
  // A refusal by the runtime must reach the caller as false, not be taken for a move made.
  standin().fail("NDIlib_recv_ptz_zoom_speed");
  EXPECT_FALSE(ptz_move("PTZ1", {visca::Zoom{0.5f}}));
  // A receiver made for camera control alone does not encode pictures.
  standin().set("video", "64x32");
  // Longer than one capture wait of 250 ms, so the receiver has time to meet a picture.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(standin().calls_of("NDIlib_recv_free_video_v2").empty());
  // The receiver's own thread may post to the slot, so the sequence is read under the slot's
  // mutex. Pictures were captured and given back, as checked above, yet 0 means that none was
  // posted.
  std::shared_ptr<NdiReceiver> receiver = receiver_for("PTZ1");
  std::lock_guard lock(receiver->slot.mutex);
  EXPECT_EQ(receiver->slot.sequence, 0u);
}

TEST(NdiReceiver, AnIdleReceiverEndsAndALaterCallStartsAfresh) {
  standin().set("video", "64x32");
  Result<std::vector<std::uint8_t>> first = latest_frame("Idle", 0);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(frame_jpeg::frame_answer_sequence(*first), 1u);
  ASSERT_TRUE(latest_frame("Idle", 1).ok());
  ASSERT_TRUE(receiver_registered("Idle"));
  // Asking whether a receiver is registered does not count as using it, otherwise this poll would
  // keep it alive.
  EXPECT_TRUE(eventually([] { return !receiver_registered("Idle"); }));
  // Checked as soon as the name is gone, so the runtime's receiver has to be destroyed before the
  // registry lets go of the name.
  EXPECT_EQ(standin().calls_of("NDIlib_recv_destroy source=Idle").size(), 1u);

  // The caller still holds 40 from a receiver that has ended. The new one counts from 1 again, and
  // its picture must be answered although 1 is below 40.
  Result<std::vector<std::uint8_t>> again = latest_frame("Idle", 40);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(frame_jpeg::frame_answer_sequence(*again), 1u);
  EXPECT_EQ(standin().calls_of("NDIlib_recv_create_v3 name=Idle").size(), 2u);
}

TEST(NdiReceiver, SetUpFailuresReachTheCallerAndTheNextRequestTriesAgain) {
  // The explicit length of 7 keeps the bytes after the zero. The runtime takes names as C strings,
  // so this one would be cut to "Cam" and could open another source.
  Result<std::vector<std::uint8_t>> nul = latest_frame(std::string("Cam\0era", 7), 0);
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.message(), "That NDI source's name can't be used");

  standin().fail("NDIlib_recv_create_v3");
  Result<std::vector<std::uint8_t>> refused = latest_frame("Shy", 0);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "NDI couldn't open that source");
  // The failed receiver has to leave the registry, or later requests would go on meeting its error
  // instead of starting a new one.
  EXPECT_TRUE(eventually([] { return !receiver_registered("Shy"); }));
  // take_audio never reports the slot's errors.
  Result<std::vector<std::uint8_t>> sound = take_audio("Shy");
  ASSERT_TRUE(sound.ok());
  EXPECT_TRUE(sound->empty());

  standin().unfail("NDIlib_recv_create_v3");
  standin().set("video", "64x32");
  // An answer of just eight bytes is a sequence without a picture, so more than eight are needed
  // to show recovery.
  EXPECT_TRUE(eventually([] {
    Result<std::vector<std::uint8_t>> answer = latest_frame("Shy", 0);
    return answer.ok() && answer->size() > 8;
  }));
}

TEST(NdiReceiver, WarnsAfterFiveSecondsWithoutPicturesAndClearsOnTheNextOne) {
  standin().set("video", "");
  Result<std::vector<std::uint8_t>> answer = latest_frame("Gone", 0);
  // Before the five seconds are up the answers are ok but hold no picture. The 8 s limit leaves
  // room for the warning to appear.
  ASSERT_TRUE(eventually([&] {
    answer = latest_frame("Gone", 0);
    return !answer.ok();
  }));
  EXPECT_EQ(answer.message(), "No picture from Gone. Check it's on and on this network.");
  standin().set("video", "64x32");
  EXPECT_TRUE(eventually([&] {
    answer = latest_frame("Gone", 0);
    return answer.ok() && answer->size() > 8;
  }));
}

TEST(NdiReceiver, WaitsForAPictureNewerThanSeenThenAnswersTheSequenceAlone) {
  standin().set("video", "");
  // Creates the receiver without asking for a picture. The answer then carries the slot's own
  // sequence, 0, and does not echo the 7 passed in.
  receiver_for("Still");
  // Nothing posted yet: the wait ends with eight zero bytes.
  Result<std::vector<std::uint8_t>> answer = latest_frame("Still", 7);
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, std::vector<std::uint8_t>(8, 0));
}

TEST(SoundFrames, AppendAsInterleavedStereoAt48kHz) {
  struct Case {
    const char* what;
    int rate;
    int channels;
    std::vector<float> planar;  // channels blocks of equal length
    std::vector<float> expected;
    bool taken = true;
  };
  // At 24,000 Hz each output moves half an input sample, starting from the silence before the
  // first one: from 0 to 2 gives 0 and 1, from 2 to 4 gives 2 and 3. The 4 itself is left for the
  // next frame to continue from.
  const std::vector<Case> cases{
      {"stereo at 48 kHz passes through", 48000, 2, {1, 2, 3, -1, -2, -3}, {1, -1, 2, -2, 3, -3}},
      {"mono is duplicated", 48000, 1, {0.5f, 0.25f}, {0.5f, 0.5f, 0.25f, 0.25f}},
      {"channels beyond two are ignored", 48000, 4, {1, 2, 3, 4}, {1, 2}},
      {"a rate of zero adds nothing", 0, 1, {1, 2}, {}, false},
      {"a half rate steps through the input twice per sample", 24000, 1, {2, 4},
       {0, 0, 1, 1, 2, 2, 3, 3}},
      {"just below the lowest is refused", 7999, 1, {1, 2}, {}, false},
      {"just above the highest is refused", 384001, 1, {1, 2}, {}, false},
      {"a negative rate is refused", -48000, 1, {1, 2}, {}, false},
  };
  for (const Case& c : cases) {
    SoundState sound;
    std::vector<float> data = c.planar;
    // Per channel, as the record wants it: the four-channel case has one sample in each block, so
    // 1 and 2 are left and right while 3 and 4 are ignored.
    const int samples = static_cast<int>(data.size()) / c.channels;
    ndi_api::AudioFrame frame{c.rate, c.channels, samples, 0, data.data(), samples * 4, nullptr, 0};
    EXPECT_EQ(append_sound_frame(sound, frame), c.taken) << c.what;
    EXPECT_EQ(std::vector<float>(sound.queue.begin(), sound.queue.end()), c.expected) << c.what;
  }
  // The two ends of the rates taken: 480 input samples give 48000 / rate times as many.
  for (int rate : {8000, 384000}) {
    SoundState sound;
    std::vector<float> data(480, 0.5f);
    ndi_api::AudioFrame frame{rate, 1, 480, 0, data.data(), 480 * 4, nullptr, 0};
    EXPECT_TRUE(append_sound_frame(sound, frame)) << rate;
    // At 8,000 Hz that is 2,880 stereo frames and at 384,000 Hz it is 60; both limits are
    // themselves accepted.
    EXPECT_NEAR(static_cast<double>(sound.queue.size() / 2), 480 * 48000.0 / rate, 1.0) << rate;
  }
}

TEST(SoundFrames, ResamplingCarriesAcrossFramesAndTheQueueKeepsTheNewestHalfSecond) {
  // The position between input samples lives in the state, not in the call. Rounding afresh at
  // each of the 100 frames could drift by far more than the one output allowed.
  SoundState sound;
  std::vector<float> block(441 * 2, 0.0f);
  ndi_api::AudioFrame frame{44100, 2, 441, 0, block.data(), 441 * 4, nullptr, 0};
  std::size_t total = 0;
  for (int i = 0; i < 100; ++i) {  // one second of input
    append_sound_frame(sound, frame);
    total += sound.queue.size();
    // Emptied by hand so that the half-second limit cannot trim the count; the resampling position
    // is left alone.
    sound.queue.clear();
  }
  EXPECT_NEAR(static_cast<double>(total / 2), 48000.0, 1.0);

  SoundState full;
  std::vector<float> ramp(30000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
  ndi_api::AudioFrame big{48000, 1, 30000, 0, ramp.data(), 30000 * 4, nullptr, 0};
  append_sound_frame(full, big);
  ASSERT_EQ(full.queue.size(), kSoundQueueFloats);
  // The limit is 48,000 floats, or 24,000 stereo frames, so of 30,000 samples the oldest 6,000 go
  // and sample 6000 comes first.
  EXPECT_EQ(full.queue.front(), 6000.0f);
  EXPECT_EQ(full.queue.back(), 29999.0f);
}

TEST(NdiReceiver, AProcessThatEndsWhileReceiversRunEndsCleanly) {
  // A fresh process for the statement, so that the stand-in loads inside it, after the pause below is
  // registered: the pause then runs after the stand-in's teardown, while the receivers still capture.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A receiver that touches freed state would most likely die by a signal, which does not match an
  // exit with code 0.
  EXPECT_EXIT(
      {
        // The pause fills the heap the teardown freed, as a process's last steps may, so that what
        // a receiver finds of torn-down state is garbage rather than still-readable memory.
        std::atexit([] {
          static void* kept[4096];  // reachable, so no leak is reported
          std::size_t n = 0;
          // Longer than a capture's 250 ms wait, so captures begun before the exit can return
          // while the pause still runs.
          const auto until = std::chrono::steady_clock::now() + 300ms;
          while (std::chrono::steady_clock::now() < until) {
            for (std::size_t size = 16; size <= 512 && n < std::size(kept); size += 16) {
              // The index moves on only after a successful allocation, so a failed one leaves no
              // gap. One round makes 32 blocks, from 16 to 512 bytes, and the array is full after
              // 128 rounds.
              if ((kept[n] = std::malloc(size)) != nullptr) std::memset(kept[n++], 0xa5, size);
            }
            std::this_thread::sleep_for(1ms);
          }
        });
        standin().set("video", "2400x300");
        for (int i = 0; i < 12; ++i) (void)latest_frame("Leaving " + std::to_string(i), 0);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Linux gives this figure in KiB. It is a high-water mark that never falls, so a difference shows
// only growth beyond the earlier peak.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(SoundFrames, ALongFrameAtTheLowestRateNeverHoldsMoreThanTheQueue) {
  // 8 MB of input that makes 12,000,000 stereo frames: 96 MB had they all been queued before the trim.
  constexpr int kSamples = 2'000'000;
  std::vector<float> ramp(kSamples);
  for (int i = 0; i < kSamples; ++i) ramp[i] = static_cast<float>(i);
  // Read after the ramp has been filled, so its 8 MB are already in the peak and only what the
  // resampling adds is measured.
  const long before = peak_rss_kib();
  SoundState sound;
  ndi_api::AudioFrame frame{8000, 1, kSamples, 0, ramp.data(), kSamples * 4, nullptr, 0};
  ASSERT_TRUE(append_sound_frame(sound, frame));
  EXPECT_LT(peak_rss_kib() - before, 32 * 1024) << "KiB more at the peak";
  ASSERT_EQ(sound.queue.size(), kSoundQueueFloats);
  // The newest half second: the last output lies 5/6 of the way from the next-to-last sample.
  const float last = static_cast<float>(kSamples - 2) + 5.0f / 6.0f;
  EXPECT_NEAR(sound.queue.back(), last, 1e-3);
  // The front lies 23,999 outputs earlier, or 3999.8333 samples, at about 1995999. Both tolerances
  // are finer than the 0.125 between neighbouring floats, so the values must round to the same
  // float.
  EXPECT_NEAR(sound.queue.front(), last - (kSoundQueueFloats / 2 - 1) / 6.0f, 1e-2);
}

}  // namespace
}  // namespace lumenark::ndi_receive

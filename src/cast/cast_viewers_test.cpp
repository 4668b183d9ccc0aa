// What viewers fetch through the cast service: media and library answers relayed from the console,
// live pictures and the program sound, against real HTTP and WebSocket clients on loopback. Each test
// runs the service on a block of free ports of its own.
#include <utility>  // before Asio

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include "audio/audio_bus.h"
#include "camera/live_frame.h"
#include "cast/cast_server.h"
#include "cast/console_lanes.h"
#include "cast/live_sync.h"
#include "cast/media_relay.h"
#include "cast/testing/cast_clients.h"
#include "cast/testing/fake_app.h"
#include "frame-jpeg/frame_answer.h"
#include "screen/screen_sources.h"

namespace lumenark::cast {
namespace {

using Clock = std::chrono::steady_clock;
using testing::FakeApp;
using testing::http_get;
using testing::HttpReply;
using testing::RawClient;
using testing::WsClient;

// Polls the condition up to 2000 times with 10 ms between tries, about 20 s in all, then gives up
// with false, so a broken test fails instead of hanging. The condition runs on the calling thread
// and may run many times, so it must be repeatable.
template <typename F>
bool eventually(F condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more look, for a condition that came true during the last sleep.
  return condition();
}

shell::Bytes bytes_of(std::string_view text) { return shell::Bytes(text.begin(), text.end()); }

class CastViewersTest : public ::testing::Test {
 protected:
  // The check covers tests that never start a server or drop it themselves. One test stops the
  // server in its body, so stopping a second time must stay harmless.
  void TearDown() override {
    if (server) stop_cast_server(*server);
  }

  testing::PortBlock ports;

  // The loopback probe keeps the address lookup off the machine's real network, and the 1 ms
  // back-off unit keeps tests that send wrong PINs short. Tests that need other limits change this
  // copy and pass it to start_with.
  static CastSettings test_settings() {
    CastSettings settings;
    settings.route_probe = {boost::asio::ip::make_address("127.0.0.1"), 80};
    settings.default_pin = "2468";
    settings.pin_backoff_unit = std::chrono::milliseconds(1);
    return settings;
  }

  // The defaults equal those of CastSettings. A test that lets a wait run out passes a short one;
  // a test that must tell an answer from a timeout passes a long one.
  std::uint16_t start(std::chrono::milliseconds media_wait = std::chrono::seconds(8),
                      std::chrono::milliseconds library_wait = std::chrono::seconds(5)) {
    CastSettings settings = test_settings();
    settings.media_wait = media_wait;
    settings.library_wait = library_wait;
    return start_with(std::move(settings));
  }

  // Returns 0 when the service does not start. It uses EXPECT rather than ASSERT because a
  // function returning a value cannot use ASSERT, so the test goes on after a failure here.
  std::uint16_t start_with(CastSettings settings) {
    EXPECT_TRUE(ports.found()) << "no ten free ports in a row between 20000 and 32000 on this machine";
    settings.first_port = ports.first();
    // The block is held until this moment, and the service then binds in the same range. The first
    // port must already have been read into the settings.
    ports.release_all();
    server = std::make_shared<CastServer>(std::move(settings));
    auto status = cast_start(app, *server);
    EXPECT_TRUE(status.ok()) << (status.ok() ? "" : status.message());
    return status.ok() ? status->port : 0;
  }

  // The lock covers only the lookup; the reference is used after it is released. It is therefore
  // valid only between a successful start and the stop of that run, and `running` must hold a
  // value.
  CastShared& shared() {
    std::lock_guard lock(server->running_mutex);
    return *server->running->shared;
  }

  // The body is a local passed by pointer, so the pointer is good only for the length of the call.
  // A type of nullopt stands for an item handed over without one.
  Status put_media(const std::string& id, std::optional<std::string> type, std::string_view bytes) {
    shell::Bytes body = bytes_of(bytes);
    return store_cast_media(*server, id, std::move(type), Result<const shell::Bytes*>(&body));
  }

  // Returns copies of the matching events sent so far and consumes none, so a later call counts
  // the earlier ones again.
  std::vector<testing::SentEvent> events_named(std::string_view name) {
    std::vector<testing::SentEvent> found;
    for (auto& event : app.events()) {
      if (event.event == name) found.push_back(event);
    }
    return found;
  }

  // Takes the decoded id, "pic 1", not the "pic%201" of the request path.
  std::size_t media_waiters(const std::string& id) {
    return shared().media.waiting(id);
  }

  // Declared before `server` so that it is destroyed after it: the run's shared state holds a
  // plain pointer to the app.
  FakeApp app;
  std::shared_ptr<CastServer> server;
};

TEST_F(CastViewersTest, TwoViewersAskingForOneMissingItemCauseOneEventAndOnePutAnswersBoth) {
  // Each request needs a thread of its own, because http_get blocks until the answer comes.
  std::uint16_t port = start();
  auto first = std::async(std::launch::async, [&] { return http_get(port, "/media/pic%201"); });
  auto second = std::async(std::launch::async, [&] { return http_get(port, "/media/pic%201"); });
  // Both must be waiting before the item arrives. Otherwise the second could be served from the
  // store, and the test would no longer show that one put answers two waiters.
  ASSERT_TRUE(eventually([&] { return media_waiters("pic 1") == 2; }));
  ASSERT_TRUE(put_media("pic 1", "image/png", "PNG!").ok());
  for (auto* reply : {&first, &second}) {
    HttpReply r = reply->get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "PNG!");
    EXPECT_EQ(r.header("content-type"), "image/png");
    EXPECT_EQ(r.header("cache-control"), "public, max-age=86400");
  }
  auto asked = events_named("cast-need-media");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].window, "main");
  EXPECT_EQ(asked[0].payload, "pic 1");

  // Stored: answered at once, and a new item under the id replaces it.
  ASSERT_TRUE(put_media("pic 1", "image/jpeg", "J").ok());
  HttpReply again = http_get(port, "/media/pic%201");
  EXPECT_EQ(again.body, "J");
  EXPECT_EQ(again.header("content-type"), "image/jpeg");
  // Still one event: neither the second put nor a request for a stored item asks the console.
  EXPECT_EQ(events_named("cast-need-media").size(), 1u);
}

// Each kind of event waits for a busy console in its own lane: a flood of one never delays or
// pushes out another, and a command above all never waits behind states or viewers' requests.
TEST_F(CastViewersTest, EachKindOfConsoleEventTravelsInALaneOfItsOwn) {
  // Nobody answers the media and library requests below, so short waits let them end quickly with
  // 404 and 504. Their events are sent all the same.
  std::uint16_t port = start(std::chrono::milliseconds(100), std::chrono::milliseconds(100));
  WsClient viewer(port);
  ASSERT_TRUE(viewer.connected());
  ASSERT_TRUE(viewer.send(R"({"type":"UPDATE_STATE","state":1})"));
  // Waiting for each event before causing the next fixes their order, which the comparison by
  // index below relies on. The HTTP calls further down do the same by blocking until answered.
  ASSERT_EQ(app.wait_events(1).size(), 1u);
  ASSERT_TRUE(viewer.send(R"({"type":"REMOTE_COMMAND","pin":"2468","action":"next","commandId":"ws"})"));
  ASSERT_EQ(app.wait_events(2).size(), 2u);
  EXPECT_EQ(testing::http_post_json(port, "/api/remote/command", R"({"pin":"2468","action":"next","commandId":"post"})")
                .status,
            200);
  EXPECT_EQ(http_get(port, "/media/missing").status, 404);
  EXPECT_EQ(http_get(port, "/api/library/search?q=grace&pin=2468").status, 504);
  const auto events = app.wait_events(5);
  ASSERT_EQ(events.size(), 5u);
  const std::vector<std::pair<std::string, std::string>> lanes = {
      {"cast-message", viewer_state_lane().name},   {"cast-message", remote_command_lane().name},
      {"cast-message", remote_command_lane().name}, {"cast-need-media", viewer_request_lane().name},
      {"cast-library-search", viewer_request_lane().name}};
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    EXPECT_EQ(events[i].event, lanes[i].first) << i;
    EXPECT_EQ(events[i].lane, lanes[i].second) << events[i].event << " " << events[i].payload.dump();
  }
  // The loop only compares with whatever the lane functions return and would pass even if they all
  // returned one name. These two checks rule out commands sharing a lane with states or requests.
  EXPECT_NE(viewer_state_lane().name, remote_command_lane().name);
  EXPECT_NE(viewer_request_lane().name, remote_command_lane().name);
}

TEST_F(CastViewersTest, RefusedItemAnswersTheWaitingViewer404AtOnce) {
  // The 30 s wait is far above the 10 s bound checked below, so a 404 within that bound must come
  // from the refusal and not from the wait running out.
  std::uint16_t port = start(std::chrono::seconds(30));
  struct Case {
    const char* what;
    std::optional<std::string> type;
    std::string bytes;
  };
  // The size limit is 25 * 1024 * 1024 = 26214400 bytes, so the second case is one byte over it.
  // The third shows that the type is matched with case.
  const Case refused[] = {
      {"no bytes", "image/png", ""},
      {"one byte too many", "image/png", std::string(26214401, 'x')},
      {"capital I", "Image/png", "x"},
      {"no type", std::nullopt, "x"},
      {"not a picture", "text/plain", "x"},
  };
  int n = 0;
  for (const Case& c : refused) {
    const std::string id = "item-" + std::to_string(n++);
    const Clock::time_point asked = Clock::now();
    // The lambda holds `id` by reference; get() in the same pass of the loop ends the request
    // before `id` goes away.
    auto waiting = std::async(std::launch::async, [&] { return http_get(port, "/media/" + id); });
    ASSERT_TRUE(eventually([&] { return media_waiters(id) == 1; })) << c.what;
    // Handing over an unusable item still reports success to the console; the refusal shows only
    // in the viewer's 404.
    ASSERT_TRUE(put_media(id, c.type, c.bytes).ok()) << c.what;
    HttpReply r = waiting.get();
    EXPECT_EQ(r.status, 404) << c.what;
    EXPECT_TRUE(r.body.empty()) << c.what;
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(10)) << c.what;
    EXPECT_EQ(media_waiters(id), 0u) << c.what;
  }
  // The smallest and the largest item that fit are kept.
  ASSERT_TRUE(put_media("tiny", "image/", "x").ok());
  // The bare "image/" is accepted, so nothing has to follow the slash.
  EXPECT_EQ(http_get(port, "/media/tiny").body, "x");
  ASSERT_TRUE(put_media("large", "image/png", std::string(26214400, 'y')).ok());
  EXPECT_EQ(http_get(port, "/media/large").body.size(), 26214400u);
}

TEST_F(CastViewersTest, AViewerThatGaveUpLetsTheNextRequestAskTheConsoleAgain) {
  // The 300 ms wait runs out in both requests. If the first left its waiter behind, the second
  // would join it and no second event would be sent.
  std::uint16_t port = start(std::chrono::milliseconds(300));
  EXPECT_EQ(http_get(port, "/media/never").status, 404);
  EXPECT_EQ(media_waiters("never"), 0u);
  EXPECT_EQ(http_get(port, "/media/never").status, 404);
  EXPECT_EQ(events_named("cast-need-media").size(), 2u);
}

TEST_F(CastViewersTest, MediaIdAndBytesAreCheckedEvenWhileStopped) {
  // Never started, so `running` is empty and `settings` is null. The checks on id and body have to
  // work without a run.
  server = std::make_shared<CastServer>();
  shell::Bytes body = bytes_of("x");
  Status missing = store_cast_media(*server, std::nullopt, "image/png", Result<const shell::Bytes*>(&body));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "Missing media id");
  // An id holding a control character, here DEL, gets the same message as no id at all.
  EXPECT_EQ(store_cast_media(*server, "bad\x7f", "image/png", Result<const shell::Bytes*>(&body)).message(),
            "Missing media id");
  // A body that could not be read arrives as a failed Result, and its own message is passed on
  // unchanged.
  Status json = store_cast_media(*server, "a", "image/png", Result<const shell::Bytes*>(fail("Expected the picture's bytes")));
  EXPECT_EQ(json.message(), "Expected the picture's bytes");
  // An empty id counts as present, unlike nullopt, and a valid item is accepted even though no
  // server runs.
  EXPECT_TRUE(store_cast_media(*server, "", "image/png", Result<const shell::Bytes*>(&body)).ok());
  server.reset();
}

TEST_F(CastViewersTest, LibrarySearchNeedsThePinAsksTheConsoleAndIgnoresALateAnswer) {
  std::uint16_t port = start(std::chrono::seconds(8), std::chrono::milliseconds(400));
  HttpReply no_pin = http_get(port, "/api/library/search?q=abc");
  EXPECT_EQ(no_pin.status, 401);
  EXPECT_EQ(no_pin.body, R"({"error":"Invalid Remote PIN"})");
  // A request without a PIN costs a miss just as a wrong one does, so the two together make the
  // count of 2 below.
  EXPECT_EQ(http_get(port, "/api/library/search?q=abc&pin=2469").status, 401);
  // Wrong PINs here count in the same back-off as the remote routes; a right one resets it.
  EXPECT_EQ(shared().pin_attempts.misses("127.0.0.1"), 2u);
  // The PIN is checked before the console is asked, so refused searches send no event. They use up
  // no search id either: the first accepted one gets id 1.
  EXPECT_TRUE(events_named("cast-library-search").empty());

  // The PIN decodes to " 2468 " and matches because the spaces around it are trimmed. The `type`
  // parameter does not reach the console's event.
  auto answered = std::async(std::launch::async, [&] { return http_get(port, "/api/library/search?q=abc&pin=%202468%20&type=songs"); });
  ASSERT_TRUE(eventually([&] { return events_named("cast-library-search").size() == 1; }));
  EXPECT_EQ(events_named("cast-library-search")[0].payload, R"({"id":1,"q":"abc"})");
  // The misses are cleared as soon as the PIN is accepted, while the search itself is still
  // waiting for its answer.
  EXPECT_EQ(shared().pin_attempts.misses("127.0.0.1"), 0u);
  // The console's answer is relayed without being parsed, so even text that is not JSON comes back
  // as a 200 labelled application/json.
  answer_library_search(*server, 1, "not even [json");
  HttpReply r = answered.get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.body, "not even [json");

  // A search without `q` is allowed and reaches the console as an empty string. Nothing answers
  // it, so it ends after the 400 ms wait.
  HttpReply unanswered = http_get(port, "/api/library/search?pin=2468");
  EXPECT_EQ(unanswered.status, 504);
  EXPECT_EQ(unanswered.body, R"({"error":"Lumenark didn't answer.","results":[]})");
  EXPECT_EQ(events_named("cast-library-search").back().payload, R"({"id":2,"q":""})");
  answer_library_search(*server, 2, "late");  // dropped
  // Search 1 has already had its answer, so a second one finds no waiter. Neither stray answer may
  // be kept, or it could turn up in the third search.
  answer_library_search(*server, 1, "again");
  EXPECT_EQ(shared().library.waiting(), 0u);
  auto third = std::async(std::launch::async, [&] { return http_get(port, "/api/library/search?q=x&pin=2468"); });
  ASSERT_TRUE(eventually([&] { return events_named("cast-library-search").size() == 3; }));
  answer_library_search(*server, 3, "[3]");
  EXPECT_EQ(third.get().body, "[3]");
}

// A live-picture source the test controls: NDI sources by name, counted.
class FakeNdi final : public camera::NdiFrames {
 public:
  void runtime_once() override {}
  // The source name picks the behaviour: "Broken" fails, "Throws" throws, "Slow" takes 300 ms and
  // records how many run at once. Other names answer at once with picture number 7. Calls are
  // counted first, so failures count too.
  Result<std::vector<std::uint8_t>> latest_frame(const std::string& name, std::uint64_t seen) override {
    ++calls;
    if (name == "Broken") return fail("That NDI source isn't sending");
    if (name == "Throws") throw std::runtime_error("receiver crashed");
    if (name == "Slow") {
      const int now = ++running;
      // This `seen` hides the parameter inside the block only; the frame_answer call below still
      // gets the viewer's number.
      int seen = most_at_once.load();
      // Raises the maximum without a lock. A failed exchange reloads `seen` with the current
      // value, and the loop ends once that is at least `now`: with 2 already stored, a thread
      // holding 1 stops without writing.
      while (now > seen && !most_at_once.compare_exchange_weak(seen, now)) {
      }
      // Long enough for lookups let in together to overlap, so that the maximum shows them.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      --running;
    }
    return frame_jpeg::frame_answer(7, seen, {0xFF, 0xD8, 0x00, 0xFF, 0xD9});
  }
  std::atomic<int> calls{0};
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};
};

// One display (id 10) and one capturable window (id 77) that always have a small picture.
class FakeScreenLibrary final : public screen::ScreenLibrary {
 public:
  Result<std::vector<screen::DisplayEntry>> list_displays() override {
    screen::DisplayEntry d;
    d.id = 10;
    d.x = 0;
    d.y = 0;
    d.width = 64;
    d.height = 32;
    d.name = "left";
    return std::vector<screen::DisplayEntry>{d};
  }
  // Window 77 is the only one listed, so a lookup of any other id finds nothing. Its application
  // name and title make the label "notes: Notes" that the hint test uses.
  Result<std::vector<screen::WindowEntry>> list_windows() override {
    screen::WindowEntry w;
    w.id = 77;
    w.pid = 4242;
    w.minimized = false;
    w.width = 640;
    w.height = 320;
    w.title = "Notes";
    w.app_name = "notes";
    return std::vector<screen::WindowEntry>{w};
  }
  Result<frame_jpeg::RgbaImage> capture_display(const screen::DisplayEntry&) override { return picture(); }
  Result<frame_jpeg::RgbaImage> capture_window(const screen::WindowEntry&) override { return picture(); }

 private:
  // 16 by 8 pixels at 4 bytes each, 512 bytes all set to 90. The entry passed to the capture calls
  // has no influence on it.
  static frame_jpeg::RgbaImage picture() { return {std::vector<std::uint8_t>(16 * 8 * 4, 90), 16, 8}; }
};

class CastLiveFrameTest : public CastViewersTest {
 protected:
  // Replaces the process-wide camera and screen sources, so no real device is touched. This must
  // come before a test starts its server.
  void SetUp() override {
    camera::set_ndi_frames(ndi);
    screen::set_screen_platform({[] { return std::make_unique<FakeScreenLibrary>(); },
                                 [](shell::App&) { return std::vector<screen::CoveredDisplay>{}; }});
  }
  void TearDown() override {
    // The server is stopped first, while the fakes are still in place; only then are the real
    // sources put back for the tests that follow.
    CastViewersTest::TearDown();
    camera::set_ndi_frames(nullptr);
    screen::set_screen_platform(screen::default_screen_platform());
  }
  // Shared with the camera module, so the test can read the counters while lookups use the same
  // object.
  std::shared_ptr<FakeNdi> ndi = std::make_shared<FakeNdi>();
};

TEST_F(CastLiveFrameTest, UnusableQueriesAnswer400) {
  std::uint16_t port = start();
  // In turn: no `ref`, only a hint, a repeated `ref`, a repeated `seen`, and `seen` as a letter,
  // negative, empty, and 2^64, one more than 64 unsigned bits hold.
  for (const char* query : {"", "?hint=x", "?ref=a&ref=b", "?ref=a&seen=1&seen=2", "?ref=a&seen=x", "?ref=a&seen=-1",
                            "?ref=a&seen=", "?ref=a&seen=18446744073709551616"}) {
    EXPECT_EQ(http_get(port, std::string("/live/frame") + query).status, 400) << query;
  }
  EXPECT_EQ(ndi->calls, 0);
}

TEST_F(CastLiveFrameTest, OnlySourcesOnTheConsolesLiveStateAreLookedUp) {
  std::uint16_t port = start();
  auto not_live = [&](const std::string& target) {
    HttpReply r = http_get(port, target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, "That isn't a live source.") << target;
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8") << target;
    EXPECT_EQ(r.header("cache-control"), "no-store") << target;
  };
  not_live("/live/frame?ref=camera%3Andi%3ACam");  // nothing published yet

  // A viewer's state grants nothing: any viewer may send one without a PIN.
  WsClient viewer(port);
  ASSERT_TRUE(viewer.send(R"({"type":"UPDATE_STATE","state":{"source":"camera:ndi:Cam"}})"));
  // Waits until the viewer's state is the one being served. Without this the 404 below could
  // simply mean that it had not arrived yet.
  ASSERT_TRUE(eventually([&] { return sync_state_body(shared()).find("Cam") != std::string::npos; }));
  not_live("/live/frame?ref=camera%3Andi%3ACam");

  // String values count at any depth: "Cam" is an object's value, "Broken" and "Throws" sit in a
  // list inside a list. "Key" appears only as a key.
  publish_cast_state(*server, R"({"type":"UPDATE_STATE","state":{"live":{"camera:ndi:Key":"camera:ndi:Cam"},)"
                              R"("list":["screen:display:10",["camera:ndi:Broken","camera:ndi:Throws"],"camera:usb1"]}})");
  not_live("/live/frame?ref=camera%3Andi%3AKey");  // a key, not a value
  not_live("/live/frame?ref=camera%3Andi%3Acam");  // byte for byte
  not_live("/live/frame?ref=screen%3Awindow%3A77");
  // The refusals come before any lookup: no camera was asked and no window capture was started.
  EXPECT_EQ(ndi->calls, 0);
  EXPECT_FALSE(screen::has_screen_session("window:77"));

  HttpReply picture = http_get(port, "/live/frame?ref=camera%3Andi%3ACam");
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.header("content-type"), "application/octet-stream");
  EXPECT_EQ(picture.header("cache-control"), "no-store");
  // The explicit length is needed because the text contains zero bytes. Eight bytes hold the
  // number 7, lowest byte first, and the five bytes of the picture follow, 13 in all.
  EXPECT_EQ(picture.body, std::string("\x07\0\0\0\0\0\0\0\xFF\xD8\0\xFF\xD9", 13));
  // The viewer already has picture 7, so only the eight-byte number comes back, without the
  // picture.
  EXPECT_EQ(http_get(port, "/live/frame?ref=camera%3Andi%3ACam&seen=7").body, std::string("\x07\0\0\0\0\0\0\0", 8));

  HttpReply broken = http_get(port, "/live/frame?ref=camera%3Andi%3ABroken");
  EXPECT_EQ(broken.status, 404);
  EXPECT_EQ(broken.body, "That NDI source isn't sending");
  EXPECT_EQ(broken.header("cache-control"), "no-store");
  HttpReply local = http_get(port, "/live/frame?ref=camera%3Ausb1");
  EXPECT_EQ(local.status, 404);
  EXPECT_EQ(local.body, "This camera shows on the screens of the Lumenark computer only.");
  // An exception from the source ends in an empty 500, while a failed Result above became a 404
  // carrying its message. The server goes on serving, as the display request below shows.
  HttpReply crashed = http_get(port, "/live/frame?ref=camera%3Andi%3AThrows");
  EXPECT_EQ(crashed.status, 500);
  EXPECT_TRUE(crashed.body.empty());

  HttpReply display = http_get(port, "/live/frame?ref=screen%3Adisplay%3A10");
  EXPECT_EQ(display.status, 200);
  EXPECT_GT(display.body.size(), 8u);
  EXPECT_TRUE(screen::has_screen_session("display:10"));
  EXPECT_FALSE(screen::has_screen_session("window:77"));
}

// Window 55 has closed; "notes: Notes" is the label of window 77. A viewer's hint finds that window
// only while the console's state names the label too, and each hint has a capture of its own.
TEST_F(CastLiveFrameTest, AHintCountsOnlyWhenTheConsolePublishedIt) {
  std::uint16_t port = start();
  const std::string gone = "/live/frame?ref=screen%3Awindow%3A55";
  const std::string hinted = gone + "&hint=notes%3A%20Notes";
  auto window_not_open = [&](const std::string& target) {
    HttpReply r = http_get(port, target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, "That window isn't open") << target;
  };
  publish_cast_state(*server, R"({"type":"UPDATE_STATE","state":{"source":"screen:window:55","label":"notes: Notes"}})");
  HttpReply found = http_get(port, hinted);
  EXPECT_EQ(found.status, 200) << found.body;
  EXPECT_GT(found.body.size(), 8u);
  // The hinted capture runs on; a viewer without the hint gets a capture of its own.
  window_not_open(gone);
  EXPECT_TRUE(screen::has_screen_session("window:55", "notes: Notes"));
  // The capture without a hint has a session as well, although its request was answered 404.
  EXPECT_TRUE(screen::has_screen_session("window:55"));

  // The label is no longer on the live state: the same hint now counts for nothing.
  publish_cast_state(*server, R"({"type":"UPDATE_STATE","state":{"source":"screen:window:55"}})");
  // The hint is checked against the state of the moment, so the capture it found earlier does not
  // help it now.
  window_not_open(hinted);
  window_not_open(gone + "&hint=Bank%20Statement");
}

TEST_F(CastLiveFrameTest, LookupsBeyondTheRunsPlacesWaitForOneOrAreTurnedAway) {
  // One place and two in the queue, on a blocking pool of two threads.
  CastSettings settings = test_settings();
  // One running and two waiting make room for three of the five requests; the other two find the
  // queue full. The three take about 900 ms one after another, well under the 5 s a request may
  // wait, so neither 503 comes from waiting too long.
  settings.limits.max_frame_lookups = 1;
  settings.limits.max_waiting_frame_requests = 2;
  std::uint16_t port = start_with(std::move(settings));
  publish_cast_state(*server, R"({"type":"UPDATE_STATE","state":["camera:ndi:Slow"]})");
  std::vector<std::future<HttpReply>> replies;
  for (int i = 0; i < 5; ++i) {
    replies.push_back(std::async(std::launch::async, [&] { return http_get(port, "/live/frame?ref=camera%3Andi%3ASlow"); }));
  }
  int answered = 0, refused = 0;
  for (auto& reply : replies) {
    HttpReply r = reply.get();
    answered += r.status == 200;
    refused += r.status == 503;
  }
  EXPECT_EQ(answered, 3);
  EXPECT_EQ(refused, 2);
  // The queued lookups ran one after another, even though the pool had a second thread for them.
  EXPECT_EQ(ndi->most_at_once, 1);
  EXPECT_EQ(shared().frame_lookups.running(), 0u);
  EXPECT_EQ(shared().frame_lookups.waiting(), 0u);
}

// Little-endian 16-bit samples of a sound message.
std::vector<std::int16_t> samples_of(const std::string& message) {
  // Two bytes make one sample, and an odd last byte would be dropped. The bytes are copied in the
  // machine's own order, which must be little-endian for the values to come out right.
  std::vector<std::int16_t> out(message.size() / 2);
  std::memcpy(out.data(), message.data(), out.size() * 2);
  return out;
}

// Hands the floats over as their raw bytes, four to a sample. Samples come in pairs, two to a
// frame, so 60,000 of them are 30,000 frames.
void push_samples(const std::vector<float>& samples) {
  std::vector<std::uint8_t> body(samples.size() * 4);
  std::memcpy(body.data(), samples.data(), body.size());
  audio::audio_push(body);
}

class CastSoundTest : public CastViewersTest {
 protected:
  // A listener whose queue is on the bus.
  std::unique_ptr<WsClient> listen(std::uint16_t port, const std::string& source = "") {
    // The handshake can complete before the listener's queue is on the bus, and a push in between
    // would miss it. Waiting for the count to grow closes that gap, provided listeners are opened
    // one at a time.
    const std::size_t before = audio::audio_bus_entry_count();
    auto client = std::make_unique<WsClient>(port, source, 0, "/live/sound");
    EXPECT_TRUE(client->connected());
    EXPECT_TRUE(eventually([&] { return audio::audio_bus_entry_count() > before; }));
    return client;
  }
  // Written out by hand so that a test can send part of it, or read the plain HTTP answer to an
  // upgrade that is refused.
  std::string upgrade_request() {
    return "GET /live/sound HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: LumenarkConnect/1.0\r\n"
           "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\n\r\n";
  }
};

TEST_F(CastSoundTest, TicksTrimABacklogAndConvertTheSamples) {
  std::uint16_t port = start();
  auto listener = listen(port);
  push_samples(std::vector<float>(60000, 0.25f));  // 30,000 frames in one push
  auto trimmed = listener->read();
  ASSERT_TRUE(trimmed);
  // 19200 bytes are 9600 samples or 4800 frames, so most of the 30,000 frames pushed were dropped.
  EXPECT_EQ(trimmed->size(), 19200u);
  // 0.25 * 32767 = 8191.75, which is rounded to 8192 rather than cut to 8191.
  EXPECT_EQ(samples_of(*trimmed)[0], 8192);

  ASSERT_TRUE(listener->send("text is ignored"));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  push_samples({1.0f, -1.0f, 0.5f, -0.5f, 2.0f, nan, -2.0f, 0.0f});
  auto converted = listener->read();
  ASSERT_TRUE(converted);
  // Values are clamped to the range from -1 to 1 and multiplied by 32767, so 2.0 gives 32767 and
  // -2.0 gives -32767. A half rounds away from zero, 16383.5 to 16384, and NaN becomes silence.
  EXPECT_EQ(samples_of(*converted), (std::vector<std::int16_t>{32767, -32767, 16384, -16384, 32767, 0, -32767, 0}));

  push_samples(std::vector<float>(48000, 0.0f));  // 24,000 frames: sent whole
  auto whole = listener->read();
  ASSERT_TRUE(whole);
  // 24,000 frames * 2 samples * 2 bytes = 96,000. A backlog of this size is not trimmed yet, while
  // the 30,000 frames above were.
  EXPECT_EQ(whole->size(), 96000u);
}

TEST_F(CastSoundTest, TheNinthListenerIsTurnedAwayUntilOneLeaves) {
  std::uint16_t port = start();
  std::vector<std::unique_ptr<WsClient>> listeners;
  // Two places per address at most.
  auto source = [](int i) { return "127.0.0." + std::to_string(2 + i / 2); };
  for (int i = 0; i < 8; ++i) listeners.push_back(listen(port, source(i)));
  // This address holds no place yet, so the refusal can come only from the total of 8 and not from
  // the share of one address.
  RawClient ninth(port, "127.0.0.9");
  ASSERT_TRUE(ninth.send(upgrade_request()));
  std::string answer = ninth.read(std::chrono::seconds(5), "Too many screens are taking the sound");
  EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
  EXPECT_NE(answer.find("text/plain; charset=utf-8"), std::string::npos);
  EXPECT_EQ(shared().sound_listeners, 8u);

  listeners[3]->close();
  // The server gives the place back only once it has noticed the close. Connecting before that
  // could be refused, as the total would still be 8.
  ASSERT_TRUE(eventually([&] { return shared().sound_listeners == 7; }));
  listeners[3] = listen(port, source(3));
  EXPECT_EQ(shared().sound_listeners, 8u);
}

// Upgrades whose handshake never completes give their place back: one whose client drops before its
// head is whole, and nine in a row that the accept itself refuses (no key), each answered 400 and
// never 503, as a place kept by each would make the ninth.
TEST_F(CastSoundTest, UpgradesDroppedMidHandshakeGiveTheirPlaceBack) {
  std::uint16_t port = start();
  {
    // Leaving the block destroys this client and drops its connection with only half of the
    // request head sent.
    RawClient half(port);
    std::string request = upgrade_request();
    ASSERT_TRUE(half.send(request.substr(0, request.size() / 2)));
  }
  auto without_key = [](const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: LumenarkConnect/1.0\r\n"
           "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n\r\n";
  };
  for (int i = 0; i < 9; ++i) {
    RawClient refused(port);
    ASSERT_TRUE(refused.send(without_key("/live/sound")));
    std::string answer = refused.read(std::chrono::seconds(5), "\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << i << ": " << answer;
  }
  RawClient viewer(port);
  ASSERT_TRUE(viewer.send(without_key("/ws")));
  EXPECT_EQ(viewer.read(std::chrono::seconds(5), "\r\n\r\n").rfind("HTTP/1.1 400", 0), 0u);
  // Places are given back asynchronously, hence the wait. `viewer` is still in scope here, so the
  // count can reach zero only if the server itself closes the connection after its 400.
  ASSERT_TRUE(eventually([&] { return shared().admission.open() == 0 && shared().session_admission.open() == 0; }));
  EXPECT_EQ(shared().sound_listeners, 0u);
  EXPECT_EQ(shared().connected, 0u);
  // A complete upgrade still finds a place, and the count of exactly 1 shows that nothing is left
  // over from the failed ones.
  auto listener = listen(port);
  EXPECT_EQ(shared().sound_listeners, 1u);
}

TEST_F(CastSoundTest, StoppingTheServerClosesListeners) {
  std::uint16_t port = start();
  auto listener = listen(port);
  stop_cast_server(*server);
  EXPECT_FALSE(listener->read(std::chrono::seconds(10)));
  // An empty read could also mean that the 10 s ran out; the close code shows that the server
  // really ended the session.
  EXPECT_EQ(listener->close_code(), 1001);
}

}  // namespace
}  // namespace lumenark::cast

/*
 * Runs commands through the dispatcher on a test shell and checks the answers, from argument
 * refusals to the thread a body runs on. Most bodies only echo what they were given, so an answer
 * shows directly how the payload was converted. A fixture builds a fresh shell and application for
 * each test, and tests that need a single worker rebuild both. Calls go either through the shell,
 * which waits for the answer, or straight to the dispatch function with a hand-made responder,
 * where the moment or thread of answering matters.
 */
#include "app/dispatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "config/app_context.h"
#include "shell/runtime.h"
#include "shell/testing/test_backend.h"

namespace lumenark::app {
namespace {

using shell::InvokeResponse;
using shell::testing::MainThread;
using shell::testing::TestShell;

// An empty optional is echoed as JSON null, so a row can tell "absent" from a real value such as
// `false` or 0.
Json optional_json(const auto& v) { return v ? Json(*v) : Json(); }

// A registry whose bodies echo their typed arguments, so each test sees what the dispatcher took.
std::shared_ptr<CommandRegistry> echo_registry() {
  auto r = std::make_shared<CommandRegistry>();
  // `ASSERT_TRUE` leaves its function with a bare return, which a function returning a pointer
  // cannot do, so it sits in this void lambda. After a failed add the remaining commands are still
  // registered.
  auto add = [&](std::string_view name, auto body) { ASSERT_TRUE(r->add(name, std::move(body)).ok()) << name; };
  add("ndi_frame", [](std::string name, std::uint64_t seen) { return Json{{"name", name}, {"seen", seen}}; });
  // Unnamed parameters are taken and checked as well. Three texts are read ahead of `kbps`, so a
  // row about the bitrate must supply them all, or an earlier key would be refused first.
  add("record_start", [](shell::App&, std::string, std::string, std::string, std::uint32_t kbps) { return Json(kbps); });
  // The body, not the argument layer, supplies the default: a missing or null volume arrives as an
  // empty optional and is echoed as 1.0.
  add("audio_monitor_start", [](std::optional<std::string> device, std::optional<float> volume) {
    return Json{{"device", optional_json(device)}, {"volume", volume.value_or(1.0f)}};
  });
  add("audio_monitor_volume", [](float volume) { return Json(volume); });
  add("open_output_window", [](shell::App&, std::string label, std::optional<std::uint64_t> index,
                               std::optional<bool> floating) {
    return Json{{"index", optional_json(index)}, {"floating", optional_json(floating)}};
  });
  // The state is injected, not read from the payload. It must be managed by the application, or
  // the call is refused before this body runs.
  add("search", [](std::shared_ptr<search::AppState> state, std::string, std::string, std::optional<std::string> type,
                   std::optional<std::string>) { return Json{{"searchType", optional_json(type)}}; });
  add("camera_access", [](bool ask) { return Json(ask); });
  add("cast_put_library", [](std::shared_ptr<cast::CastServer>, std::uint64_t id, std::string results) {
    return Json{{"id", id}, {"results", results}};
  });
  add("output_fullscreen_toggle", [](shell::App&, shell::WindowPtr window) { return Json(window->label()); });
  // A JSON payload is refused inside the body, by `body()`, because taking the request itself
  // checks nothing. A success carries no value and is answered as JSON null.
  add("audio_push", [](const CommandRequest& request) -> Status {
    LUMENARK_ASSIGN_OR_RETURN(const shell::Bytes* body, request.body());
    if (body->size() != 8) return fail("wrong size");
    return ok_status();
  });
  // The header is looked up by its lower-case name, and one that was not sent is echoed as an
  // empty string.
  add("cast_put_media", [](std::shared_ptr<cast::CastServer>, const CommandRequest& request) -> Result<Json> {
    LUMENARK_ASSIGN_OR_RETURN(const shell::Bytes* body, request.body());
    return Json{{"id", request.header("x-media-id").value_or("")}, {"size", body->size()}};
  });
  // `body` points into the request, so the bytes are copied out into the answer.
  add("deck_import", [](shell::App&, const CommandRequest& request) -> Result<shell::Bytes> {
    LUMENARK_ASSIGN_OR_RETURN(const shell::Bytes* body, request.body());
    return *body;
  });
  // Building the value succeeds; the bad bytes matter only once the JSON has to be written out as
  // text.
  add("get_system_info", []() -> Json { return std::string("\xff\xfe"); });  // not valid UTF-8
  add("get_local_ip", []() -> Json { throw std::runtime_error("no sockets"); });
  return r;
}

// Fixture holding one shell and one application with the echo registry installed. The application
// is built on the shell's backend, so the shell has to outlive it.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  // Safe to call again inside a test to change options such as the worker count; everything from
  // the earlier start is replaced, including the managed states.
  void start(shell::testing::TestShellOptions options) {
    // The old application goes first, while the shell whose backend it was built on still exists.
    app_.reset();
    // Set after the caller's options, so it overrides them: the test's own thread acts as the main
    // thread in every test of this fixture.
    options.main_thread = MainThread::kCaller;
    shell_ = TestShell::create(options);
    shell::Builder builder(shell_->backend());
    // Both states must be present for the bodies that take a shared pointer to them; otherwise
    // those calls would answer with the not-managed refusal.
    builder.manage(std::make_shared<cast::CastServer>()).manage(std::make_shared<search::AppState>());
    builder.invoke_handler(make_invoke_dispatch(echo_registry()));
    auto context = std::make_shared<config::AppContext>();
    config::WindowSettings main;
    // The same label is the default window of `call`, so ordinary calls come from a window that
    // exists.
    main.label = "main";
    context->configuration.app.windows.push_back(main);
    app_ = builder.build(context).value();
  }

  InvokeResponse call(const std::string& name, Json args, const std::string& window = "main") {
    return shell_->call(name, std::move(args), window);
  }

  // Declared before `app_` because members are destroyed in reverse order: the application goes
  // first, then the shell.
  std::shared_ptr<TestShell> shell_;
  std::unique_ptr<shell::App> app_;
};

// One row of the matrix. An empty `error` means the call must succeed with `answer`; otherwise
// `answer` is ignored and the error text must match exactly.
struct KindCase {
  const char* command;
  Json args;
  Json answer;        // expected JSON answer, or
  std::string error;  // expected error text
};

TEST_F(Dispatch, ArgumentKindMatrix) {
  const std::string seen_type = "invalid args `seen` for command `ndi_frame`: ";
  const std::string kbps = "invalid args `bitrateKbps` for command `record_start`: ";
  Json record = {{"label", "broadcast"}, {"folder", "/tmp"}, {"name", "service"}};
  // Works on a copy of `record`, so one row's bitrate never leaks into another.
  auto with_kbps = [&](Json v) {
    Json a = record;
    a["bitrateKbps"] = v;
    return a;
  };
  // Rows sit on both sides of each limit: 4294967295 is 2^32-1 and fits u32, while 4294967296 is
  // refused. Being whole is not enough for an integer: 1e3 parses as floating point and is refused
  // as `1000.0`. Rows written with `Json::parse` keep the number's spelling as a page would send
  // it.
  const KindCase cases[] = {
      // u64: integers from 0 to 2^64-1 only.
      {"ndi_frame", {{"name", "cam"}, {"seen", 0}}, {{"name", "cam"}, {"seen", 0}}, ""},
      {"ndi_frame", Json::parse(R"({"name":"cam","seen":18446744073709551615})"),
       {{"name", "cam"}, {"seen", 18446744073709551615ull}}, ""},
      {"ndi_frame", Json::parse(R"({"name":"cam","seen":5.0})"), nullptr,
       seen_type + "invalid type: floating point `5.0`, expected u64"},
      {"ndi_frame", {{"name", "cam"}, {"seen", -1}}, nullptr, seen_type + "invalid value: integer `-1`, expected u64"},
      {"ndi_frame", Json::parse(R"({"name":"cam","seen":1e3})"), nullptr,
       seen_type + "invalid type: floating point `1000.0`, expected u64"},
      {"ndi_frame", {{"name", "cam"}, {"seen", "3"}}, nullptr, seen_type + "invalid type: string \"3\", expected u64"},
      {"ndi_frame", {{"name", "cam"}, {"seen", nullptr}}, nullptr, seen_type + "invalid type: null, expected u64"},
      {"ndi_frame", {{"name", "cam"}}, nullptr, "command ndi_frame missing required key seen"},
      // The first argument that cannot be taken is the one reported.
      {"ndi_frame", {{"seen", -1}}, nullptr, "command ndi_frame missing required key name"},
      {"ndi_frame", Json::array({"cam", 1}), nullptr, "command ndi_frame missing required key name"},
      // u32: up to 2^32-1.
      {"record_start", with_kbps(4294967295u), 4294967295u, ""},
      {"record_start", with_kbps(4294967296u), nullptr, kbps + "invalid value: integer `4294967296`, expected u32"},
      {"record_start", with_kbps(-5), nullptr, kbps + "invalid value: integer `-5`, expected u32"},
      {"record_start", with_kbps(2.5), nullptr, kbps + "invalid type: floating point `2.5`, expected u32"},
      // f32: any number, integer or not.
      {"audio_monitor_volume", {{"volume", 1}}, 1.0, ""},
      {"audio_monitor_volume", {{"volume", 0.25}}, 0.25, ""},
      {"audio_monitor_volume", {{"volume", true}}, nullptr,
       "invalid args `volume` for command `audio_monitor_volume`: invalid type: boolean `true`, expected f32"},
      // Optionals: null and absent are both absent.
      {"audio_monitor_start", Json::object(), {{"device", nullptr}, {"volume", 1.0}}, ""},
      {"audio_monitor_start", {{"deviceId", nullptr}, {"volume", nullptr}}, {{"device", nullptr}, {"volume", 1.0}}, ""},
      {"audio_monitor_start", {{"deviceId", "hw:1"}, {"volume", 2}}, {{"device", "hw:1"}, {"volume", 2.0}}, ""},
      {"audio_monitor_start", {{"deviceId", 7}}, nullptr,
       "invalid args `deviceId` for command `audio_monitor_start`: invalid type: integer `7`, expected a string"},
      {"open_output_window", {{"label", "projector"}, {"monitorIndex", nullptr}}, {{"index", nullptr}, {"floating", nullptr}}, ""},
      {"open_output_window", {{"label", "projector"}, {"monitorIndex", 1}, {"floating", false}},
       {{"index", 1}, {"floating", false}}, ""},
      {"open_output_window", {{"label", "projector"}, {"floating", "yes"}}, nullptr,
       "invalid args `floating` for command `open_output_window`: invalid type: string \"yes\", expected a boolean"},
      {"search", {{"query", "grace"}, {"mode", "all"}, {"searchType", nullptr}}, {{"searchType", nullptr}}, ""},
      {"search", {{"query", "grace"}, {"mode", "all"}, {"searchType", 3}}, nullptr,
       "invalid args `searchType` for command `search`: invalid type: integer `3`, expected a string"},
      // bool and text.
      {"camera_access", {{"ask", false}}, false, ""},
      {"camera_access", {{"ask", 0}}, nullptr,
       "invalid args `ask` for command `camera_access`: invalid type: integer `0`, expected a boolean"},
      {"cast_put_library", {{"id", "4"}, {"results", "[]"}}, nullptr,
       "invalid args `id` for command `cast_put_library`: invalid type: string \"4\", expected u64"},
      {"cast_put_library", {{"id", 4}, {"results", Json::array()}}, nullptr,
       "invalid args `results` for command `cast_put_library`: invalid type: a sequence, expected a string"},
      {"cast_put_library", {{"id", 4}, {"results", "[]"}, {"extra", 1}}, {{"id", 4}, {"results", "[]"}}, ""},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since the checks below share the same lines for all
    // rows.
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    InvokeResponse answer = call(c.command, c.args);
    if (c.error.empty()) {
      // A wrong kind of answer ends the whole test, while a wrong value or text is only recorded
      // and the next rows still run.
      ASSERT_EQ(answer.kind, InvokeResponse::Kind::kJson) << answer.error;
      EXPECT_EQ(answer.json, c.answer);
    } else {
      ASSERT_EQ(answer.kind, InvokeResponse::Kind::kError);
      EXPECT_EQ(answer.error, c.error);
    }
  }
}

// Calls the taker directly, without shell or application, because it needs nothing but the
// payload.
TEST(TakeF32, RoundsToTheNearestFloatAndPastTheRangeToInfinity) {
  auto take = [](const char* payload) {
    shell::CommandCall call;
    call.payload = Json::parse(payload);
    return take_f32(call, "audio_monitor_volume", "volume").value();
  };
  EXPECT_EQ(take(R"({"volume":0.1})"), 0.1f);
  // As a double this literal lies slightly above the largest float, but by less than half the step
  // between neighbouring floats there, so rounding brings it back to the maximum instead of
  // infinity.
  EXPECT_EQ(take(R"({"volume":3.4028235e38})"), std::numeric_limits<float>::max());
  EXPECT_TRUE(std::isinf(take(R"({"volume":1e300})")));
  EXPECT_LT(take(R"({"volume":-1e300})"), 0);
}

// `name` is the first parameter, so the refusal mentions it and `seen` is never tried.
TEST_F(Dispatch, BytesPayloadToANamedArgumentCommandIsRefused) {
  auto answer = shell_->invoke_bytes("ndi_frame", {1, 2, 3});
  InvokeResponse r = shell_->wait(answer);
  ASSERT_EQ(r.kind, InvokeResponse::Kind::kError);
  EXPECT_EQ(r.error,
            "invalid args `name` for command `ndi_frame`: command ndi_frame expected a value for key name but the "
            "call used a bytes payload");
}

// The first three calls send JSON and get each command's own refusal text, not a shared one; the
// rest send bytes and reach the body.
TEST_F(Dispatch, RawBodyCommandsTakeTheRequest) {
  EXPECT_EQ(call("audio_push", Json::object()).error, "audio_push takes the samples as raw bytes");
  EXPECT_EQ(call("cast_put_media", Json::object()).error, "Expected the picture's bytes");
  EXPECT_EQ(call("deck_import", Json::object()).error, "Expected the file's bytes");

  // Parentheses matter: this makes eight zero bytes, the size the body accepts, whereas braces
  // would list two bytes.
  auto pushed = shell_->invoke_bytes("audio_push", shell::Bytes(8, 0));
  InvokeResponse r = shell_->wait(pushed);
  EXPECT_EQ(r.kind, InvokeResponse::Kind::kJson);
  EXPECT_TRUE(r.json.is_null());

  auto media = shell_->invoke_bytes("cast_put_media", {9, 9}, {{"x-media-id", "m1"}});
  EXPECT_EQ(shell_->wait(media).json, (Json{{"id", "m1"}, {"size", 2}}));

  auto deck = shell_->invoke_bytes("deck_import", {7, 8, 9});
  InvokeResponse bytes = shell_->wait(deck);
  ASSERT_EQ(bytes.kind, InvokeResponse::Kind::kBytes);
  EXPECT_EQ(bytes.bytes, (shell::Bytes{7, 8, 9}));
}

// The window is injected, so the payload stays empty and only the call's origin decides. The
// "browser" window is refused both when named alone and when the call also names its added web
// view.
TEST_F(Dispatch, CallingWindowMustBeAPlainWebviewWindow) {
  EXPECT_EQ(call("output_fullscreen_toggle", Json::object()).json, "main");

  shell::WindowSpec browser;
  browser.label = "browser";
  ASSERT_TRUE(app_->build_window(browser).ok());
  shell_->add_webview("browser", "browser-page");
  InvokeResponse refused = call("output_fullscreen_toggle", Json::object(), "browser");
  EXPECT_EQ(refused.kind, InvokeResponse::Kind::kError);
  EXPECT_EQ(refused.error, "the current web view is not a web-view window");

  shell::CommandCall from_page;
  from_page.name = "output_fullscreen_toggle";
  from_page.window_label = "browser";
  from_page.webview_label = "browser-page";
  auto answer = shell_->invoke(std::move(from_page));
  EXPECT_EQ(shell_->wait(answer).error, "the current web view is not a web-view window");
}

// An unhandled call returns false and leaves the responder unused, so whoever called the
// dispatcher can still answer. Through the shell, the same name gets a "not found" error.
TEST_F(Dispatch, UnknownNamesAreNotHandled) {
  for (const char* name : {"Search", "search ", "nope"}) {
    bool answered = false;
    shell::CommandCall c;
    c.name = name;
    c.app = app_.get();
    c.responder = shell::Responder([&](InvokeResponse) { answered = true; });
    EXPECT_FALSE(invoke_dispatch(CommandRegistry(), std::move(c)));
    EXPECT_FALSE(answered);
  }
  EXPECT_EQ(call("nope", Json::object()).error, "command nope not found");
}

TEST_F(Dispatch, BodyFailuresBecomeErrorAnswers) {
  EXPECT_EQ(call("get_local_ip", Json::object()).error, "no sockets");
  InvokeResponse bad_text = call("get_system_info", Json::object());
  EXPECT_EQ(bad_text.kind, InvokeResponse::Kind::kError);
  // Only the presence of a text is checked, not its wording.
  EXPECT_FALSE(bad_text.error.empty());
}

TEST_F(Dispatch, AsynchronousCommandAnswersItsMissingArgumentFromItsTask) {
  start({.workers = 1});
  // Hold the only worker so the task cannot run before dispatch has returned.
  std::promise<void> gate;
  // Shared because a shared future can be copied into the task's lambda, which a plain one cannot.
  std::shared_future<void> opened = gate.get_future().share();
  app_->runtime().spawn([opened] { opened.wait(); });

  std::promise<InvokeResponse> answered;
  auto answer = answered.get_future();
  shell::CommandCall c;
  c.name = "open_output_window";
  c.payload = Json::object();
  c.window_label = c.webview_label = "main";
  c.app = app_.get();
  c.responder = shell::Responder([&](InvokeResponse r) { answered.set_value(std::move(r)); });
  // The call is moved away below, so a copy of the responder is kept to ask whether it has been
  // used.
  shell::Responder watch = c.responder;
  EXPECT_TRUE(invoke_dispatch(*echo_registry(), std::move(c)));
  // The label is already missing at this point, yet nothing is answered: arguments are taken in
  // the task, not during dispatch.
  EXPECT_FALSE(watch.used());
  // Has to come before the `get` below, which would otherwise wait forever for a task stuck behind
  // the held worker.
  gate.set_value();
  InvokeResponse r = answer.get();
  EXPECT_EQ(r.error, "command open_output_window missing required key label");
}

TEST_F(Dispatch, SynchronousCommandsRunOnTheMainThreadAndTasksOffIt) {
  auto r = std::make_shared<CommandRegistry>();
  ASSERT_TRUE(r->add("get_local_ip", [](void) { return Json(true); }).ok());
  // Both flags start at the value that fails the test, so a body that never ran cannot pass. The
  // second is atomic because a task writes it from another thread.
  bool sync_on_main = false;
  std::atomic<bool> task_on_main{true};
  ASSERT_TRUE(r->add("system_memory_gb", [&] { sync_on_main = app_->on_main_thread(); }).ok());
  ASSERT_TRUE(r->add("camera_sources", [&] { task_on_main = app_->on_main_thread(); }).ok());
  auto run = [&](const char* name) {
    shell::CommandCall c;
    c.name = name;
    c.app = app_.get();
    std::promise<void> done;
    auto finished = done.get_future();
    c.responder = shell::Responder([&](InvokeResponse) { done.set_value(); });
    EXPECT_TRUE(invoke_dispatch(*r, std::move(c)));
    // Blocks the main thread without running queued work, so a synchronous body must already have
    // run inside the dispatch call.
    finished.wait();
  };
  run("system_memory_gb");
  run("camera_sources");
  EXPECT_TRUE(sync_on_main);
  EXPECT_FALSE(task_on_main);
}

TEST_F(Dispatch, BlockingAnswersComeFromTheBlockingPoolWithTheTaskWorkerFree) {
  start({.workers = 1});
  auto r = std::make_shared<CommandRegistry>();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(r->add("visca_status", [released](Json) {
                 // The body returns at once with the work still to do; `run_body` passes it to the
                 // pool and gives no answer of its own, which frees the worker.
                 return on_blocking_pool([released] {
                   released.wait();
                   return InvokeResponse::of_json(true);
                 });
               }).ok());
  ASSERT_TRUE(r->add("camera_sources", [] {
                 // The body itself succeeds and the exception is thrown later, on the pool, beyond
                 // the reach of anything around the body's call. Its text must still become the
                 // error answer.
                 return on_blocking_pool([]() -> InvokeResponse { throw std::runtime_error("pool work failed"); });
               }).ok());
  ASSERT_TRUE(r->add("camera_access", [](bool) { return Json(true); }).ok());
  // Sized once and never grown, because each responder keeps a reference to its element.
  std::vector<std::promise<InvokeResponse>> answers(3);
  auto run = [&](const char* name, Json args, std::promise<InvokeResponse>& answer) {
    shell::CommandCall c;
    c.name = name;
    c.payload = std::move(args);
    c.app = app_.get();
    c.responder = shell::Responder([&answer](InvokeResponse response) { answer.set_value(std::move(response)); });
    EXPECT_TRUE(invoke_dispatch(*r, std::move(c)));
  };
  run("visca_status", Json{{"target", 1}}, answers[0]);
  // The only worker is not held by the waiting work: a second task answers meanwhile.
  run("camera_access", Json{{"ask", true}}, answers[1]);
  // Read before the release on purpose: if the waiting work held the only worker, this would hang
  // instead of answering.
  EXPECT_EQ(answers[1].get_future().get().json, Json(true));
  release.set_value();
  EXPECT_EQ(answers[0].get_future().get().json, Json(true));
  run("camera_sources", Json::object(), answers[2]);
  EXPECT_EQ(answers[2].get_future().get().error, "pool work failed");
}

}  // namespace
}  // namespace lumenark::app

/*
 * Drives a TestShell backend through Builder, App and window calls, and checks both what those
 * calls return and what the shell records. Each test creates its own shell, sets displays or
 * injected failures on it, and builds an app from one configured window. Window changes and
 * commands then go through that app, and the shell's lists of operations and events are compared
 * with what was asked for. State that depends on earlier changes is read after settle().
 */
#include "shell/testing/test_backend.h"

#include <gtest/gtest.h>

#include "config/app_context.h"
#include "shell/runtime.h"

namespace lumenark::shell::testing {
namespace {

// The first test expects this size back as a 1360 by 860 outer rectangle, so the two must change
// together.
std::shared_ptr<const config::AppContext> main_window_context() {
  auto context = std::make_shared<config::AppContext>();
  config::WindowSettings main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Main";
  main.width = 1360;
  main.height = 860;
  context->configuration.app.windows.push_back(main);
  return context;
}

std::unique_ptr<App> build(const std::shared_ptr<TestShell>& shell, InvokeHandler handler = {}) {
  Builder builder(shell->backend());
  if (handler) builder.invoke_handler(std::move(handler));
  auto app = builder.build(main_window_context());
  EXPECT_TRUE(app.ok());
  return std::move(app).value();
}

class BothMainThreads : public ::testing::TestWithParam<MainThread> {};
// Each TEST_P runs once per mode, reported for example as
// TestShell/BothMainThreads.DeliversCallsToTheHandlerOnTheMainThread/Own.
INSTANTIATE_TEST_SUITE_P(TestShell, BothMainThreads, ::testing::Values(MainThread::kOwn, MainThread::kCaller),
                         [](const auto& info) { return info.param == MainThread::kOwn ? "Own" : "Caller"; });

TEST_P(BothMainThreads, BuildsTheConfiguredWindowAndRecordsOperations) {
  auto shell = TestShell::create({.main_thread = GetParam()});
  // The displays meet at x = 1920: Left covers x 0 to 1919 and Right 1920 to 3199.
  shell->set_displays({make_display("Left", 0, 0, 1920, 1080), make_display("Right", 1920, 0, 1280, 720, 2.0)});
  auto app = build(shell);
  ASSERT_EQ(app->windows().size(), 1u);
  WindowPtr main = app->get_window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->outer_rect().value(), (PhysicalRect{{0, 0}, {1360, 860}}));
  EXPECT_EQ(main->current_display().value()->name, "Left");

  // x = 2000 lies on Right. The move comes first because full screen is expected to fill the
  // display the window is then on: 1280 by 720 at 1920,0, not multiplied by the scale of 2.
  ASSERT_TRUE(main->set_position_physical(2000, 100).ok());
  ASSERT_TRUE(main->set_fullscreen(true).ok());
  shell->settle();
  EXPECT_EQ(main->current_display().value()->name, "Right");
  EXPECT_EQ(main->outer_rect().value(), (PhysicalRect{{1920, 0}, {1280, 720}}));
  EXPECT_TRUE(main->is_fullscreen().value());
  ASSERT_TRUE(main->set_fullscreen(false).ok());
  ASSERT_TRUE(main->close().ok());
  shell->settle();

  std::vector<std::string> names;
  // Reads such as outer_rect and current_display are absent from the expected list; it holds the
  // build and the changes, in call order.
  for (const auto& op : shell->ops_of("main")) names.push_back(op.op);
  EXPECT_EQ(names, (std::vector<std::string>{"build_window", "set_position_physical", "set_fullscreen",
                                             "set_fullscreen", "close"}));
  EXPECT_EQ(shell->ops_of("main")[1].args, Json::array({2000, 100}));
  EXPECT_EQ(app->get_window("main"), nullptr);
  EXPECT_FALSE(main->is_visible().ok());  // a closed window fails quietly
  EXPECT_FALSE(main->show().ok());
}

TEST_P(BothMainThreads, DeliversCallsToTheHandlerOnTheMainThread) {
  auto shell = TestShell::create({.main_thread = GetParam()});
  auto app = build(shell, [&](CommandCall&& call) {
    // Returning false leaves a call unclaimed, which gives the "pong" call below its not-found
    // error.
    if (call.name != "ping") return false;
    EXPECT_TRUE(call.app->on_main_thread());
    EXPECT_EQ(call.window_label, "main");
    // Answer from a worker after querying a window from there, as asynchronous commands do.
    App* handle = call.app;
    // The responder is captured by value because the handler may return before the worker answers.
    handle->runtime().spawn([handle, responder = call.responder] {
      auto visible = handle->get_window("main")->is_visible();
      handle->emit_to("main", "pong", Json{{"visible", visible.value()}});
      responder.resolve("pong");
    });
    return true;
  });
  InvokeResponse answer = shell->call("ping");
  ASSERT_EQ(answer.kind, InvokeResponse::Kind::kJson);
  EXPECT_EQ(answer.json, "pong");
  // The worker emits before it resolves, so the event must already be recorded when the answer is
  // here.
  ASSERT_EQ(shell->events().size(), 1u);
  EXPECT_EQ(shell->events()[0].window_label, "main");
  EXPECT_EQ(shell->events()[0].payload, (Json{{"visible", true}}));

  InvokeResponse unknown = shell->call("pong");
  EXPECT_EQ(unknown.kind, InvokeResponse::Kind::kError);
  EXPECT_EQ(unknown.error, "command pong not found");
}

TEST(TestShell, InjectedFailuresAndNonPlainWindows) {
  auto shell = TestShell::create();
  shell->fail_build("no display");
  Builder failing(shell->backend());
  auto failed = failing.build(main_window_context());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.message(), "no display");
  // Passing std::nullopt clears the failure, so the next build on the same shell succeeds.
  shell->fail_build(std::nullopt);

  auto app = build(shell);
  shell->fail("*", "current_display", "cannot tell");
  EXPECT_EQ(app->get_window("main")->current_display().message(), "cannot tell");
  shell->fail("*", "current_display", std::nullopt);
  EXPECT_TRUE(app->get_window("main")->current_display().ok());

  shell->fail_displays("no screens");
  EXPECT_FALSE(app->displays().ok());
  shell->fail_displays(std::nullopt);
  // Having no displays is not an error: the calls succeed and hold an empty optional, unlike the
  // injected failure just above.
  shell->set_displays({});
  EXPECT_FALSE(app->get_window("main")->current_display().value().has_value());
  EXPECT_FALSE(app->primary_display().value().has_value());

  WindowSpec again;
  again.label = "main";
  EXPECT_FALSE(app->build_window(again).ok());  // the label is taken
  EXPECT_TRUE(app->get_window("main")->is_plain_webview_window());
  shell->add_webview("main", "outside");
  EXPECT_FALSE(app->get_window("main")->is_plain_webview_window());
}

TEST(TestShell, RunDeliversReadyThenExitWithTheRequestedCode) {
  auto shell = TestShell::create({.exit_when_ready = false});
  Builder builder(shell->backend());
  auto app = builder.build(main_window_context()).value();
  std::vector<RunEventKind> seen;
  // The request is spawned before run() starts, yet kReady must still be seen first; its code 3
  // becomes the result of run().
  app->runtime().spawn([handle = app.get()] { handle->request_exit(3); });
  int code = builder.run(*app, [&](App&, const RunEvent& event) { seen.push_back(event.kind); });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(seen, (std::vector<RunEventKind>{RunEventKind::kReady, RunEventKind::kExitRequested, RunEventKind::kExit}));
}

}  // namespace
}  // namespace lumenark::shell::testing

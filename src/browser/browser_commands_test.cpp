/*
 * Drives the browser commands end to end against a fake web view runtime and a shell harness whose
 * main thread is pumped by the test. A test calls a command, then looks at the answer, at what the
 * fake child was told and at the windows, operations and events the shell recorded. Page answers,
 * view callbacks and window events are played by hand, so their order is under the test's control.
 * A few plain tests cover the layout, trimming and notice rules without the harness.
 */
#include "browser/browser_commands.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "app/testing/command_harness.h"
#include "browser/testing/fake_runtime.h"

namespace lumenark::browser {
namespace {

using shell::InvokeResponse;
using shell::Json;
using testing::FakeRuntime;

// A complete set that BarLabels accepts; tests erase or change a single key to see what it does.
Json labels() {
  return Json{{"back", "Back"},         {"forward", "Forward"}, {"reload", "Reload"}, {"address", "Address"},
              {"bookmarks", "Bookmarks"}, {"save", "Save"},       {"saved", "Saved"},   {"openOutside", "Outside"}};
}

// The page's answer to the selection script: the words' JSON, as a JSON string.
Json page_answer(const Json& words) { return Json(words.dump()); }

void expect_error(const InvokeResponse& response, const std::string& text) {
  EXPECT_EQ(response.kind, InvokeResponse::Kind::kError) << response.json.dump();
  EXPECT_EQ(response.error, text);
}

void expect_json(const InvokeResponse& response, const Json& value) {
  EXPECT_EQ(response.kind, InvokeResponse::Kind::kJson) << response.error;
  // Dumped text is compared, which is stricter than JSON equality: 1 and 1.0 are equal values but
  // differ here.
  EXPECT_EQ(response.json.dump(), value.dump());
}

class BrowserCommandsTest : public ::testing::Test {
 protected:
  BrowserCommandsTest()
      : runtime_(std::make_shared<FakeRuntime>()),
        browser_(std::make_shared<Browser>(runtime_,
                                           [this](const std::string& url) -> Status {
                                             // The address is recorded before the failure is
                                             // returned, so a failed opening counts in `opened_`
                                             // too.
                                             opened_.push_back(url);
                                             if (opener_error_) return fail(*opener_error_);
                                             return ok_status();
                                           })),
        harness_([this](app::CommandRegistry& registry) { return register_browser_commands(registry, browser_); }) {}

  InvokeResponse call(const std::string& name, Json args = Json::object()) { return harness_.call(name, std::move(args)); }
  // A null url stands for no address, which opens the window without a page.
  InvokeResponse open(Json url = nullptr) { return call("open_browser_window", {{"url", url}, {"labels", labels()}}); }
  // Plays the page: waits (pumping the main thread) until the selection script ran, then answers it.
  std::future<InvokeResponse> selection_asked() {
    // Only started, not waited for: the command can't finish until the test has answered the
    // script, so the future is handed back.
    auto answer = harness_.shell().invoke("browser_send_selection");
    // Bounded at 2000 rounds of at least 1 ms, so a script that never runs ends the loop instead
    // of hanging the test.
    for (int i = 0; i < 2000 && (!runtime_->child() || runtime_->child()->pending_answers.empty()); ++i) {
      harness_.shell().pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return answer;
  }
  std::vector<shell::testing::EmittedEvent> events_named(const std::string& name) {
    std::vector<shell::testing::EmittedEvent> out;
    for (auto& event : harness_.shell().events()) {
      if (event.event == name) out.push_back(event);
    }
    return out;
  }

  // Members are built in this order. The Browser takes `runtime_`, and the harness comes last
  // because its registration callback uses `browser_`.
  std::shared_ptr<FakeRuntime> runtime_;
  std::vector<std::string> opened_;
  std::optional<std::string> opener_error_;
  std::shared_ptr<Browser> browser_;
  app::testing::CommandHarness harness_;
};

TEST(BrowserLayout, PlacesTheChildBelowTheToolBar) {
  struct Case {
    std::optional<double> scale;
    std::optional<shell::PhysicalSize> inner;
    LogicalBounds expected;
  };
  // The first case works out as 1500 / 1.5 = 1000 wide and 1200 / 1.5 - 44 = 756 high. With an
  // unknown scale the size is taken as logical, so 500 - 44 = 456.
  const Case cases[] = {
      {1.5, shell::PhysicalSize{1500, 1200}, {0, 44, 1000, 756}},
      {1.0, shell::PhysicalSize{1180, 800}, {0, 44, 1180, 756}},
      {2.0, shell::PhysicalSize{800, 80}, {0, 44, 400, 0}},  // 40 logical pixels high: nothing left
      {std::nullopt, shell::PhysicalSize{900, 500}, {0, 44, 900, 456}},
      {2.0, std::nullopt, {0, 44, 1180, 756}},  // unknown size: the default, not scaled
  };
  for (const auto& c : cases) {
    EXPECT_EQ(browser_layout(c.scale, c.inner), c.expected) << c.expected.width << "x" << c.expected.height;
  }
}

TEST(TrimUnicodeSpace, RemovesEveryKindOfWhiteSpaceAtBothEnds) {
  // The two spaces between the words stay, since only the ends are trimmed.
  EXPECT_EQ(trim_unicode_space(" \t\n\u00a0\u2003words  here\u3000\r\n"), "words  here");
  EXPECT_EQ(trim_unicode_space(" \n\u2028 "), "");
  // A lone byte that is not valid UTF-8 is kept as it is.
  EXPECT_EQ(trim_unicode_space("\xff"), "\xff");
}

TEST(TrimUnicodeSpace, ReadsOnlyWellFormedSequencesAsSpace) {
  // "\xC2 " is a stray byte and a space, not U+00A0: only the space goes.
  EXPECT_EQ(trim_unicode_space("words\xC2 "), "words\xC2");
  // From the front the stray byte comes first and stops the trimming, so the space behind it stays
  // too.
  EXPECT_EQ(trim_unicode_space("\xC2 words"), "\xC2 words");
  // "(" is no continuation byte, so this is not U+2028.
  EXPECT_EQ(trim_unicode_space("words\xE2\x80("), "words\xE2\x80(");
}

TEST_F(BrowserCommandsTest, OpeningWithoutAnAddressShowsOnlyTheToolBar) {
  expect_json(open(), nullptr);
  auto window = harness_.shell().window_state("browser");
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->window_spec.url, "/?mode=browser");
  EXPECT_EQ(window->window_spec.title, "Lumenark - Web");
  EXPECT_EQ(window->window_spec.width, 1180);
  EXPECT_EQ(window->window_spec.height, 800);
  EXPECT_EQ(window->window_spec.min_width, 640);
  EXPECT_EQ(window->window_spec.min_height, 420);
  // No address was given, so there is a window but no child view. The state still says embedded,
  // because the main thread answered.
  EXPECT_TRUE(runtime_->children.empty());
  // The window is watched from the moment it is built, before it has a child.
  EXPECT_EQ(runtime_->watchers("browser"), 1u);
  expect_json(call("browser_state"), {{"embedded", true}, {"url", nullptr}, {"showing", false}});
}

TEST_F(BrowserCommandsTest, OpenRefusesWhatIsNotAWebAddressAndChecksTheLabels) {
  expect_error(open("ftp://example.com/file"), "Not a web address: ftp://example.com/file");
  // The address is refused before any window is built.
  EXPECT_FALSE(harness_.shell().window_state("browser").has_value());
  Json partial = labels();
  partial.erase("openOutside");
  auto response = call("open_browser_window", {{"labels", partial}});
  EXPECT_EQ(response.kind, InvokeResponse::Kind::kError);
  // The reader's text is wrapped in the command's argument error, so only the part naming the
  // field is looked for.
  EXPECT_NE(response.error.find("missing field `openOutside`"), std::string::npos) << response.error;
  EXPECT_FALSE(harness_.shell().window_state("browser").has_value());
}

TEST_F(BrowserCommandsTest, OpenWithAnAddressMakesTheChildInItsOwnProfile) {
  expect_json(open("HTTP://Example.com/page"), nullptr);
  ASSERT_EQ(runtime_->children.size(), 1u);
  const auto& child = *runtime_->child();
  EXPECT_EQ(child.parent_label, "browser");
  // The scheme and host arrive in lower case: the child gets the parsed address and not the text
  // of the call.
  EXPECT_EQ(child.setup.first_url, "http://example.com/page");
  EXPECT_EQ(child.setup.main_frame_script, link_script());
  EXPECT_TRUE(child.setup.swipe_navigation);
  EXPECT_FALSE(child.setup.devtools);
  // The new window is 1180 x 800 at scale 1, and 800 - 44 = 756.
  EXPECT_EQ(child.bounds, (LogicalBounds{0, 44, 1180, 756}));
  ASSERT_EQ(runtime_->contexts.size(), 1u);
  EXPECT_EQ(runtime_->contexts[0], harness_.app().paths().local_data + "/browser");
  expect_json(call("browser_state"), {{"embedded", true}, {"url", "http://example.com/page"}, {"showing", true}});
}

TEST_F(BrowserCommandsTest, TwoQuickOpensMakeOneWindow) {
  // Both calls are started before either is waited for, so they can overlap. The window lock makes
  // the second find the first one's window.
  auto first = harness_.shell().invoke("open_browser_window", {{"labels", labels()}});
  auto second = harness_.shell().invoke("open_browser_window", {{"labels", labels()}});
  expect_json(harness_.shell().wait(first), nullptr);
  expect_json(harness_.shell().wait(second), nullptr);
  int built = 0;
  // Adding the comparison counts the matching operations, one for each true.
  for (const auto& op : harness_.shell().ops_of("browser")) built += op.op == "build_window";
  EXPECT_EQ(built, 1);
  EXPECT_EQ(runtime_->watchers("browser"), 1u);
}

TEST_F(BrowserCommandsTest, ASecondOpenRaisesTheWindowAndNavigatesOnlyWithAnAddress) {
  expect_json(open("http://a.example/"), nullptr);
  harness_.shell().update_window("browser", [](auto& state) { state.minimized = true; });
  // Drops the operations recorded while the window was built, so the list below holds only those
  // of the second opening.
  harness_.shell().clear_ops();
  Json other = labels();
  // Different but complete labels pass the check and change nothing else.
  other["back"] = "Zurück";
  expect_json(call("open_browser_window", {{"labels", other}}), nullptr);
  std::vector<std::string> ops;
  for (const auto& op : harness_.shell().ops_of("browser")) ops.push_back(op.op);
  EXPECT_EQ(ops, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
  // The first address went in with the child's setup and was never a load, so the list is still
  // empty after an opening without an address.
  EXPECT_TRUE(runtime_->child()->loads.empty());
  expect_json(open("http://b.example/"), nullptr);
  EXPECT_EQ(runtime_->child()->loads, (std::vector<std::string>{"http://b.example/"}));
}

TEST_F(BrowserCommandsTest, GoNeedsTheWindowAndAWebAddress) {
  // The address is fine here, so the command gets as far as the main thread, which finds no
  // window.
  expect_error(call("browser_go", {{"url", "http://example.com/"}}), "The browser window is closed");
  // The address is checked before the window, so this error wins although the window is closed as
  // well.
  expect_error(call("browser_go", {{"url", "example.com"}}), "Not a web address: example.com");
  expect_json(open(), nullptr);
  // With the window open but no child yet, this builds the child; only the next call goes through
  // load_url() and focus(). That is why one load and one focus are expected from two navigations.
  expect_json(call("browser_go", {{"url", "https://example.com/a"}}), nullptr);
  ASSERT_EQ(runtime_->children.size(), 1u);
  expect_json(call("browser_go", {{"url", "https://example.com/b"}}), nullptr);
  EXPECT_EQ(runtime_->children.size(), 1u);
  EXPECT_EQ(runtime_->child()->loads, (std::vector<std::string>{"https://example.com/b"}));
  EXPECT_EQ(runtime_->child()->focus_calls, 1);
}

TEST_F(BrowserCommandsTest, NavigationFailuresAreTheWebViewsTexts) {
  expect_json(open(), nullptr);
  // Makes the build of the child fail. Nothing may be stored then, so the state shows no page, and
  // the same call succeeds once the failure is lifted.
  runtime_->failures.create_child = "no web view today";
  expect_error(call("browser_go", {{"url", "http://a.example/"}}), "Failed to open the web page: no web view today");
  expect_json(call("browser_state"), {{"embedded", true}, {"url", nullptr}, {"showing", false}});
  runtime_->failures.create_child.reset();
  expect_json(call("browser_go", {{"url", "http://a.example/"}}), nullptr);
  // Hidden first, so that the state after the refused load shows that navigation stopped before
  // showing the view.
  expect_json(call("browser_do", {{"action", "hide"}}), nullptr);
  runtime_->failures.load_url = "load refused";
  expect_error(call("browser_go", {{"url", "http://b.example/"}}), "load refused");
  // The old address and the hidden state both survive the refused load.
  expect_json(call("browser_state"), {{"embedded", true}, {"url", "http://a.example/"}, {"showing", false}});
}

TEST_F(BrowserCommandsTest, ActionsStepHideShowAndIgnoreUnknownWords) {
  expect_json(call("browser_do", {{"action", "reload"}}), nullptr);  // no child: nothing
  expect_json(open("http://a.example/"), nullptr);
  auto& child = *runtime_->child();
  expect_json(call("browser_do", {{"action", "back"}}), nullptr);
  expect_json(call("browser_do", {{"action", "forward"}}), nullptr);
  expect_json(call("browser_do", {{"action", "reload"}}), nullptr);
  // Capitals match no action, so this is answered like a success and the view stays visible.
  expect_json(call("browser_do", {{"action", "HIDE"}}), nullptr);
  EXPECT_EQ(child.scripts, (std::vector<std::string>{"history.back()", "history.forward()"}));
  // Going back and forward passes no callback, so the fake has nothing waiting for an answer.
  EXPECT_TRUE(child.pending_answers.empty());
  EXPECT_EQ(child.reloads, 1);
  EXPECT_TRUE(child.visible);

  expect_json(call("browser_do", {{"action", "hide"}}), nullptr);
  EXPECT_FALSE(child.visible);
  expect_json(call("browser_state"), {{"embedded", true}, {"url", "http://a.example/"}, {"showing", false}});
  runtime_->failures.show_hide = "cannot show";
  expect_error(call("browser_do", {{"action", "show"}}), "cannot show");
  // `showing` is set before the view is told, so it reads true although the view refused.
  expect_json(call("browser_state"), {{"embedded", true}, {"url", "http://a.example/"}, {"showing", true}});
  runtime_->failures.current_url = true;
  // An unreadable address turns only `url` to null; the rest of the state is still reported.
  expect_json(call("browser_state"), {{"embedded", true}, {"url", nullptr}, {"showing", true}});
}

// The window leaves the app before its end reaches the browser: in between, the page view is
// already gone with it, and nothing may still be asked of it.
TEST_F(BrowserCommandsTest, AClosedWindowsPageIsGoneBeforeItsEndArrives) {
  expect_json(open("http://a.example/"), nullptr);
  // Kept by the test so that the fake can still be looked at after the Browser has let go of it.
  auto child = runtime_->child();
  // Takes the window out of the app but sends no kDestroyed event, which the test delivers by hand
  // further down.
  harness_.shell().user_close("browser");
  // Asking for the state is what drops the child here: live_child() finds it without a window.
  expect_json(call("browser_state"), {{"embedded", true}, {"url", nullptr}, {"showing", false}});
  EXPECT_TRUE(child->dropped);
  expect_json(call("browser_do", {{"action", "reload"}}), nullptr);
  EXPECT_EQ(child->reloads, 0);
  EXPECT_EQ(browser_->run_browser_selection(harness_.app()).message(), kNoPageError);
  // The late event finds no child and changes nothing, and a new opening then works as usual.
  runtime_->window_event("browser", WindowEventKind::kDestroyed);
  expect_json(open("http://b.example/"), nullptr);
  expect_json(call("browser_state"), {{"embedded", true}, {"url", "http://b.example/"}, {"showing", true}});
}

TEST_F(BrowserCommandsTest, ResizeAndScaleChangesReplaceTheChildAndClosingDropsIt) {
  expect_json(open("http://a.example/"), nullptr);
  // Changing the window's size in the shell doesn't tell the Browser; the event on the next line
  // does.
  harness_.shell().update_window("browser", [](auto& state) { state.rect.size = {1500, 1200}; });
  runtime_->window_event("browser", WindowEventKind::kResized);
  // At scale 1 the whole width is used, and 1200 - 44 = 1156.
  EXPECT_EQ(runtime_->child()->bounds, (LogicalBounds{0, 44, 1500, 1156}));
  harness_.shell().set_displays({shell::testing::make_display("Hi", 0, 0, 3000, 2000, 1.5)});
  runtime_->window_event("browser", WindowEventKind::kScaleFactorChanged);
  // The pixel size is the same as before but the scale is now 1.5, so 1500 x 1200 becomes 1000 x
  // 800, less the strip.
  EXPECT_EQ(runtime_->child()->bounds, (LogicalBounds{0, 44, 1000, 756}));

  auto first = runtime_->child();
  harness_.shell().user_close("browser");
  runtime_->window_event("browser", WindowEventKind::kDestroyed);
  EXPECT_TRUE(first->dropped);
  expect_json(call("browser_state"), {{"embedded", true}, {"url", nullptr}, {"showing", false}});
  expect_json(open("http://b.example/"), nullptr);
  // The second window gets a child of its own, while the context made for the first one is used
  // again.
  EXPECT_EQ(runtime_->children.size(), 2u);
  EXPECT_EQ(runtime_->contexts.size(), 1u);  // the same profile, so cookies carry over
}

TEST_F(BrowserCommandsTest, HandlersFilterFileAddressesAndTurnNewWindowsIntoNavigation) {
  expect_json(open("http://a.example/"), nullptr);
  auto& handlers = runtime_->child()->setup.handlers;
  EXPECT_FALSE(handlers.navigation_starting("file:///etc/passwd"));
  EXPECT_TRUE(handlers.navigation_starting("FILE:///etc/passwd"));  // compared as it is
  // Without the colon this is not the `file:` prefix, so it passes.
  EXPECT_TRUE(handlers.navigation_starting("file"));
  EXPECT_TRUE(handlers.navigation_starting("https://example.com/"));

  // This is no web address and is dropped, so the loads checked below hold only the second
  // request.
  handlers.new_window_requested("about:blank", "");
  handlers.new_window_requested("http://popup.example/x", "width=100");
  // The handler hands the navigation to the pool, which posts it back to the main thread, so it
  // happens only while the test pumps.
  for (int i = 0; i < 2000 && runtime_->child()->loads.empty(); ++i) {
    harness_.shell().pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(runtime_->child()->loads, (std::vector<std::string>{"http://popup.example/x"}));

  // Clears what came before, so exactly the three notices below are counted.
  harness_.shell().clear_events();
  handlers.page_load(LoadPhase::kStarted, "http://a.example/");
  handlers.page_load(LoadPhase::kFinished, "http://a.example/");
  handlers.title_changed("A page");
  auto pages = events_named("browser-page");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].window_label, "browser");
  EXPECT_EQ(pages[0].payload.dump(), R"({"url":"http://a.example/","title":null,"loading":true})");
  EXPECT_EQ(pages[1].payload.dump(), R"({"url":"http://a.example/","title":null,"loading":false})");
  EXPECT_EQ(pages[2].payload.dump(), R"({"url":null,"title":"A page","loading":null})");
}

TEST_F(BrowserCommandsTest, SelectionGoesToMainAsTheyCameAndRaisesIt) {
  // No page has been opened yet, so there is no child to run the script in.
  expect_error(call("browser_send_selection"), "No web page is open");
  expect_json(open("http://a.example/"), nullptr);
  // Minimized beforehand, so that the last check can see the main window being raised.
  harness_.shell().update_window("main", [](auto& state) { state.minimized = true; });
  auto answer = selection_asked();
  EXPECT_EQ(runtime_->child()->scripts.back(), kSelectionScript);
  // The outer spaces and line break must reach the main window unchanged, and the extra key must
  // not, since only the three known members are read and written.
  Json words = {{"text", "  Amazing grace\n"}, {"title", "Hymns"}, {"url", "http://a.example/"}, {"extra", 1}};
  runtime_->child()->pending_answers.back()(page_answer(words).dump());
  expect_json(harness_.shell().wait(answer), true);
  auto songs = events_named("browser-song");
  ASSERT_EQ(songs.size(), 1u);
  EXPECT_EQ(songs[0].window_label, "main");
  EXPECT_EQ(songs[0].payload.dump(), R"({"text":"  Amazing grace\n","title":"Hymns","url":"http://a.example/"})");
  EXPECT_FALSE(harness_.shell().window_state("main")->minimized);
}

TEST_F(BrowserCommandsTest, ASelectionOfWhiteSpaceOnlySendsNothing) {
  expect_json(open("http://a.example/"), nullptr);
  // An empty selection and one of mixed white space, including a no-break space, count the same.
  for (const char* text : {"", " \n\t\u00a0 "}) {
    auto answer = selection_asked();
    runtime_->child()->pending_answers.back()(page_answer({{"text", text}, {"title", ""}, {"url", ""}}).dump());
    // Answered callbacks stay in the fake's list. Without clearing it, the next selection_asked()
    // would stop at once and return before its own script had run.
    runtime_->child()->pending_answers.clear();
    expect_json(harness_.shell().wait(answer), false);
  }
  EXPECT_TRUE(events_named("browser-song").empty());
}

TEST_F(BrowserCommandsTest, APageAnswerThatIsNoWordsIsTheReadersError) {
  expect_json(open("http://a.example/"), nullptr);
  struct Case {
    std::string result_json;
    std::string error;
  };
  // The cases fail one step after another: null is no string, the second text lacks a member, and
  // the third has a number where text belongs. Wrapping a text in Json and dumping it gives the
  // string within JSON that the reader expects.
  const std::vector<Case> cases = {
      {"null", "invalid type: null, expected a string"},
      {Json(R"({"text":"a","title":"b"})").dump(), "missing field `url`"},
      {Json(R"({"text":1,"title":"b","url":"c"})").dump(), "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    auto answer = selection_asked();
    runtime_->child()->pending_answers.back()(c.result_json);
    runtime_->child()->pending_answers.clear();
    expect_error(harness_.shell().wait(answer), c.error);
  }
  auto answer = selection_asked();
  // The outer layer is a valid string but its content doesn't parse. The message is the JSON
  // library's own, so only a part of it is compared.
  runtime_->child()->pending_answers.back()(Json("not json").dump());
  runtime_->child()->pending_answers.clear();
  auto response = harness_.shell().wait(answer);
  EXPECT_EQ(response.kind, InvokeResponse::Kind::kError);
  EXPECT_NE(response.error.find("parse error"), std::string::npos) << response.error;
}

TEST_F(BrowserCommandsTest, ThePageHasFiveSecondsToAnswer) {
  expect_json(open("http://a.example/"), nullptr);
  // A page that drops the evaluation closes the channel: no waiting for the limit.
  auto dropped = selection_asked();
  // Clearing the list destroys the callback and with it the promise, which ends the wait early.
  runtime_->child()->pending_answers.clear();
  expect_error(harness_.shell().wait(dropped), kNoAnswerError);

  // One that answers late, but within the limit, is heard.
  auto late = selection_asked();
  // The copy keeps the promise alive after the list is cleared, so the wait goes on until the
  // reply.
  auto reply = runtime_->child()->pending_answers.back();
  runtime_->child()->pending_answers.clear();
  // The reply comes from a thread of its own because this one is busy in wait() below.
  std::thread page([reply] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    reply(Json(R"({"text":"late","title":"","url":""})").dump());
  });
  expect_json(harness_.shell().wait(late), true);
  page.join();

  // One that never answers gets the limit.
  auto silent = selection_asked();
  // Holding on to the callback keeps the promise from breaking, so only the time limit can end
  // this wait.
  auto kept = runtime_->child()->pending_answers.back();
  auto started = std::chrono::steady_clock::now();
  expect_error(harness_.shell().wait(silent), kNoAnswerError);
  // A little less than five seconds, because the command may have begun to wait shortly before
  // `started` was taken.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4900));
}

// With a single task worker, a command waiting on the page must leave that worker to other commands.
TEST(BrowserCommandsWorkers, AWaitOnThePageHoldsNoWorker) {
  auto runtime = std::make_shared<FakeRuntime>();
  auto browser = std::make_shared<Browser>(runtime, [](const std::string&) { return ok_status(); });
  auto options = app::testing::CommandHarness::caller_main_thread();
  // With one worker, a command that blocked on it would hold up the next command for as long as
  // the page is silent.
  options.workers = 1;
  app::testing::CommandHarness harness(
      [browser](app::CommandRegistry& registry) { return register_browser_commands(registry, browser); }, options);
  ASSERT_TRUE(harness.registered().ok());
  expect_json(harness.call("open_browser_window", {{"url", "http://a.example/"}, {"labels", labels()}}), nullptr);

  auto selection = harness.shell().invoke("browser_send_selection");
  for (int i = 0; i < 2000 && (!runtime->child() || runtime->child()->pending_answers.empty()); ++i) {
    harness.shell().pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Makes sure that the script is really waiting; otherwise the timing below would prove nothing.
  ASSERT_FALSE(runtime->child()->pending_answers.empty());

  // The page has not answered: another task command still answers at once, well inside the page's
  // five seconds.
  auto started = std::chrono::steady_clock::now();
  auto other = harness.shell().invoke("browser_title_button", {{"tip", "x"}});
  // Waits without pumping: this command needs neither the main thread nor the page, only a free
  // worker.
  ASSERT_EQ(other.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  expect_json(other.get(), false);

  // Answers the page at last, to show that the waiting command still finishes normally afterwards.
  runtime->child()->pending_answers.back()(page_answer({{"text", "grace"}, {"title", ""}, {"url", ""}}).dump());
  expect_json(harness.shell().wait(selection), true);
}

TEST_F(BrowserCommandsTest, DownloadsThroughTheChildAreReadableByPath) {
  expect_json(open("http://a.example/"), nullptr);
  auto& handlers = runtime_->child()->setup.handlers;
  std::string downloads = harness_.app().paths().downloads;
  std::filesystem::create_directories(downloads);
  DownloadDecision decision;
  // Called the way the view would call it. The decision is expected before the call returns, since
  // it is checked straight afterwards.
  std::uint64_t id = handlers.download_starting("http://a.example/f.txt", "/proposed/f.txt",
                                                [&](DownloadDecision made) { decision = made; });
  ASSERT_TRUE(decision.allow);
  // Only the name of the proposed path is kept; the folder is the app's own downloads folder.
  EXPECT_EQ(decision.destination, downloads + "/f.txt");
  std::ofstream(decision.destination) << "file body";
  // The file already exists on disk, but its download hasn't been reported complete, so reading it
  // is refused.
  expect_error(call("browser_read_download", {{"path", decision.destination}}), kNotDownloaded);
  handlers.download_completed(id, "http://a.example/f.txt", decision.destination, true);
  // The doubled slash spells the same path differently and must still find the record.
  auto response = call("browser_read_download", {{"path", downloads + "//f.txt"}});
  ASSERT_EQ(response.kind, InvokeResponse::Kind::kFile) << response.error;
  std::string body(response.file->size_bytes(), '\0');
  // "file body" is 9 bytes long. The read is made through the open descriptor in the response and
  // not by path.
  ASSERT_EQ(::pread(response.file->fd(), body.data(), body.size(), 0), 9);
  EXPECT_EQ(body, "file body");
  std::filesystem::remove_all(std::filesystem::path(downloads).parent_path());
}

TEST_F(BrowserCommandsTest, PageQuestionsAreAnsweredAtOnceAndToldAtMostOnceASecond) {
  expect_json(open("http://a.example/"), nullptr);
  auto& handlers = runtime_->child()->setup.handlers;
  struct Case {
    ScriptDialogKind kind;
    bool confirmed;
  };
  // Closed, cancelled, cancelled with no text, and leaving allowed.
  const Case cases[] = {{ScriptDialogKind::kAlert, false},
                        {ScriptDialogKind::kConfirm, false},
                        {ScriptDialogKind::kPrompt, false},
                        {ScriptDialogKind::kBeforeUnload, true}};
  // All kinds go through the real handler, so the answers and the limit on notices are tested
  // together.
  for (const auto& c : cases) {
    ScriptDialogAnswer answer = handlers.script_dialog(c.kind, "http://a.example/");
    EXPECT_EQ(answer.confirmed, c.confirmed) << script_dialog_name(c.kind);
    EXPECT_FALSE(answer.text.has_value()) << script_dialog_name(c.kind);
  }
  // All four within a second: one event, to the console, saying which page asked.
  auto told = events_named(kDialogEvent);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].window_label, std::optional<std::string>("main"));
  // The first question is the one told; the three after it fall within the same interval and leave
  // no event, though each got its answer.
  EXPECT_EQ(told[0].payload.dump(), R"({"url":"http://a.example/","kind":"alert"})");
}

TEST(DialogNotices, TellOncePerSecond) {
  using std::chrono::milliseconds;
  // Times are made up from a fixed point, so the test neither sleeps nor depends on the clock.
  const auto start = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  DialogNotices notices;
  struct Case {
    milliseconds at;
    bool told;
  };
  // The interval runs from the last notice told, not from the last question: 1500 is refused
  // because 1000 was told. After the gap up to 5000 a single notice is due, and 5001 is refused
  // again.
  const Case cases[] = {{milliseconds(0), true},     {milliseconds(1), false}, {milliseconds(999), false},
                        {milliseconds(1000), true},  {milliseconds(1500), false}, {milliseconds(5000), true},
                        {milliseconds(5001), false}};
  for (const auto& c : cases) EXPECT_EQ(notices.due(start + c.at), c.told) << c.at.count();
}

TEST_F(BrowserCommandsTest, OutsideOpenerGetsTheSerializedAddress) {
  expect_json(call("browser_open_outside", {{"url", "HTTPS://Example.com"}}), nullptr);
  // The opener gets the parsed address, with the scheme and host in lower case and the root slash
  // added.
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://example.com/"}));
  expect_error(call("browser_open_outside", {{"url", "mailto:a@b.c"}}), "Not a web address: mailto:a@b.c");
  opener_error_ = "no handler";
  expect_error(call("browser_open_outside", {{"url", "http://x.example/"}}), "no handler");
  // The first address and the one that failed in the opener; the mailto address was refused before
  // reaching it.
  EXPECT_EQ(opened_.size(), 2u);
}

TEST_F(BrowserCommandsTest, TitleButtonAnswersFalseAndFocusConsoleRaisesMain) {
  expect_json(call("browser_title_button", {{"tip", "anything"}}), false);
  // The argument is ignored by the command but still has to be given, and the error names it.
  auto missing = call("browser_title_button");
  EXPECT_EQ(missing.kind, InvokeResponse::Kind::kError);
  EXPECT_NE(missing.error.find("tip"), std::string::npos) << missing.error;
  harness_.shell().update_window("main", [](auto& state) { state.minimized = true; });
  harness_.shell().clear_ops();
  expect_json(call("browser_focus_console"), nullptr);
  std::vector<std::string> ops;
  for (const auto& op : harness_.shell().ops_of("main")) ops.push_back(op.op);
  // The order matters: the window is restored from minimized before it takes the focus.
  EXPECT_EQ(ops, (std::vector<std::string>{"unminimize", "set_focus"}));
}

// An application whose event loop is gone: posted work is dropped unrun.
class GoneLoopApp : public shell::App {
 public:
  // Passes nearly everything on to the real app, which it only borrows and which must outlive it.
  explicit GoneLoopApp(shell::App& real) : real_(real) {}
  Result<shell::WindowPtr> build_window(const shell::WindowSpec& spec) override { return real_.build_window(spec); }
  shell::WindowPtr get_window(const std::string& label) override { return real_.get_window(label); }
  std::vector<shell::WindowPtr> windows() override { return real_.windows(); }
  Result<std::vector<shell::DisplayDescription>> displays() override { return real_.displays(); }
  Result<std::optional<shell::DisplayDescription>> primary_display() override { return real_.primary_display(); }
  void emit(const std::string& event, const Json& payload) override { real_.emit(event, payload); }
  void emit_to(const std::string& label, const std::string& event, const Json& payload) override {
    real_.emit_to(label, event, payload);
  }
  // Clearing the function destroys the closure and whatever it owns, which is how the waiting
  // caller learns that no answer will come.
  void run_on_main(std::function<void()> work) override { work = nullptr; }
  // Answers false even on the test's own thread, so the work is to be posted and not run in place.
  bool on_main_thread() const override { return false; }
  void request_exit(int code) override { real_.request_exit(code); }
  void request_restart() override { real_.request_restart(); }
  shell::Runtime& runtime() override { return real_.runtime(); }
  const shell::StateRegistry& states() const override { return real_.states(); }
  const shell::Paths& paths() const override { return real_.paths(); }
  const config::AppContext& context() const override { return real_.context(); }

 private:
  shell::App& real_;
};

TEST_F(BrowserCommandsTest, AnUnreachableMainThreadGivesTheClosedChannel) {
  GoneLoopApp gone(harness_.app());
  // The state query has no error to give, so it answers with a default state whose `embedded` is
  // false; the other operations return the closed channel's text.
  EXPECT_EQ(browser_->run_browser_state(gone).to_json().dump(), R"({"embedded":false,"url":null,"showing":false})");
  EXPECT_EQ(browser_->run_browser_go(gone, "http://a.example/").message(), kClosedChannel);
  EXPECT_EQ(browser_->run_browser_do(gone, "back").message(), kClosedChannel);
  EXPECT_EQ(browser_->run_browser_selection(gone).message(), kClosedChannel);
}

}  // namespace
}  // namespace lumenark::browser

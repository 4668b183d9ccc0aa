/*
 * Tests the opener in three parts. The page script runs in a bare JavaScriptCore context against a
 * small imitation of a page, so no browser window is needed. The address scope is checked on the
 * program's real permission table. The functions that start the handler are given a small shell
 * script in its place, which records its arguments for the test to compare.
 */
#include "shell/plugins/opener/opener_plugin.h"

#include <jsc/jsc.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

namespace lumenark::shell::plugins {
namespace {

// A page stand-in: just enough of window, links and click events for the interception script.
constexpr const char* kPage = R"JS(
var handlers = [];
var opened = [];
var console = { warn() {}, log() {} };
var window = {
  addEventListener: (type, handler) => { if (type === 'click') handlers.push(handler); },
  lumenark: { opener: { openUrl: (url) => { opened.push(url); return Promise.resolve(); } } },
};
function link(href, target) {
  return {
    href: href === null ? '' : href,
    target: target || '',
    hasAttribute: (name) => name === 'href' && href !== null,
    closest() { return this; },
  };
}
var notALink = { closest: () => null };
function click(element, options) {
  const event = Object.assign({ defaultPrevented: false, button: 0, metaKey: false, altKey: false,
                                ctrlKey: false, shiftKey: false, target: element }, options || {});
  event.preventDefault = function () { this.defaultPrevented = true; this.prevented = true; };
  handlers.forEach((handler) => handler(event));
  return event.prevented === true;
}
)JS";

// Gives each test a fresh script context, so handlers and opened addresses do not carry over from
// one test to another.
class LinkInterception : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = jsc_context_new();
    // The page must come first, because the interception script calls window.addEventListener as
    // soon as it is evaluated.
    eval(kPage);
    eval(link_interception_script());
  }
  void TearDown() override { g_object_unref(context_); }

  // Runs a script and returns its result as text, so a boolean comes back as "true" or "false". A
  // script that throws fails the test with the exception's message.
  std::string eval(const std::string& script) {
    JSCValue* value = jsc_context_evaluate(context_, script.c_str(), static_cast<gssize>(script.size()));
    JSCException* exception = jsc_context_get_exception(context_);
    EXPECT_EQ(exception, nullptr) << (exception ? jsc_exception_get_message(exception) : "");
    char* text = jsc_value_to_string(value);
    std::string out(text ? text : "");
    g_free(text);
    g_object_unref(value);
    return out;
  }

  JSCContext* context_ = nullptr;
};

TEST_F(LinkInterception, TakesOnlyNewWindowClicksOnWebAddresses) {
  struct Case {
    const char* click;
    bool intercepted;
  };
  // The refused cases mostly differ from an accepted one in a single point, such as a held key,
  // another button or another scheme, so a failure names the condition that broke. "HTTPS" in
  // capitals shows that the scheme is compared without regard to case.
  const Case cases[] = {
      {"click(link('https://lumenark.app/', '_blank'))", true},
      {"click(link('http://example.org/', '_blank'))", true},
      {"click(link('HTTPS://lumenark.app/', '_blank'))", true},
      {"click(link('https://lumenark.app/'), { ctrlKey: true })", true},
      {"click(link('mailto:office@example.org'), { shiftKey: true })", true},
      {"click(link('tel:+15551234'), { ctrlKey: true })", true},
      {"click(link('https://lumenark.app/'))", false},
      {"click(link('https://lumenark.app/', '_self'))", false},
      {"click(link('https://lumenark.app/', '_blank'), { altKey: true })", false},
      {"click(link('https://lumenark.app/', '_blank'), { metaKey: true })", false},
      {"click(link('https://lumenark.app/', '_blank'), { button: 1 })", false},
      {"click(link('https://lumenark.app/', '_blank'), { defaultPrevented: true })", false},
      {"click(link('ftp://example.org/', '_blank'))", false},
      {"click(link('javascript:void(0)', '_blank'))", false},
      {"click(link('lumenark://localhost/?mode=stage', '_blank'))", false},
      {"click(link(null, '_blank'))", false},
      {"click(notALink, { ctrlKey: true })", false},
  };
  int expected_opened = 0;
  for (const Case& c : cases) {
    // click() reports whether the script itself called preventDefault. An event that starts with
    // defaultPrevented set therefore still gives "false" when the script leaves it alone.
    EXPECT_EQ(eval(c.click), c.intercepted ? "true" : "false") << c.click;
    if (c.intercepted) ++expected_opened;
  }
  // The list of opened addresses grows over all cases, in table order. Equal counts show that
  // refused clicks opened nothing, and index 4 is the fifth accepted case, the mailto link.
  EXPECT_EQ(eval("opened.length"), std::to_string(expected_opened));
  EXPECT_EQ(eval("opened[0]"), "https://lumenark.app/");
  EXPECT_EQ(eval("opened[4]"), "mailto:office@example.org");
}

TEST(OpenerScope, AllowsOnlyListedAddresses) {
  config::PermissionTable table = config::build_permission_table();
  // Built the same way as in the plugin's initialize, so the test covers the scope that the
  // running program would use.
  config::ScopeLists scope = config::command_scope_lists(table, table.allowed.at("plugin:opener|open_url"));
  EXPECT_TRUE(url_in_scope(scope, "https://lumenark.app/support"));
  EXPECT_TRUE(url_in_scope(scope, "https://give.donorbox.org/lumenark"));
  EXPECT_FALSE(url_in_scope(scope, "https://example.org/"));
  EXPECT_FALSE(url_in_scope(scope, "http://lumenark.app/"));
  // The allowed host is only the beginning of this one, so a plain prefix comparison would wrongly
  // accept it.
  EXPECT_FALSE(url_in_scope(scope, "https://lumenark.app.example.org/"));
  EXPECT_FALSE(url_in_scope(scope, ""));
  // A "*" in the host never reaches into the path, the query or a user part.
  EXPECT_FALSE(url_in_scope(scope, "https://evil.example/?.donorbox.org/"));
  EXPECT_FALSE(url_in_scope(scope, "https://evil.example/x.donorbox.org/y"));
  EXPECT_FALSE(url_in_scope(scope, "https://evil.example#.donorbox.org/"));
  // Everything before the "@" is the user part; the host here is evil.example.
  EXPECT_FALSE(url_in_scope(scope, "https://give.donorbox.org@evil.example/"));
  config::ScopeLists with_deny = scope;
  // The allow list still covers this address, so only the added deny entry can refuse it. The
  // public address below shows that the rest stays open.
  with_deny.deny.push_back(config::ScopeValue{{"url", "https://lumenark.app/private*"}});
  EXPECT_FALSE(url_in_scope(with_deny, "https://lumenark.app/private/x"));
  EXPECT_TRUE(url_in_scope(with_deny, "https://lumenark.app/public"));
  EXPECT_FALSE(url_in_scope(config::ScopeLists{}, "https://lumenark.app/"));
}

// A stand-in for xdg-open that writes down how many arguments it got and each of them.
class FakeLauncher {
 public:
  FakeLauncher() {
    // The folder name is the same for every instance in one process, so only one may exist at a
    // time; the destructor removes the folder for the next.
    dir_ = std::filesystem::temp_directory_path() / ("opener-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    launcher_ = (dir_ / "launcher").string();
    // The script writes to a ".tmp" file and renames it when done, so a record that exists is
    // complete. The stream is a temporary and closes with the statement, since a file still open
    // for writing cannot be executed.
    std::ofstream(launcher_) << "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > \"" << record()
                             << ".tmp\" && mv \"" << record() << ".tmp\" \"" << record() << "\"\n";
    std::filesystem::permissions(launcher_, std::filesystem::perms::owner_all);
  }
  ~FakeLauncher() { std::filesystem::remove_all(dir_); }
  const std::string& path() const { return launcher_; }
  std::string record() const { return (dir_ / "record").string(); }
  // What the launcher wrote, once it has run.
  std::string wait_for_record() const {
    // Waits at most 200 times 25 ms, about 5 seconds, because the launcher is not waited for by
    // the code under test. If no record appears, the result is empty and the caller's comparison
    // fails.
    for (int i = 0; i < 200 && !std::filesystem::exists(record()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::ifstream in(record());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path dir_;
  std::string launcher_;
};

TEST(OpenWithDefaultHandler, PassesTheTargetAsOneArgument) {
  FakeLauncher launcher;
  // The space, semicolon, "$(...)", quotes and "&" would each be split or interpreted if a shell
  // saw the target. They must arrive unchanged, and as one argument.
  const std::string target = "https://lumenark.app/a b;$(touch pwned)'\"&x=1";
  ASSERT_TRUE(open_with_default_handler(target, launcher.path()).ok());
  EXPECT_EQ(launcher.wait_for_record(), "1\n" + target + "\n");
  // A program that cannot be started is reported at once in the returned status.
  EXPECT_FALSE(open_with_default_handler("x", "/nonexistent/launcher").ok());
}

// The bus address points to a socket that is not there, so connecting fails and the folder is
// opened instead. The video itself need not exist, since only its path is used.
TEST(RevealItemInDir, OpensTheFolderWithoutAFileManager) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  FakeLauncher launcher;
  // Carries the outcome from the worker thread to the test. The callback refers to it, so it must
  // live until the callback has run.
  std::promise<std::string> outcome;
  reveal_item_in_dir("/videos/Sunday service.mp4",
                     [&outcome](Status status) { outcome.set_value(status.ok() ? "ok" : status.message()); },
                     launcher.path());
  // Blocks until the callback has delivered the status. That only shows that the launcher started,
  // so its record is waited for separately.
  EXPECT_EQ(outcome.get_future().get(), "ok");
  EXPECT_EQ(launcher.wait_for_record(), "1\n/videos\n");
}

}  // namespace
}  // namespace lumenark::shell::plugins

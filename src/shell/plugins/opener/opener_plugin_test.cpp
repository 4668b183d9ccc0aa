#include "shell/plugins/opener/opener_plugin.h"

#include <jsc/jsc.h>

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

class LinkInterception : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = jsc_context_new();
    eval(kPage);
    eval(link_interception_script());
  }
  void TearDown() override { g_object_unref(context_); }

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
    EXPECT_EQ(eval(c.click), c.intercepted ? "true" : "false") << c.click;
    if (c.intercepted) ++expected_opened;
  }
  EXPECT_EQ(eval("opened.length"), std::to_string(expected_opened));
  EXPECT_EQ(eval("opened[0]"), "https://lumenark.app/");
  EXPECT_EQ(eval("opened[4]"), "mailto:office@example.org");
}

TEST(OpenerScope, AllowsOnlyListedAddresses) {
  config::PermissionTable table = config::build_permission_table();
  config::ScopeLists scope = config::command_scope_lists(table, table.allowed.at("plugin:opener|open_url"));
  EXPECT_TRUE(url_in_scope(scope, "https://lumenark.app/support"));
  EXPECT_TRUE(url_in_scope(scope, "https://give.donorbox.org/lumenark"));
  EXPECT_FALSE(url_in_scope(scope, "https://example.org/"));
  EXPECT_FALSE(url_in_scope(scope, "http://lumenark.app/"));
  EXPECT_FALSE(url_in_scope(scope, "https://lumenark.app.example.org/"));
  EXPECT_FALSE(url_in_scope(scope, ""));
  config::ScopeLists with_deny = scope;
  with_deny.deny.push_back(config::ScopeValue{{"url", "https://lumenark.app/private*"}});
  EXPECT_FALSE(url_in_scope(with_deny, "https://lumenark.app/private/x"));
  EXPECT_TRUE(url_in_scope(with_deny, "https://lumenark.app/public"));
  EXPECT_FALSE(url_in_scope(config::ScopeLists{}, "https://lumenark.app/"));
}

}  // namespace
}  // namespace lumenark::shell::plugins

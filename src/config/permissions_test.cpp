/*
 * Pins down the built permission table and the rules that read it. Most tests build the real table
 * and send calls through check_call with a local or a remote origin; one makes a small table by
 * hand, because the real one holds no denials or remote grants. The wildcard matcher is tested
 * directly at the end. Adding or removing a command means changing the counts here as well.
 */
#include "config/permissions.h"

#include <gtest/gtest.h>

namespace lumenark::config {
namespace {

const CallOrigin kLocal{CallContext::Kind::kLocal, ""};
// An address on the product's own site still counts as remote, so the real table must refuse it.
const CallOrigin kRemote{CallContext::Kind::kRemote, "https://lumenark.app/page"};

TEST(PermissionTable, HoldsTheGrantedCommands) {
  PermissionTable table = build_permission_table();
  std::size_t program = 0, plugin = 0, grants = 0;
  for (const auto& [name, list] : table.allowed) {
    (name.starts_with("plugin:") ? plugin : program) += 1;
    grants += list.size();
    for (const auto& grant : list) {
      EXPECT_EQ(grant.context.kind, CallContext::Kind::kLocal) << name;
      EXPECT_EQ(grant.windows, std::vector<std::string>{"*"}) << name;
      EXPECT_TRUE(grant.webviews.empty()) << name;
    }
  }
  EXPECT_EQ(table.allowed.size(), 191u);
  EXPECT_EQ(program, 72u);
  EXPECT_EQ(plugin, 119u);
  // One grant for each of the 191 names plus a second for the six listed below: 72 + 119 + 6 =
  // 197.
  EXPECT_EQ(grants, 197u);
  EXPECT_TRUE(table.denied.empty());
  EXPECT_TRUE(table.checks_program_commands);
  for (const char* twice : {"plugin:dialog|open", "plugin:dialog|save", "plugin:fs|exists",
                            "plugin:fs|read_text_file", "plugin:window|is_fullscreen",
                            "plugin:window|internal_toggle_maximize"}) {
    EXPECT_EQ(table.allowed.at(twice).size(), 2u) << twice;
  }
}

TEST(PermissionTable, EveryCommandPassesFromAnyLocalWindow) {
  PermissionTable table = build_permission_table();
  for (const auto& [name, list] : table.allowed) {
    // The last label stands for a window whose name is not known beforehand; the "*" pattern must
    // admit it too.
    for (const char* window : {"main", "stage", "stage-3", "musician", "projector", "broadcast", "browser",
                               "made-at-run-time"}) {
      auto grants = check_call(table, name, window, window, kLocal);
      ASSERT_TRUE(grants.ok()) << name << " from " << window;
      // The size shows that no grant is dropped on the way, including the second one of the
      // doubled commands.
      EXPECT_EQ(grants->size(), list.size());
    }
  }
}

TEST(PermissionTable, RemoteOriginIsRefusedForEveryCommand) {
  PermissionTable table = build_permission_table();
  for (const auto& [name, list] : table.allowed) {
    auto grants = check_call(table, name, "main", "main", kRemote);
    ASSERT_FALSE(grants.ok()) << name;
    EXPECT_EQ(grants.message(), "Command " + name + " not allowed by ACL");
  }
  // A default origin has the kind kNone, which no grant matches, so even a listed command is
  // refused.
  EXPECT_FALSE(check_call(table, "search", "main", "main", CallOrigin{}).ok());
}

TEST(PermissionTable, RefusesNamesOutsideTheTable) {
  PermissionTable table = build_permission_table();
  // Near misses of real names: other commands of known plugins, a capital letter, a trailing
  // space, a missing letter, an empty command part and an extra part. The lookup compares whole
  // keys, so none of them may pass.
  for (const char* name : {"plugin:window|set_size", "plugin:log|log", "plugin:opener|reveal_item_in_dir",
                           "plugin:opener|open_path", "plugin:fs|remove", "plugin:fs|rename",
                           "plugin:webview|set_webview_size", "Search", "search ", "serch", "plugin:window|",
                           "", "plugin:process|exit|x"}) {
    auto grants = check_call(table, name, "main", "main", kLocal);
    ASSERT_FALSE(grants.ok()) << name;
    EXPECT_EQ(grants.message(), std::string("Command ") + name + " not allowed by ACL");
  }
}

TEST(PermissionTable, OpenUrlCarriesTheAddressScope) {
  PermissionTable table = build_permission_table();
  auto grants = check_call(table, "plugin:opener|open_url", "main", "main", kLocal);
  ASSERT_TRUE(grants.ok());
  ASSERT_EQ(grants->size(), 1u);
  EXPECT_EQ(grants->front().scope_id, std::optional<std::uint64_t>(1));
  ScopeLists scope = command_scope_lists(table, *grants);
  // One allow value for each address pattern in the opener's list.
  ASSERT_EQ(scope.allow.size(), 6u);
  EXPECT_TRUE(scope.deny.empty());
  for (const auto& value : scope.allow) {
    ASSERT_TRUE(value.is_object());
    ASSERT_EQ(value.size(), 1u);
    EXPECT_TRUE(value.at("url").get<std::string>().starts_with("https://"));
  }
  EXPECT_EQ(table.command_scopes.size(), 1u);
  // Only the opener's command carries a scope; the file-system scope exists and is empty.
  for (const auto& [name, list] : table.allowed) {
    // The comparison works both ways: the opener's grant must have a scope id and every other
    // grant must not.
    for (const auto& grant : list) EXPECT_EQ(grant.scope_id.has_value(), name == "plugin:opener|open_url");
  }
  ASSERT_EQ(table.global_scopes.size(), 1u);
  EXPECT_TRUE(table.global_scopes.at("fs").allow.empty());
  EXPECT_TRUE(table.global_scopes.at("fs").deny.empty());
}

TEST(PermissionTable, DeniedAndRemoteGrantsAreHonoured) {
  PermissionTable table;
  CommandGrant remote;
  remote.context = {CallContext::Kind::kRemote, "https://lumenark.app/*"};
  remote.windows = {"stage*"};
  table.allowed["x"] = {remote};
  EXPECT_TRUE(check_call(table, "x", "stage-2", "", kRemote).ok());
  // Origin and address fit here, but "main" does not match "stage*", and the grant names no web
  // views that could admit it instead.
  EXPECT_FALSE(check_call(table, "x", "main", "", kRemote).ok());
  EXPECT_FALSE(check_call(table, "x", "stage", "", {CallContext::Kind::kRemote, "https://evil.example/"}).ok());
  EXPECT_FALSE(check_call(table, "x", "stage", "", kLocal).ok());
  // The allowed grant stays in place, so the refusal that follows shows that a denial wins over
  // it.
  table.denied["x"] = {remote};
  EXPECT_FALSE(check_call(table, "x", "stage-2", "", kRemote).ok());
}

TEST(GlobMatch, MatchesWholeText) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  for (const Case& c : {Case{"*", "", true}, Case{"*", "main", true}, Case{"main", "main", true},
                        Case{"main", "main2", false}, Case{"https://*.donorbox.org/*", "https://a.b.donorbox.org/x", true},
                        Case{"https://*.donorbox.org/*", "https://donorbox.org/x", false},
                        Case{"https://lumenark.app/*", "https://lumenark.app.evil.example/", false},
                        Case{"a*b*c", "aXbYbZc", true}, Case{"a*b*c", "aXbYbZ", false},
                        Case{"**", "x", true}}) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
  }
}

}  // namespace
}  // namespace lumenark::config

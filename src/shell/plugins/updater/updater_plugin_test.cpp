/*
 * Checks the updater's two pure functions, the settings reader and the version comparison, without
 * a network or a shell. The settings test changes one valid entry step by step, so the order of
 * its steps matters; the version test runs a table of pairs.
 */
#include "shell/plugins/updater/updater_plugin.h"

#include <gtest/gtest.h>

namespace lumenark::shell::plugins {
namespace {

TEST(UpdaterSettings, ReadsTheConfiguredEntry) {
  Json entry = {{"endpoints", {"https://download.example/updates/wayfarers/latest.json"}},
                {"pubkey", "cHVibGljIGtleQ=="},
                {"windows", {{"installMode", "passive"}}}};
  auto settings = updater_settings_from_json(entry, "1.4.1");
  ASSERT_TRUE(settings.ok()) << settings.message();
  EXPECT_EQ(settings->endpoints, std::vector<std::string>{"https://download.example/updates/wayfarers/latest.json"});
  EXPECT_EQ(settings->pubkey, "cHVibGljIGtleQ==");
  EXPECT_EQ(settings->install_mode, "passive");
  EXPECT_EQ(settings->current_version, "1.4.1");

  for (const char* mode : {"basicUi", "quiet"}) {
    entry["windows"]["installMode"] = mode;
    EXPECT_TRUE(updater_settings_from_json(entry, "1.4.1").ok()) << mode;
  }
  // From here on each input must be refused: an unknown mode, then settings without endpoints,
  // then an endpoint that is a number.
  entry["windows"]["installMode"] = "silent";
  EXPECT_FALSE(updater_settings_from_json(entry, "1.4.1").ok());
  EXPECT_FALSE(updater_settings_from_json(Json{{"pubkey", "x"}}, "1.4.1").ok());
  EXPECT_FALSE(updater_settings_from_json(Json{{"endpoints", {1}}}, "1.4.1").ok());
}

TEST(UpdaterVersion, ComparesMajorMinorPatch) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  // The pair 1.10.0 and 1.9.0 would fail if versions were compared as text. The last three
  // candidates do not parse, so they must never count as newer.
  for (const Case& c : {Case{"1.4.2", "1.4.1", true}, Case{"v1.5.0", "1.4.1", true}, Case{"2.0.0", "1.99.99", true},
                        Case{"1.4.1", "1.4.1", false}, Case{"1.4.0", "1.4.1", false}, Case{"1.10.0", "1.9.0", true},
                        Case{"1.4", "1.4.1", false}, Case{"latest", "1.4.1", false}, Case{"", "1.4.1", false}}) {
    EXPECT_EQ(version_is_newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
  }
}

}  // namespace
}  // namespace lumenark::shell::plugins

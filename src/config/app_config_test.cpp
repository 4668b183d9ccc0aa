/*
 * Checks the built configuration against literal values, so that changing a constant in
 * app_config.h also needs a deliberate change here. The environment test sets variables and builds
 * the configuration again, which works because each build reads them afresh. The version parser is
 * tested directly, with one full version and a list of malformed ones.
 */
#include "config/app_config.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace lumenark::config {
namespace {

TEST(AppConfiguration, MainWindowAndProduct) {
  AppConfiguration c = build_app_configuration();
  EXPECT_EQ(c.product.product_name, "Lumenark - Wayfarer's Edition");
  EXPECT_EQ(c.product.executable_name, "lumenark-wayfarers-edition");
  EXPECT_EQ(c.product.identifier, "com.lumenark.app");
  ASSERT_EQ(c.app.windows.size(), 1u);
  const WindowSettings& main = c.app.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, c.product.product_name);
  EXPECT_EQ(main.width, 1360);
  EXPECT_EQ(main.height, 860);
  EXPECT_EQ(main.min_width, 960);
  EXPECT_EQ(main.min_height, 640);
  EXPECT_FALSE(main.drag_drop_enabled);
  EXPECT_FALSE(main.devtools);
  // The builder sets none of these four; they show that the defaults of WindowSettings come
  // through.
  EXPECT_TRUE(main.resizable && main.decorations && main.visible && main.focus);
  EXPECT_FALSE(c.app.security.csp.has_value());
  EXPECT_EQ(c.bundle.icons.size(), 5u);
}

TEST(AppConfiguration, CapabilitiesDefaultThenMessage) {
  // Binding a reference to a member of the temporary keeps the whole configuration alive until the
  // test ends.
  const auto& caps = build_app_configuration().app.security.capabilities;
  ASSERT_EQ(caps.size(), 2u);
  EXPECT_EQ(caps[0].identifier, "default");
  EXPECT_FALSE(caps[0].written_out);
  EXPECT_EQ(caps[1].identifier, "message");
  EXPECT_EQ(caps[1].windows, std::vector<std::string>{"*"});
  EXPECT_TRUE(caps[1].remote_urls.empty());
  EXPECT_EQ(caps[1].permissions, (std::vector<std::string>{"allow-init-index", "allow-search",
                                                           "allow-get-sermon-content", "allow-clear-index"}));
}

TEST(AppConfiguration, UpdaterPluginAndVersion) {
  AppConfiguration c = build_app_configuration();
  ASSERT_EQ(c.plugins.size(), 1u);
  const auto& updater = c.plugins.at("updater");
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  std::string endpoint = updater["endpoints"][0];
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/updates/wayfarers/latest.json"));
  EXPECT_EQ(endpoint.find("{{"), std::string::npos);
  // 152 is 38 groups of four, so the default key also meets the length rule asked of a
  // replacement.
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
  EXPECT_EQ(updater["windows"], (nlohmann::json{{"installMode", "passive"}}));
  EXPECT_FALSE(updater.contains("installerArgs"));

  ProductInfo info = build_product_info();
  EXPECT_EQ(info.version, (SemanticVersion{1, 4, 1, "", ""}));
  EXPECT_EQ(c.product.version, "1.4.1");
  EXPECT_EQ(c.cast_default_pin, kDefaultCastPin);
}

// The PIN "0007" keeps its zeros because it stays text. "not base64!" fails on length alone, 11
// characters not being a multiple of four. The last argument of setenv, 1, lets the second round
// overwrite the first.
TEST(AppConfiguration, EnvironmentReplacesDefaultsOfTheRightForm) {
  setenv(kUpdaterEndpointEnv, "https://updates.example.org/latest.json", 1);
  setenv(kCastDefaultPinEnv, "0007", 1);
  setenv(kUpdaterPubkeyEnv, "not base64!", 1);
  AppConfiguration c = build_app_configuration();
  EXPECT_EQ(c.plugins.at("updater")["endpoints"][0], "https://updates.example.org/latest.json");
  EXPECT_EQ(c.cast_default_pin, "0007");
  EXPECT_EQ(c.plugins.at("updater")["pubkey"], kDefaultUpdaterPubkey);

  // A plain-HTTP endpoint or a PIN of another form keeps the built-in value.
  setenv(kUpdaterEndpointEnv, "http://updates.example.org/latest.json", 1);
  setenv(kCastDefaultPinEnv, "12345", 1);
  c = build_app_configuration();
  EXPECT_EQ(c.plugins.at("updater")["endpoints"][0], kDefaultUpdaterEndpoint);
  EXPECT_EQ(c.cast_default_pin, kDefaultCastPin);
}

TEST(SemanticVersion, ParsesAndRefuses) {
  EXPECT_EQ(parse_semantic_version("10.0.3-beta.1+x").value(), (SemanticVersion{10, 0, 3, "beta.1", "x"}));
  // In order: three with too few dots, a non-digit, a leading zero, an empty pre-release part and
  // an empty middle number.
  for (const char* bad : {"", "1", "1.4", "1.4.x", "01.4.1", "1.4.1-", "1..1"}) {
    EXPECT_FALSE(parse_semantic_version(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace lumenark::config

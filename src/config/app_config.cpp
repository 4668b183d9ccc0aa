/*
 * Builds the application's configuration and product information from the constants of
 * app_config.h and joins them with the caller's assets and permission table into one context.
 * Three values, the updater's endpoint and public key and the cast PIN, pass through a helper that
 * takes the environment's text only if it has the required form. The environment is read anew
 * whenever a configuration is built. Constants that fail their own check end in std::logic_error,
 * while a bad environment value just leaves the default in place.
 */
#include "config/app_config.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace lumenark::config {
namespace {

// A variable set to the empty string counts as unset, so clearing it brings the default back.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The scheme takes 8 characters, so at least one more must follow. Spaces, control characters and
// bytes from 0x7f up are refused; the host itself is not parsed.
bool is_https_address(const std::string& s) {
  if (!s.starts_with("https://") || s.size() <= 8) return false;
  for (unsigned char c : s) {
    if (c <= ' ' || c >= 0x7f) return false;
  }
  return true;
}

// Checks length and alphabet without decoding, so the text may still be no usable key.
bool is_base64(const std::string& s) {
  if (s.empty() || s.size() % 4 != 0) return false;
  for (unsigned char c : s) {
    if (!(std::isalnum(c) || c == '+' || c == '/' || c == '=')) return false;
  }
  return true;
}

bool is_four_digits(const std::string& s) {
  if (s.size() != 4) return false;
  for (unsigned char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The fallback is returned without going through `valid`; only the environment's text is tested.
std::string setting(const char* env_name, std::string_view fallback, bool (*valid)(const std::string&)) {
  auto value = env(env_name);
  if (value && valid(*value)) return *value;
  return std::string(fallback);
}

// Permission identifiers: lower-case ASCII letters, digits and '-', optionally prefixed "<manifest>:".
bool is_permission_identifier(std::string_view id) {
  if (id.empty() || id.front() == '-' || id.back() == '-') return false;
  for (char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_')) return false;
  }
  return true;
}

// Accepts "0" but refuses an empty part and leading zeros such as "01".
std::optional<std::uint64_t> number(std::string_view part) {
  if (part.empty() || (part.size() > 1 && part.front() == '0')) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    // Leaves room for the largest next digit before multiplying, so n * 10 + 9 cannot wrap around.
    if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  std::string_view core = text;
  // '+' is cut off before '-' is looked for, so a dash inside the build part stays there:
  // "1.0.0+a-b" has build "a-b" and no pre-release part.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (v.build.empty()) return fail("invalid version: " + std::string(text));
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (v.pre.empty()) return fail("invalid version: " + std::string(text));
  }
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.');
    std::string_view part = i < 2 ? core.substr(0, dot) : core;
    if (i < 2 && dot == std::string_view::npos) return fail("invalid version: " + std::string(text));
    auto n = number(part);
    if (!n) return fail("invalid version: " + std::string(text));
    *fields[i] = *n;
    if (i < 2) core = core.substr(dot + 1);
  }
  return v;
}

AppConfiguration build_app_configuration() {
  AppConfiguration c;
  // Filled by position: the order must match ProductSettings, whose members are all strings, so a
  // swap would still compile.
  c.product = {std::string(kProductName), std::string(kExecutableName), std::string(kVersion), std::string(kIdentifier)};

  WindowSettings main;
  main.label = std::string(kMainWindowLabel);
  main.url = std::string(kMainWindowUrl);
  main.title = c.product.product_name;
  main.width = kMainWindowWidth;
  main.height = kMainWindowHeight;
  main.min_width = kMainWindowMinWidth;
  main.min_height = kMainWindowMinHeight;
  main.drag_drop_enabled = false;
  main.devtools = false;
  main.title_bar_style = TitleBarStyle::kOverlay;
  main.hidden_title = true;
  main.traffic_light_position = LogicalPosition{14, 32};
  c.app.windows.push_back(main);

  CapabilityEntry default_capability;
  // Named only, with `written_out` left false: its grants come from the compiled permission table.
  default_capability.identifier = "default";
  CapabilityEntry message;
  message.identifier = std::string(kMessageCapability);
  message.written_out = true;
  message.description = std::string(kMessageCapabilityDescription);
  message.local = true;
  message.windows = {"*"};
  message.permissions = {"allow-init-index", "allow-search", "allow-get-sermon-content", "allow-clear-index"};
  // A misspelt identifier stops the start-up here instead of travelling on in the capability list.
  for (const auto& p : message.permissions) {
    if (!is_permission_identifier(p)) throw std::logic_error("bad permission identifier " + p);
  }
  c.app.security.capabilities = {default_capability, message};
  c.app.with_global_api = true;

  if (!std::string_view(kDevUrl).starts_with("http://")) throw std::logic_error("bad development address");
  c.build = {std::string(kDevUrl), std::string(kFrontendDist)};

  c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};

  nlohmann::json updater = nlohmann::json::object();
  updater["endpoints"] = nlohmann::json::array({setting(kUpdaterEndpointEnv, kDefaultUpdaterEndpoint, is_https_address)});
  updater["pubkey"] = setting(kUpdaterPubkeyEnv, kDefaultUpdaterPubkey, is_base64);
  // The inner pair of braces makes this a JSON object with one member, not an array.
  updater["windows"] = {{"installMode", std::string(kUpdaterInstallMode)}};
  c.plugins["updater"] = std::move(updater);

  c.cast_default_pin = setting(kCastDefaultPinEnv, kDefaultCastPin, is_four_digits);
  return c;
}

ProductInfo build_product_info() {
  ProductInfo info;
  info.name = std::string(kProductName);
  auto version = parse_semantic_version(kVersion);
  // kVersion is a constant, so a parse failure is a build fault and throws instead of being passed
  // on.
  if (!version.ok()) throw std::logic_error(version.message());
  info.version = version.value();
  info.authors = std::string(kAuthors);
  info.description = std::string(kDescription);
  info.package_name = std::string(kPackageName);
  return info;
}

// Either pointer may be null and is stored as it is. Exceptions from the two builders pass through
// to the caller.
AppContext build_app_context(std::shared_ptr<const AssetBundle> assets,
                             std::shared_ptr<const PermissionTable> permissions) {
  AppContext context;
  context.configuration = build_app_configuration();
  context.assets = std::move(assets);
  context.product_info = build_product_info();
  context.permissions = std::move(permissions);
  return context;
}

}  // namespace lumenark::config

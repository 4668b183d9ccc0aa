// The application context the shell is built from: the product, build, application (main window and
// security), bundle and plugin settings, the product information, the embedded asset bundle and the
// compiled permission table. Built once at start-up on the context thread, then read-only: any thread
// may read it without locking.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumenark::config {

struct AssetBundle;      // the embedded front end (assets.h)
struct PermissionTable;  // the compiled permission table (permissions.h)

struct ProductSettings {
  std::string product_name;
  std::string executable_name;  // the executable's file name without extension
  std::string version;
  std::string identifier;  // names the per-user data folders
};

struct BuildSettings {
  std::string dev_url;        // the development server the main window loads from during development
  std::string frontend_dist;  // the folder whose files become the asset bundle, relative to the config
};

enum class TitleBarStyle { kNone = 0, kVisible, kTransparent, kOverlay };

struct LogicalPosition {
  double x = 0;
  double y = 0;
};

// One window the shell creates when it starts. Unlisted settings keep the shell's defaults.
struct WindowSettings {
  std::string label;
  std::string url;  // page of the asset bundle ("index.html" is bundle key "/index.html")
  std::string title;
  double width = 800;  // inner size, logical pixels
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool create = true;
  bool drag_drop_enabled = true;
  bool devtools = false;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  // macOS overlay title bar; ignored elsewhere.
  TitleBarStyle title_bar_style = TitleBarStyle::kVisible;
  bool hidden_title = false;
  std::optional<LogicalPosition> traffic_light_position;
};

// One entry of the capability list: either named by identifier only (its grants live in the compiled
// permission table) or written out.
struct CapabilityEntry {
  std::string identifier;
  bool written_out = false;
  std::string description;
  bool local = true;                      // for the program's own pages
  std::vector<std::string> remote_urls;   // none: no remote addresses
  std::vector<std::string> windows;       // window labels, "*" for every window
  std::vector<std::string> webviews;      // none
  std::vector<std::string> platforms;     // none: every platform
  std::vector<std::string> permissions;   // bare identifiers name the program's own manifest
};

struct SecuritySettings {
  std::optional<std::string> csp;      // none
  std::optional<std::string> dev_csp;  // none
  std::vector<CapabilityEntry> capabilities;
};

struct ApplicationSettings {
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  bool with_global_api = true;  // the shell's JavaScript API object is exposed to every page
};

struct BundleSettings {
  std::vector<std::string> icons;
};

struct AppConfiguration {
  ProductSettings product;
  BuildSettings build;
  ApplicationSettings app;
  BundleSettings bundle;
  // Plugin name -> that plugin's own settings ("updater": endpoints, pubkey, windows.installMode).
  std::map<std::string, nlohmann::json> plugins;
  // Built-in defaults that an installer may change (see app_config.h); secrets, never logged.
  std::string cast_default_pin;
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // empty: no pre-release part
  std::string build;  // empty: no build part
  bool operator==(const SemanticVersion&) const = default;
};

struct ProductInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  AppConfiguration configuration;
  ProductInfo product_info;
  std::shared_ptr<const PermissionTable> permissions;  // null until the permission table is built in
  std::shared_ptr<const AssetBundle> assets;           // null when no bundle is packed in
};

}  // namespace lumenark::config

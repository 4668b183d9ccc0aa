/*
 * Decides whether a page may run a command and which scope values go with the call. The builder
 * fills a map from command name to grants; the check looks at denials first, then keeps the
 * allowed grants whose origin and window or web view fit; the kept grants lead to allow and deny
 * lists through their scope ids. Command names must match exactly, while labels and remote
 * addresses go through the wildcard matcher.
 */
#include "config/permissions.h"

#include <array>

namespace lumenark::config {
namespace {

// The program's own commands; every one is callable from every window of the front end.
constexpr std::array<std::string_view, 72> kProgramCommands = {
    "audio_monitor_outputs", "audio_monitor_start", "audio_monitor_status", "audio_monitor_stop",
    "audio_monitor_volume", "audio_push", "browser_do", "browser_focus_console", "browser_go",
    "browser_open_outside", "browser_read_download", "browser_send_selection", "browser_state",
    "browser_title_button", "camera_access", "camera_frame", "camera_sources", "cast_publish",
    "cast_put_library", "cast_put_media", "cast_set_pin", "cast_start", "cast_status", "cast_stop",
    "clear_index", "close_output_window", "close_projector_window", "deck_apps", "deck_delete",
    "deck_import", "deck_keep", "deck_read", "get_available_monitors", "get_local_ip",
    "get_sermon_content", "get_system_info", "init_index", "is_projector_open", "ndi_audio", "ndi_frame",
    "ndi_ptz", "ndi_ptz_status", "ndi_sources", "ndi_start", "ndi_status", "ndi_stop",
    "open_browser_window", "open_output_window", "open_outputs", "output_fills_display",
    "output_fullscreen_toggle", "output_held", "program_feed", "program_status", "record_default_folder",
    "record_dismiss_unfinished", "record_reveal", "record_start", "record_status", "record_stop",
    "record_unfinished", "rtmp_start", "rtmp_status", "rtmp_stop", "screen_access", "screen_frame",
    "screen_sources", "search", "set_titlebar_shown", "system_memory_gb", "visca_move", "visca_status",
};

// Shell and plugin commands granted to the front end; a count of 2 marks a command that is reached
// through two grants (a default set and a single permission).
struct PluginCommand {
  std::string_view plugin;
  std::string_view command;
  // Becomes the number of equal grants stored under the command; with 0 the name would be in the
  // table but still refused, as no grant could be kept.
  int grants = 1;
};

constexpr PluginCommand kPluginCommands[] = {
    {"app", "bundle_type"}, {"app", "identifier"},
    {"app", "name"}, {"app", "register_listener"}, {"app", "remove_listener"},
    {"app", "supports_multiple_windows"}, {"app", "shell_version"}, {"app", "version"},
    {"dialog", "message"}, {"dialog", "open", 2}, {"dialog", "save", 2},
    {"event", "emit"}, {"event", "emit_to"}, {"event", "listen"}, {"event", "unlisten"},
    {"fs", "exists", 2}, {"fs", "mkdir"}, {"fs", "open"}, {"fs", "read_dir"}, {"fs", "read_file"},
    {"fs", "read_text_file", 2}, {"fs", "read_text_file_lines"}, {"fs", "read_text_file_lines_next"},
    {"fs", "scope-app-index"}, {"fs", "scope-app-recursive"}, {"fs", "write"}, {"fs", "write_file"},
    {"fs", "write_text_file"},
    {"image", "from_bytes"}, {"image", "from_path"}, {"image", "new"}, {"image", "rgba"}, {"image", "size"},
    {"menu", "append"}, {"menu", "create_default"}, {"menu", "get"}, {"menu", "insert"},
    {"menu", "is_checked"}, {"menu", "is_enabled"}, {"menu", "items"}, {"menu", "new"}, {"menu", "popup"},
    {"menu", "prepend"}, {"menu", "remove"}, {"menu", "remove_at"}, {"menu", "set_accelerator"},
    {"menu", "set_as_app_menu"}, {"menu", "set_as_help_menu_for_nsapp"}, {"menu", "set_as_window_menu"},
    {"menu", "set_as_windows_menu_for_nsapp"}, {"menu", "set_checked"}, {"menu", "set_enabled"},
    {"menu", "set_icon"}, {"menu", "set_text"}, {"menu", "text"},
    {"opener", "open_url"},
    {"path", "basename"}, {"path", "dirname"}, {"path", "extname"}, {"path", "is_absolute"},
    {"path", "join"}, {"path", "normalize"}, {"path", "resolve"}, {"path", "resolve_directory"},
    {"process", "exit"}, {"process", "restart"},
    {"resources", "close"},
    {"tray", "get_by_id"}, {"tray", "new"}, {"tray", "remove_by_id"}, {"tray", "set_icon"},
    {"tray", "set_icon_as_template"}, {"tray", "set_icon_with_as_template"}, {"tray", "set_menu"},
    {"tray", "set_show_menu_on_left_click"}, {"tray", "set_temp_dir_path"}, {"tray", "set_title"},
    {"tray", "set_tooltip"}, {"tray", "set_visible"},
    {"updater", "check"}, {"updater", "download"}, {"updater", "download_and_install"},
    {"updater", "install"},
    {"webview", "get_all_webviews"}, {"webview", "internal_toggle_devtools"},
    {"webview", "set_webview_zoom"}, {"webview", "webview_position"}, {"webview", "webview_size"},
    {"window", "activity_name"}, {"window", "available_monitors"}, {"window", "close"},
    {"window", "current_monitor"}, {"window", "cursor_position"}, {"window", "get_all_windows"},
    {"window", "inner_position"}, {"window", "inner_size"}, {"window", "internal_toggle_maximize", 2},
    {"window", "is_always_on_top"}, {"window", "is_closable"}, {"window", "is_decorated"},
    {"window", "is_enabled"}, {"window", "is_focused"}, {"window", "is_fullscreen", 2},
    {"window", "is_maximizable"}, {"window", "is_maximized"}, {"window", "is_minimizable"},
    {"window", "is_minimized"}, {"window", "is_resizable"}, {"window", "is_visible"},
    {"window", "monitor_from_point"}, {"window", "outer_position"}, {"window", "outer_size"},
    {"window", "primary_monitor"}, {"window", "scale_factor"}, {"window", "scene_identifier"},
    {"window", "set_fullscreen"}, {"window", "start_dragging"}, {"window", "theme"}, {"window", "title"},
};

// Links the opener's grant to its entry in `command_scopes`; both sides must use the same id, or
// the command receives empty lists.
constexpr std::uint64_t kOpenerScopeId = 1;

// Addresses the front end may hand to the system browser: the donation service, the product's and the
// maker's web sites and their pages on a social network.
constexpr std::string_view kOpenerAllowedUrls[] = {
    "https://donorbox.org/*",
    "https://*.donorbox.org/*",
    "https://lumenark.app/*",
    "https://www.facebook.com/groups/lumenark*",
    "https://quillfen.com/*",
    "https://www.facebook.com/quillfen*",
};

// Leaves `webviews` empty and `scope_id` unset: the window pattern alone admits the call, and a
// scope has to be added afterwards.
CommandGrant local_grant() {
  CommandGrant grant;
  grant.context.kind = CallContext::Kind::kLocal;
  grant.windows = {"*"};
  return grant;
}

// The kinds must agree before an address is looked at. kNone matches nothing on either side, so a
// default-made grant admits no call and a default-made origin is refused.
bool context_matches(const CallContext& context, const CallOrigin& origin) {
  if (context.kind == CallContext::Kind::kLocal) return origin.kind == CallContext::Kind::kLocal;
  if (context.kind == CallContext::Kind::kRemote) {
    return origin.kind == CallContext::Kind::kRemote && glob_match(context.url_pattern, origin.url);
  }
  return false;
}

// An empty list matches nothing rather than everything; a grant with both lists empty can
// therefore never admit a call.
bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
  for (const auto& pattern : patterns) {
    if (glob_match(pattern, label)) return true;
  }
  return false;
}

Error refusal(std::string_view command) {
  return fail("Command " + std::string(command) + " not allowed by ACL");
}

}  // namespace

// Each "*" first takes nothing; on a mismatch the last one takes one more character and matching
// resumes behind it. For "a*b*c" on "aXbYbZc" the first star takes "X", the second grows to "YbZ",
// and "c" ends both. Going back to an earlier star is never needed, since the later one can absorb
// whatever that would skip.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative match with one backtrack point: the last "*" seen.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    // Tested before the plain comparison, so that a "*" in the pattern stays a wildcard even where
    // the text itself holds a "*".
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up here, so anything left in the pattern except trailing stars means no
  // match: "main" fails against "mai".
  return p == pattern.size();
}

namespace {

// Splits "scheme://authority" from the rest; the whole text is the head when it has no "://".
std::pair<std::string_view, std::string_view> split_authority(std::string_view address) {
  std::size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return {address, {}};
  std::size_t end = address.find_first_of("/?#", scheme_end + 3);
  if (end == std::string_view::npos) return {address, {}};
  return {address.substr(0, end), address.substr(end)};
}

}  // namespace

bool url_pattern_match(std::string_view pattern, std::string_view url) {
  // A pattern without a scheme has no host part to keep apart, so it is matched against the whole
  // address.
  if (pattern.find("://") == std::string_view::npos) return glob_match(pattern, url);
  auto [pattern_head, pattern_rest] = split_authority(pattern);
  auto [url_head, url_rest] = split_authority(url);
  // The host part of an address never holds these; a "*" there must not swallow them.
  if (url_head.find_first_of("@\\ ") != std::string_view::npos) return false;
  return glob_match(pattern_head, url_head) && glob_match(pattern_rest, url_rest);
}

PermissionTable build_permission_table() {
  PermissionTable table;
  table.checks_program_commands = true;
  // The array's declared size must equal the number of names: spare places would hold empty names
  // and add a command called "".
  for (std::string_view command : kProgramCommands) {
    table.allowed[std::string(command)].push_back(local_grant());
  }
  for (const auto& entry : kPluginCommands) {
    // This "plugin:name|command" form is the key that check_call looks up, so callers must spell
    // it the same way.
    auto& grants = table.allowed["plugin:" + std::string(entry.plugin) + "|" + std::string(entry.command)];
    for (int i = 0; i < entry.grants; ++i) grants.push_back(local_grant());
  }
  ScopeLists opener_scope;
  for (std::string_view url : kOpenerAllowedUrls) opener_scope.allow.push_back(ScopeValue{{"url", url}});
  table.command_scopes.emplace(kOpenerScopeId, std::move(opener_scope));
  // Must follow the loop above, which creates this entry with its one grant; front() needs a
  // non-empty list.
  table.allowed["plugin:opener|open_url"].front().scope_id = kOpenerScopeId;
  table.global_scopes.emplace("fs", ScopeLists{});
  return table;
}

// An ok answer with an empty list and a refusal are different things: the first comes only from
// the unchecked case just below, where not even `denied` is consulted. The grants are returned as
// copies.
Result<std::vector<CommandGrant>> check_call(const PermissionTable& table, std::string_view command,
                                             std::string_view window_label, std::string_view webview_label,
                                             const CallOrigin& origin) {
  if (!table.checks_program_commands && !command.starts_with("plugin:")) return std::vector<CommandGrant>{};

  auto denied = table.denied.find(std::string(command));
  if (denied != table.denied.end()) {
    for (const auto& grant : denied->second) {
      // A denial depends on the call's origin alone; the window and web-view patterns of a denied
      // grant are not read.
      if (context_matches(grant.context, origin)) return refusal(command);
    }
  }

  auto allowed = table.allowed.find(std::string(command));
  if (allowed == table.allowed.end()) return refusal(command);
  std::vector<CommandGrant> kept;
  for (const auto& grant : allowed->second) {
    if (!context_matches(grant.context, origin)) continue;
    // One fitting label is enough: a grant naming only windows admits any web view inside them,
    // and the reverse holds too.
    if (any_matches(grant.webviews, webview_label) || any_matches(grant.windows, window_label)) {
      kept.push_back(grant);
    }
  }
  if (kept.empty()) return refusal(command);
  return kept;
}

// Takes the grants that check_call kept. Grants without a scope id, or with an id the table lacks,
// add nothing; two grants sharing an id add its values twice. `global_scopes` plays no part here.
ScopeLists command_scope_lists(const PermissionTable& table, const std::vector<CommandGrant>& grants) {
  ScopeLists lists;
  for (const auto& grant : grants) {
    if (!grant.scope_id) continue;
    auto it = table.command_scopes.find(*grant.scope_id);
    if (it == table.command_scopes.end()) continue;
    lists.allow.insert(lists.allow.end(), it->second.allow.begin(), it->second.allow.end());
    lists.deny.insert(lists.deny.end(), it->second.deny.begin(), it->second.deny.end());
  }
  return lists;
}

}  // namespace lumenark::config

// The compiled permission table: which commands a page may call and which scope lists a command then
// receives. Built once with the application context and only read afterwards, so any thread may read
// it; the shell checks every call from a page against it before the command runs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace lumenark::config {

// A JSON-like scope value; object members are kept in key order.
using ScopeValue = nlohmann::json;

struct ScopeLists {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

// Where a call comes from: a page of our own front end (local), or a page of an outside address.
struct CallContext {
  enum class Kind { kNone = 0, kLocal, kRemote };
  Kind kind = Kind::kNone;
  std::string url_pattern;  // remote only; "*" stands for any run of characters
};

// One way in which a command is allowed or denied.
struct CommandGrant {
  CallContext context;
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over web-view labels
  std::optional<std::uint64_t> scope_id;
};

struct PermissionTable {
  bool checks_program_commands = true;
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<std::uint64_t, ScopeLists> command_scopes;
  std::map<std::string, ScopeLists> global_scopes;
};

// The origin of one call as the shell derived it from the calling web view's address.
struct CallOrigin {
  CallContext::Kind kind = CallContext::Kind::kNone;
  std::string url;  // the page's address when remote
};

// The table of this program: 72 program commands and 119 shell and plugin commands, every grant local
// and for every window; the opener's open-URL command carries scope 1, the address allow-list.
PermissionTable build_permission_table();

// Checks one call. Answers the matching grants in table order, or the refusal
// "Command <name> not allowed by ACL".
Result<std::vector<CommandGrant>> check_call(const PermissionTable& table, std::string_view command,
                                             std::string_view window_label, std::string_view webview_label,
                                             const CallOrigin& origin);

// The scope lists a call receives for its grants: the allow and deny values of each grant's scope id.
ScopeLists command_scope_lists(const PermissionTable& table, const std::vector<CommandGrant>& grants);

// True when `text` matches `pattern` as a whole, where "*" in the pattern matches any run of characters.
bool glob_match(std::string_view pattern, std::string_view text);

// An address pattern of the open-URL scope against an address. Scheme and host are matched on their
// own, where "*" stands for host characters only, so "https://*.example.org/*" never admits
// "https://evil.test/?.example.org/"; the rest of the address is matched with glob_match.
bool url_pattern_match(std::string_view pattern, std::string_view url);

}  // namespace lumenark::config

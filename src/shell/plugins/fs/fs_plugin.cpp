/*
 * Serves a page's file commands, from existence checks and listings to reading and writing whole
 * files, within a scope of allowed and denied path patterns. FsPlugin takes the path from the
 * call, normalizes it and asks path_in_scope before run touches the disk. The scope comes from the
 * constructor or else from the app's permission table, so without a given scope initialize must
 * come first; until then each path is refused. The work is done inline, and the call is answered
 * before handle returns.
 */
#include "shell/plugins/fs/fs_plugin.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "config/app_context.h"

namespace lumenark::shell::plugins {
namespace {

namespace fs = std::filesystem;

class FsPlugin : public Plugin {
 public:
  explicit FsPlugin(std::optional<config::ScopeLists> scope) : scope_(std::move(scope)) {}

  std::string name() const override { return "fs"; }

  Status initialize(App& app) override {
    if (!scope_) {
      // The empty lists go in first, so an app without a permission table or without an "fs" entry
      // ends up with a scope that allows nothing.
      scope_ = config::ScopeLists{};
      if (const auto& table = app.context().permissions) {
        auto it = table->global_scopes.find("fs");
        if (it != table->global_scopes.end()) scope_ = it->second;
      }
    }
    return ok_status();
  }

  bool handle(App& app, const std::string& command, CommandCall& call) override {
    static const char* const kPathCommands[] = {"exists", "mkdir", "read_dir", "read_file", "read_text_file",
                                                "write_file", "write_text_file"};
    bool path_command = false;
    for (const char* name : kPathCommands) path_command |= command == name;
    if (!path_command) return false;  // open, write and the line readers keep file handles: not offered

    std::string path = path_of(call);
    if (path.empty()) {
      call.responder.reject(command + " takes a `path`");
      return true;
    }
    // Folds "." and ".." by text alone, so it also works for files that do not exist yet:
    // "/data/docs/../keys.txt" becomes "/data/keys.txt". The scope check and run must both get
    // this same form, or the path checked would not be the path opened.
    std::string normal = fs::path(path).lexically_normal().string();
    // The system stops a path at a NUL byte, so the file opened would not be the one the scope saw.
    bool cut_short = path.find('\0') != std::string::npos;
    if (cut_short || !scope_ || !path_in_scope(*scope_, normal)) {
      call.responder.reject("forbidden path: " + path);
      return true;
    }
    run(command, normal, call);
    return true;
  }

 private:
  // A JSON object payload must carry the path itself; the header is not tried as a second choice.
  // Other payloads, such as the raw bytes of a write, have no place for it and use the header.
  // Empty means no path was given.
  static std::string path_of(const CommandCall& call) {
    if (const Json* payload = std::get_if<Json>(&call.payload); payload && payload->is_object()) {
      return payload_text(call, "path");
    }
    auto header = call.headers.find("path");
    if (header == call.headers.end()) return {};
    // The header is percent-encoded; a '%' not followed by two hex digits stands for itself.
    std::string decoded;
    const std::string& raw = header->second;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // In "a%20b" the digits 2 and 0 give 2 * 16 + 0 = 32, a space, and the index skips past
      // them. In "50%" too few characters follow, so high stays -1 and the sign is kept.
      int high = i + 2 < raw.size() && raw[i] == '%' ? hex_value(raw[i + 1]) : -1;
      int low = high >= 0 ? hex_value(raw[i + 2]) : -1;
      if (low >= 0) {
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
      } else {
        decoded += raw[i];
      }
    }
    return decoded;
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Expects a path already checked by handle. The writing code at the end has no test of its own,
  // because the commands handle lets through leave only the two writes by then.
  static void run(const std::string& command, const std::string& path, CommandCall& call) {
    std::error_code error;
    // The error_code overload does not throw; a path that cannot be examined is reported as not
    // existing.
    if (command == "exists") return call.responder.resolve(fs::exists(path, error));
    if (command == "mkdir") {
      // Creates missing parents too, and a directory that is already there is no error.
      fs::create_directories(path, error);
      return error ? call.responder.reject(error.message()) : call.responder.resolve(nullptr);
    }
    if (command == "read_dir") {
      Json entries = Json::array();
      // If the directory cannot be opened the loop has no rounds, and error is reported after it.
      // The type checks follow links, so a link to a directory has both isDirectory and isSymlink
      // true.
      for (const auto& entry : fs::directory_iterator(path, error)) {
        entries.push_back({{"name", entry.path().filename().string()},
                           {"isDirectory", entry.is_directory()},
                           {"isFile", entry.is_regular_file()},
                           {"isSymlink", entry.is_symlink()}});
      }
      return error ? call.responder.reject(error.message()) : call.responder.resolve(entries);
    }
    if (command == "read_file" || command == "read_text_file") {
      std::ifstream in(path, std::ios::binary);
      if (!in) return call.responder.reject("cannot read " + path);
      std::string content(std::istreambuf_iterator<char>(in), {});
      if (command == "read_text_file") return call.responder.resolve(content);
      return call.responder.resolve_bytes(Bytes(content.begin(), content.end()));
    }
    // Opening empties an existing file before the payload is looked at. A JSON payload without a
    // string "data" writes nothing, so the file is left empty.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return call.responder.reject("cannot write " + path);
    if (const Bytes* bytes = std::get_if<Bytes>(&call.payload)) {
      out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    } else {
      const Json& payload = std::get<Json>(call.payload);
      auto data = payload.find("data");
      if (data != payload.end() && data->is_string()) out << data->get<std::string>();
    }
    return out ? call.responder.resolve(nullptr) : call.responder.reject("cannot write " + path);
  }

  // No value means that no scope has been settled yet, which handle treats as a refusal; empty
  // lists mean it was settled and allows nothing.
  std::optional<config::ScopeLists> scope_;
};

}  // namespace

// Denials are tried first, so a path that matches both lists is refused, and so is one that
// matches neither. The path must already be normalized, since it is compared with the patterns as
// it stands.
bool path_in_scope(const config::ScopeLists& scope, const std::string& path) {
  // An entry is either a pattern string or an object holding one under "path"; an entry of another
  // form matches nothing.
  auto matches = [&path](const config::ScopeValue& value) {
    const config::ScopeValue* pattern = &value;
    if (value.is_object()) {
      auto it = value.find("path");
      if (it == value.end()) return false;
      pattern = &*it;
    }
    return pattern->is_string() && config::glob_match(pattern->get<std::string>(), path);
  };
  for (const auto& value : scope.deny) {
    if (matches(value)) return false;
  }
  for (const auto& value : scope.allow) {
    if (matches(value)) return true;
  }
  return false;
}

// Passing no scope leaves the choice to the app's permission table; a given one, even with empty
// lists, takes its place.
std::unique_ptr<Plugin> make_fs_plugin(std::optional<config::ScopeLists> scope) {
  return std::make_unique<FsPlugin>(std::move(scope));
}

}  // namespace lumenark::shell::plugins

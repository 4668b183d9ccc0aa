/*
 * Works out the program's folders from the environment, the user's home and the executable's
 * place, then creates the data and log folders.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <glib.h>

#include "shell/gtk/gtk_backend.h"

namespace lumenark::shell::gtk {
namespace {

// A relative value is ignored like a missing one, so the result does not depend on the current
// folder.
std::string from_env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value == '/' ? std::string(value) : fallback;
}

// Empty when the user has no such folder set.
std::string special_dir(GUserDirectory which) {
  const char* dir = g_get_user_special_dir(which);
  return dir ? std::string(dir) : std::string();
}

}  // namespace

Paths resolve_paths(const std::string& identifier) {
  Paths paths;
  paths.home = g_get_home_dir();
  paths.roaming_data = from_env_or("XDG_DATA_HOME", paths.home + "/.local/share") + "/" + identifier;
  paths.local_data = from_env_or("XDG_STATE_HOME", paths.home + "/.local/state") + "/" + identifier;
  paths.log_dir = paths.local_data + "/logs";
  if (const char* resources = std::getenv("LUMENARK_RESOURCE_DIR"); resources && *resources) {
    // A relative override is resolved against the folder the program was started in.
    paths.resource_dir = std::filesystem::absolute(resources).lexically_normal().string();
  } else {
    std::error_code error;
    // The link names the running executable, so resources are looked for beside it.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    paths.resource_dir = error ? std::filesystem::current_path().string() : exe.parent_path().string();
  }
  paths.videos = special_dir(G_USER_DIRECTORY_VIDEOS);
  paths.downloads = special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::error_code ignored;
  std::filesystem::create_directories(paths.roaming_data, ignored);
  // Creating the log folder also creates local_data, its parent. Failures are ignored, so callers
  // may get paths that do not exist.
  std::filesystem::create_directories(paths.log_dir, ignored);
  return paths;
}

}  // namespace lumenark::shell::gtk

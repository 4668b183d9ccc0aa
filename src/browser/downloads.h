// Files the in-app browser downloads: their names in the Downloads folder, the downloads under way
// (PendingDownloads) and the ones that ended well in this run (DownloadedFiles), the two download
// handlers and the "browser-download" event. The records are shared by the main thread (handlers) and
// command tasks (reads); each list has its own mutex, held only for a moment and never both at once.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "browser/web_view_runtime.h"
#include "shell/shell.h"

namespace lumenark::browser {

inline constexpr const char* kNotDownloaded = "Not a file the browser downloaded";

// A path in `folder` that does not exist yet: `name` itself, else "stem (n).ext" counting n from 2
// ("stem (n)" for a name without an extension; a name whose only dot leads has none).
std::filesystem::path unique_download_path(const std::filesystem::path& folder, const std::string& name);

// True when both texts name the same path component by component: "/" separates, repeated separators
// and "." components do not count, letter case does.
bool same_path(const std::string& a, const std::string& b);

class DownloadRecords {
 public:
  DownloadRecords() = default;
  DownloadRecords(const DownloadRecords&) = delete;
  DownloadRecords& operator=(const DownloadRecords&) = delete;

  // The download-started handler: picks the destination in `downloads_folder` (empty: refuses), records
  // it and tells every web view. Main thread.
  DownloadDecision started(shell::App& app, const std::string& downloads_folder, const std::string& address,
                           const std::string& proposed_path);
  // The download-completed handler: one end event per download. Main thread.
  void finished(shell::App& app, const std::string& address, const std::string& reported_path, bool ok);

  // The bytes of a file downloaded in this run; kNotDownloaded or the system's error text. Blocks on
  // the file read: call it off the main thread and off the runtime's workers.
  Result<shell::Bytes> read_download(const std::string& path) const;

  std::size_t pending_count() const;

 private:
  mutable std::mutex pending_mutex_;
  std::map<std::string, std::string> pending_;  // address -> destination; guarded by pending_mutex_
  mutable std::mutex done_mutex_;
  std::vector<std::string> done_;  // guarded by done_mutex_
};

}  // namespace lumenark::browser

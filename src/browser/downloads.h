// Files the in-app browser downloads: their names in the Downloads folder, the downloads under way
// (PendingDownloads) and the ones that ended well in this run (DownloadedFiles), the two download
// handlers and the "browser-download" event. The records are shared by the main thread (handlers) and
// command tasks (reads); each list has its own mutex, held only for a moment and never both at once.
//
// A page may start any number of downloads, but only kRunningDownloads run at once; the next
// kWaitingDownloads wait for one of them to end, and any beyond are refused with an end event. So the
// two events of each download (start and end) come no faster than downloads end, and wait for a
// slow page in a lane of their own, which nothing else fills.
#pragma once

#include <cstdint>
#include <deque>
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
inline constexpr const char* kTooLargeToRead = "The file is too large to hand over (more than 2 GiB)";
inline constexpr std::uint64_t kMaxReadBytes = std::uint64_t{2} << 30;

inline constexpr std::size_t kRunningDownloads = 8;
inline constexpr std::size_t kWaitingDownloads = 1024;
// Per window: every start and end of the downloads running and waiting, twice over.
inline constexpr std::size_t kDownloadEventsWaiting = 4 * (kRunningDownloads + kWaitingDownloads);
inline constexpr const char* kDownloadLane = "browser-download";

// A path in `folder` that did not exist: `name` itself, else "stem (n).ext" counting n from 2
// ("stem (n)" for a name without an extension; a name whose only dot leads has none). The file is
// made there, empty and exclusively, so a download started at the same moment cannot take the same
// name; when no file can be made (the folder refuses), the path is answered without one.
std::filesystem::path unique_download_path(const std::filesystem::path& folder, const std::string& name);

// True when both texts name the same path component by component: "/" separates, repeated separators
// and "." components do not count, letter case does.
bool same_path(const std::string& a, const std::string& b);

class DownloadRecords {
 public:
  DownloadRecords() = default;
  DownloadRecords(const DownloadRecords&) = delete;
  DownloadRecords& operator=(const DownloadRecords&) = delete;

  // The download-started handler: refuses at once without `downloads_folder`; otherwise, once a slot
  // is free, picks and reserves the destination, records it, tells every web view and lets `decide`
  // start it. Answers the download's id. Main thread.
  std::uint64_t started(shell::App& app, const std::string& downloads_folder, const std::string& address,
                        const std::string& proposed_path, DecideDownload decide);
  // The download-completed handler: one end event per download that started; a waiting one leaves
  // its place. Frees the download's slot for the next waiting one. Main thread.
  void finished(shell::App& app, std::uint64_t id, const std::string& address, const std::string& reported_path,
                bool ok);

  // A file downloaded in this run, opened for its answer (sent as it is read, never held whole);
  // kNotDownloaded, kTooLargeToRead or the system's error text. Blocks on the file system: call it
  // off the main thread and off the runtime's workers.
  Result<std::shared_ptr<shell::FileBody>> read_download(const std::string& path) const;

  std::size_t pending_count() const;
  std::size_t running_count() const { return running_.size(); }  // main thread
  std::size_t waiting_count() const { return waiting_.size(); }   // main thread

 private:
  struct Waiting {
    std::uint64_t id;
    std::string downloads_folder, address, proposed_path;
    DecideDownload decide;
  };
  void run(shell::App& app, Waiting download);
  void tell(shell::App& app, const shell::Json& event);

  // Main thread only.
  std::uint64_t last_id_ = 0;
  std::map<std::uint64_t, std::string> running_;  // id -> the file reserved for it
  std::deque<Waiting> waiting_;

  mutable std::mutex pending_mutex_;
  std::map<std::string, std::string> pending_;  // address -> destination; guarded by pending_mutex_
  mutable std::mutex done_mutex_;
  std::vector<std::string> done_;  // guarded by done_mutex_
};

}  // namespace lumenark::browser

#include "browser/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <glib.h>

#include "base/utf8.h"

namespace lumenark::browser {
namespace {

namespace fs = std::filesystem;

bool valid_text(const std::string& text) {
  return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// Invalid UTF-8 becomes U+FFFD, so the path can travel in JSON.
std::string as_text(const std::string& text) {
  if (valid_text(text)) return text;
  gchar* made = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(made);
  g_free(made);
  return out;
}

// The last component of a path; nothing when the path ends in a separator, "." or "..".
std::optional<std::string> file_name_of(const std::string& path) {
  if (path.empty() || path.back() == '/') return std::nullopt;
  std::string name = fs::path(path).filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

enum class Claim { kNone = 0, kMade, kTaken, kRefused };

// Makes the file, empty, only if nothing (not even a dangling link) has the name.
Claim claim(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) {
    ::close(fd);
    return Claim::kMade;
  }
  return errno == EEXIST ? Claim::kTaken : Claim::kRefused;
}

std::string os_error(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// The engine writes a download under its name with ".wkdownload" added until it is complete.
constexpr std::size_t kPartialSuffixBytes = 11;

// The longest name, in bytes, that a download may have in `folder`: what its file system takes, less
// the room for the engine's partial-file suffix.
std::size_t name_limit(const fs::path& folder) {
  constexpr std::size_t kUsual = 255;
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  const bool smaller = limit > 0 && static_cast<std::size_t>(limit) > kPartialSuffixBytes + 16 &&
                       static_cast<std::size_t>(limit) < kUsual;
  return (smaller ? static_cast<std::size_t>(limit) : kUsual) - kPartialSuffixBytes;
}

// At most `bytes` bytes of `text`, ending on a character boundary.
std::string cut_to(const std::string& text, std::size_t bytes) {
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t next = end + utf8::decode_at(text, end).length_bytes;
    if (next > bytes) break;
    end = next;
  }
  return text.substr(0, end);
}

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  if (!path.empty() && path.front() == '/') parts.emplace_back("/");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

shell::Json download_event(const std::string& name, const std::string& path, const std::string& address, bool done,
                           bool ok) {
  shell::Json event = shell::Json::object();
  event["name"] = as_text(name);
  event["path"] = as_text(path);
  event["url"] = as_text(address);
  event["done"] = done;
  event["ok"] = ok;
  return event;
}

}  // namespace

fs::path unique_download_path(const fs::path& folder, const std::string& name) {
  std::string stem = name;
  std::optional<std::string> extension;
  std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    extension = name.substr(dot + 1);
  }
  if (stem.empty() || !valid_text(stem)) stem = "download";
  if (extension && !valid_text(*extension)) extension.reset();

  // A site may suggest a name longer than the file system takes; the download would then fail when
  // its file is created. The stem gives way, so the extension and the counter survive.
  const std::size_t limit = name_limit(folder);
  const std::string dotted = extension ? "." + *extension : std::string();
  auto fitted = [&](const std::string& suffix) {
    if (dotted.size() + suffix.size() < limit) {
      std::string kept = cut_to(stem, limit - dotted.size() - suffix.size());
      if (!kept.empty()) return kept + suffix + dotted;
    }
    // An extension that leaves no room for a stem is cut as part of the name.
    return cut_to(stem + dotted, limit - suffix.size()) + suffix;
  };

  fs::path candidate = folder / (name.size() <= limit ? name : fitted(""));
  for (unsigned n = 2; claim(candidate) == Claim::kTaken; ++n) {
    candidate = folder / fitted(" (" + std::to_string(n) + ")");
  }
  return candidate;
}

bool same_path(const std::string& a, const std::string& b) { return components(a) == components(b); }

std::uint64_t DownloadRecords::started(shell::App& app, const std::string& downloads_folder,
                                       const std::string& address, const std::string& proposed_path,
                                       DecideDownload decide) {
  const std::uint64_t id = ++last_id_;
  if (downloads_folder.empty()) {
    decide(DownloadDecision{false, {}});
    return id;
  }
  Waiting download{id, downloads_folder, address, proposed_path, std::move(decide)};
  if (running_.size() < kRunningDownloads) {
    run(app, std::move(download));
  } else if (waiting_.size() < kWaitingDownloads) {
    waiting_.push_back(std::move(download));
  } else {
    // Told as a download that ended at once, so that every start the page sees has its end.
    std::optional<std::string> proposed = file_name_of(proposed_path);
    download.decide(DownloadDecision{false, {}});
    tell(app, download_event(proposed && valid_text(*proposed) ? *proposed : "download", "", address, true, false));
  }
  return id;
}

void DownloadRecords::run(shell::App& app, Waiting download) {
  std::optional<std::string> proposed = file_name_of(download.proposed_path);
  std::string name = proposed && valid_text(*proposed) ? *proposed : "download";
  std::string destination = unique_download_path(download.downloads_folder, name).string();
  running_[download.id] = destination;
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    pending_[download.address] = destination;
  }
  tell(app, download_event(name, destination, download.address, false, true));
  download.decide(DownloadDecision{true, destination});
}

void DownloadRecords::tell(shell::App& app, const shell::Json& event) {
  const shell::EventLane lane{kDownloadLane, kDownloadEventsWaiting};
  for (const shell::WindowPtr& window : app.windows()) {
    app.emit_to_lane(window->label(), "browser-download", event, lane);
  }
}

void DownloadRecords::finished(shell::App& app, std::uint64_t id, const std::string& address,
                               const std::string& reported_path, bool ok) {
  auto waiting = std::find_if(waiting_.begin(), waiting_.end(), [id](const Waiting& w) { return w.id == id; });
  if (waiting != waiting_.end()) {
    waiting_.erase(waiting);  // it ended before it started: no start was told, so no end either
    return;
  }
  auto running = running_.find(id);
  if (running == running_.end()) return;
  const std::string reserved = std::move(running->second);
  running_.erase(running);

  std::string remembered;
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    auto it = pending_.find(address);
    if (it != pending_.end()) {
      remembered = std::move(it->second);
      pending_.erase(it);
    }
  }
  const std::string& path = reported_path.empty() ? remembered : reported_path;
  if (!ok) {
    // The empty file that held the name is ours; a file with bytes in it is not touched.
    struct stat info {};
    if (::lstat(reserved.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) {
      ::unlink(reserved.c_str());
    }
  }
  if (!path.empty()) {
    std::optional<std::string> name = file_name_of(path);
    if (!name || !valid_text(*name)) name = std::string();
    if (ok) {
      std::lock_guard<std::mutex> lock(done_mutex_);
      done_.push_back(path);
    }
    tell(app, download_event(*name, path, address, true, ok));
  }
  while (running_.size() < kRunningDownloads && !waiting_.empty()) {
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    run(app, std::move(next));
  }
}

Result<std::shared_ptr<shell::FileBody>> DownloadRecords::read_download(const std::string& path) const {
  std::string found;
  {
    std::lock_guard<std::mutex> lock(done_mutex_);
    for (const auto& done : done_) {
      if (same_path(done, path)) {
        found = done;
        break;
      }
    }
  }
  if (found.empty()) return fail(kNotDownloaded);
  int fd = ::open(found.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  auto file = std::make_shared<shell::FileBody>(fd, 0);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(os_error(errno));
  // The page gets the answer as one array: past 2 GiB it cannot hold it.
  if (static_cast<std::uint64_t>(info.st_size) > kMaxReadBytes) return fail(kTooLargeToRead);
  return std::make_shared<shell::FileBody>(file->release(), static_cast<std::uint64_t>(info.st_size));
}

std::size_t DownloadRecords::pending_count() const {
  std::lock_guard<std::mutex> lock(pending_mutex_);
  return pending_.size();
}

}  // namespace lumenark::browser

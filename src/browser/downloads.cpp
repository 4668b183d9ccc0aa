#include "browser/downloads.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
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

bool taken(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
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
  for (unsigned n = 2; taken(candidate); ++n) candidate = folder / fitted(" (" + std::to_string(n) + ")");
  return candidate;
}

bool same_path(const std::string& a, const std::string& b) { return components(a) == components(b); }

DownloadDecision DownloadRecords::started(shell::App& app, const std::string& downloads_folder,
                                          const std::string& address, const std::string& proposed_path) {
  if (downloads_folder.empty()) return DownloadDecision{false, {}};
  std::optional<std::string> proposed = file_name_of(proposed_path);
  std::string name = proposed && valid_text(*proposed) ? *proposed : "download";
  std::string destination = unique_download_path(downloads_folder, name).string();
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    pending_[address] = destination;
  }
  app.emit("browser-download", download_event(name, destination, address, false, true));
  return DownloadDecision{true, destination};
}

void DownloadRecords::finished(shell::App& app, const std::string& address, const std::string& reported_path,
                               bool ok) {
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
  if (path.empty()) return;
  std::optional<std::string> name = file_name_of(path);
  if (!name || !valid_text(*name)) name = std::string();
  if (ok) {
    std::lock_guard<std::mutex> lock(done_mutex_);
    done_.push_back(path);
  }
  app.emit("browser-download", download_event(*name, path, address, true, ok));
}

Result<shell::Bytes> DownloadRecords::read_download(const std::string& path) const {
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
  std::ifstream in(found, std::ios::binary);
  if (!in) return fail(std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) + ")");
  shell::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) + ")");
  return bytes;
}

std::size_t DownloadRecords::pending_count() const {
  std::lock_guard<std::mutex> lock(pending_mutex_);
  return pending_.size();
}

}  // namespace lumenark::browser

#include "record/record_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>
#include <algorithm>

#include "base/utf8.h"

namespace lumenark::record {
namespace {

namespace fs = std::filesystem;

std::optional<std::uint64_t> statvfs_free(const std::string& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

std::mutex provider_mutex;
FreeSpaceProvider provider;  // guarded by provider_mutex; empty: statvfs

std::string io_error(int code) { return std::strerror(code); }

// Reads the file forwards through one large buffer, so that a file of many small boxes costs a few
// reads instead of one per box.
class BoxScanner {
 public:
  static constexpr std::size_t kWindowBytes = 1 << 20;

  BoxScanner(int fd, std::uint64_t length) : fd_(fd), length_(length), window_(kWindowBytes) {}

  // Copies `count` bytes (at most 16) at `at`, which lies wholly within the file.
  bool read(std::uint64_t at, std::size_t count, unsigned char* out, std::string& error) {
    if (at < window_start_ || at + count > window_start_ + window_filled_) {
      if (!fill(at, error)) return false;
      if (window_filled_ < count) {
        error = io_error(EIO);  // the file got shorter while it was read
        return false;
      }
    }
    std::memcpy(out, window_.data() + (at - window_start_), count);
    return true;
  }

 private:
  bool fill(std::uint64_t at, std::string& error) {
    window_start_ = at;
    window_filled_ = 0;
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(window_.size(), length_ - at));
    while (window_filled_ < wanted) {
      const ssize_t got = ::pread(fd_, window_.data() + window_filled_, wanted - window_filled_,
                                  static_cast<off_t>(at + window_filled_));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error = io_error(errno);
        return false;
      }
      if (got == 0) break;
      window_filled_ += static_cast<std::size_t>(got);
    }
    return true;
  }

  const int fd_;
  const std::uint64_t length_;
  std::vector<unsigned char> window_;
  std::uint64_t window_start_ = 0;
  std::size_t window_filled_ = 0;
};

// Reads the box header at `at`; `walkable` is false where the walk ends (a size below 8, a 64-bit
// size that does not fit, or a box that would end beyond the file).
bool read_header(BoxScanner& scanner, std::uint64_t at, std::uint64_t length, std::uint64_t& size_out,
                 char type_out[4], bool& walkable, std::string& error) {
  walkable = false;
  unsigned char header[16];
  if (!scanner.read(at, 8, header, error)) return false;
  std::uint64_t size = (std::uint64_t{header[0]} << 24) | (std::uint64_t{header[1]} << 16) |
                       (std::uint64_t{header[2]} << 8) | header[3];
  std::memcpy(type_out, header + 4, 4);
  if (size == 1) {
    if (length - at < 16) return true;
    if (!scanner.read(at + 8, 8, header + 8, error)) return false;
    size = 0;
    for (int k = 8; k < 16; ++k) size = (size << 8) | header[k];
  }
  if (size < 8 || size > length - at) return true;
  size_out = size;
  walkable = true;
  return true;
}

}  // namespace

bool is_absolute_folder(std::string_view trimmed) { return !trimmed.empty() && trimmed.front() == '/'; }

std::string sanitize_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    const utf8::Decoded decoded = utf8::decode_at(name, at);
    const char32_t c = decoded.code_point;
    const bool reserved = c < 128 && std::strchr("\"*/:<>?\\|", static_cast<int>(c)) != nullptr && c != 0;
    if (reserved || c < 32 || (c >= 127 && c <= 159)) {
      out += '-';
    } else {
      out.append(name.substr(at, decoded.length_bytes));
    }
    at += decoded.length_bytes;
  }
  return out;
}

std::string recording_stem(std::string_view name) {
  std::string stem = utf8::trim_white_space(name);
  while (stem.size() >= 4 && stem.compare(stem.size() - 4, 4, ".mp4") == 0) stem.resize(stem.size() - 4);
  stem = sanitize_file_name(stem);
  if (utf8::trim_white_space(stem).empty()) return kDefaultStem;
  return stem;
}

std::string choose_recording_path(const std::string& folder, const std::string& stem) {
  const fs::path dir(folder);
  std::string candidate = (dir / (stem + ".mp4")).string();
  for (std::uint64_t counter = 2;; ++counter) {
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) != 0) return candidate;
    candidate = (dir / (stem + " " + std::to_string(counter) + ".mp4")).string();
  }
}

std::optional<std::uint64_t> free_space_bytes(const std::string& folder) {
  FreeSpaceProvider current;
  {
    std::lock_guard lock(provider_mutex);
    current = provider;
  }
  return current ? current(folder) : statvfs_free(folder);
}

FreeSpaceProvider set_free_space_provider(FreeSpaceProvider next) {
  std::lock_guard lock(provider_mutex);
  FreeSpaceProvider previous = std::move(provider);
  provider = std::move(next);
  return previous;
}

std::optional<std::string> default_recording_folder(const shell::Paths& paths) {
  std::string folder;
  if (!paths.videos.empty()) {
    folder = (fs::path(paths.videos) / "Lumenark").string();
  } else if (!paths.home.empty()) {
    folder = (fs::path(paths.home) / "Movies" / "Lumenark").string();
  } else {
    return std::nullopt;
  }
  // Folder names are bytes; the answer is text for the page.
  return utf8::to_valid(folder);
}

std::optional<std::string> marker_path(const shell::Paths& paths) {
  if (paths.roaming_data.empty()) return std::nullopt;
  return (fs::path(paths.roaming_data) / kMarkerFileName).string();
}

void write_marker(const std::string& marker, const std::string& recording_path) {
  std::error_code ignored;
  fs::create_directories(fs::path(marker).parent_path(), ignored);
  std::ofstream out(marker, std::ios::binary | std::ios::trunc);
  out << recording_path;
}

std::optional<std::string> read_marker(const std::string& marker) {
  std::ifstream in(marker, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(in)), {});
  if (in.bad() || !utf8::is_valid(content)) return std::nullopt;
  return utf8::trim_white_space(content);
}

void delete_marker_if_names(const std::string& marker, const std::string& recording_path) {
  const std::optional<std::string> named = read_marker(marker);
  if (!named || *named != recording_path) return;
  std::error_code ignored;
  fs::remove(marker, ignored);
}

int open_without_links(const std::string& path, int flags) {
  if (path.size() < 2 || path.front() != '/' || path.find('\0') != std::string::npos) {
    errno = EINVAL;
    return -1;
  }
  std::vector<std::string> parts;
  for (std::size_t start = 1; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  // The recorder names its files plainly; "..", "." or an empty part could step out of the folder.
  for (const std::string& part : parts) {
    if (part.empty() || part == "." || part == "..") {
      errno = EINVAL;
      return -1;
    }
  }
  int folder = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return -1;
  auto step = [&](const std::string& part, int step_flags) {
    const int next = ::openat(folder, part.c_str(), step_flags | O_NOFOLLOW | O_CLOEXEC);
    int error = errno;
    // A folder's link opens as the link and then fails as no folder: say it was a link.
    struct stat st {};
    if (next < 0 && error == ENOTDIR && ::fstatat(folder, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      error = ELOOP;
    }
    ::close(folder);
    errno = error;
    return next;
  };
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    folder = step(parts[i], O_PATH | O_DIRECTORY);
    if (folder < 0) return -1;
  }
  return step(parts.back(), flags | O_NOCTTY);
}

bool is_mp4_recording(const std::string& path) {
  if (path.size() < 4 || path.compare(path.size() - 4, 4, ".mp4") != 0) return false;
  const int fd = open_without_links(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  char header[8] = {};
  const bool read_all = ::pread(fd, header, 8, 0) == 8;
  ::close(fd);
  return read_all && std::memcmp(header + 4, "ftyp", 4) == 0;
}

Result<std::uint64_t> repair_unfinished_recording(const std::string& path) {
  // Never through a link, at any part of the path: the marker's content is not trusted to name our
  // own file, and checking first and opening after would leave a gap for a swap.
  const int fd = open_without_links(path, O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP) return fail(std::string(kThroughALink));
    if (errno == EINVAL) return fail(std::string(kNotAPlainPath));
    return fail(io_error(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(io_error(errno));
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotARegularFile));
  const auto length = static_cast<std::uint64_t>(st.st_size);

  // One walk finds both ends: E, the end of the last whole box, and K, the end of the last whole
  // box that is not a moof.
  BoxScanner scanner(fd, length);
  std::uint64_t at = 0, kept = 0;
  bool starts_with_ftyp = false, has_moov = false;
  std::string error;
  while (length - at >= 8) {
    std::uint64_t size = 0;
    char type[4];
    bool walkable = false;
    if (!read_header(scanner, at, length, size, type, walkable, error)) return fail(error);
    if (!walkable) break;
    if (at == 0) starts_with_ftyp = std::memcmp(type, "ftyp", 4) == 0;
    if (std::memcmp(type, "moov", 4) == 0) has_moov = true;
    at += size;
    if (std::memcmp(type, "moof", 4) != 0) kept = at;
  }
  // Without its whole ftyp and moov no player can open what would be left, so nothing is cut.
  if (!starts_with_ftyp || !has_moov) return fail(std::string(kNotRepairable));
  if (kept < length && ::ftruncate(fd, static_cast<off_t>(kept)) != 0) return fail(io_error(errno));
  return kept;
}

}  // namespace lumenark::record

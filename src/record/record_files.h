// The recorder's files: the folder rule, the file's name, the free-space query, the marker that names
// a recording still being written, and the repair of a recording that was cut off. Plain functions;
// any thread (the free-space provider is process-wide and swapped only by tests).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/shell.h"

namespace lumenark::record {

inline constexpr char kMarkerFileName[] = "unfinished-recording.txt";
inline constexpr char kDefaultStem[] = "Lumenark recording";
// Free space below which a recording neither starts nor goes on (500 MiB).
inline constexpr std::uint64_t kMinimumFreeBytes = 524288000;

// A folder the recorder may use: after trimming, non-empty and absolute (starting with "/").
bool is_absolute_folder(std::string_view trimmed);

// Replaces each of " * / : < > ? \ |, every code point below 32 and every one from 127 to 159 with
// "-". Nothing is removed or shortened.
std::string sanitize_file_name(std::string_view name);

// The file name's stem from the operator's name: trimmed, trailing ".mp4"s removed, sanitized;
// kDefaultStem when that leaves nothing but white space.
std::string recording_stem(std::string_view name);

// The first of folder/stem.mp4, folder/stem 2.mp4, folder/stem 3.mp4, ... at which nothing exists.
std::string choose_recording_path(const std::string& folder, const std::string& stem);

// Bytes available to the caller on the volume holding `folder` (statvfs: f_bavail x f_frsize);
// empty when that cannot be read. Goes through the installed provider.
std::optional<std::uint64_t> free_space_bytes(const std::string& folder);
using FreeSpaceProvider = std::function<std::optional<std::uint64_t>(const std::string& folder)>;
// Installs a provider (an empty one restores statvfs); answers the previous one. For tests.
FreeSpaceProvider set_free_space_provider(FreeSpaceProvider provider);

// The recordings' default folder: the XDG Videos folder joined with "Lumenark"; else the home
// folder's Movies/Lumenark; else empty. Neither created nor checked. As UTF-8 text: bytes that are
// not UTF-8 become U+FFFD.
std::optional<std::string> default_recording_folder(const shell::Paths& paths);

// The marker's path in the application's data folder; empty when that folder is unknown.
std::optional<std::string> marker_path(const shell::Paths& paths);
// Writes `recording_path` as the marker's whole content, making its folder; failures are ignored.
void write_marker(const std::string& marker, const std::string& recording_path);
// Deletes the marker only while it still names `recording_path`, so a finishing recording never
// removes the marker of a newer one. Failures are ignored.
void delete_marker_if_names(const std::string& marker, const std::string& recording_path);
// The marker's content, trimmed; empty when it cannot be read or is not UTF-8.
std::optional<std::string> read_marker(const std::string& marker);

// Opens `path` one part at a time from the root, following no link at any part (the last one
// included), with `flags` for the last. The path must be absolute with no empty, "." or ".." parts
// (errno EINVAL otherwise); a link gives ELOOP. Answers the descriptor, or -1 with errno set.
int open_without_links(const std::string& path, int flags);

// Whether `path` looks like one of our recordings: it ends in ".mp4" and its first box is `ftyp`.
bool is_mp4_recording(const std::string& path);

inline constexpr char kNotARegularFile[] = "not a regular file";
inline constexpr char kThroughALink[] = "the path goes through a link";
inline constexpr char kNotAPlainPath[] = "not a plain absolute path";
inline constexpr char kNotRepairable[] = "the file's ftyp or moov box is cut off";

// Cuts a fragmented MP4 back to its last whole part: whole top-level boxes are kept, a trailing
// `moof` without its complete `mdat` is dropped, and so is anything cut off. Answers the new length,
// or the I/O error (the file then keeps the length it had at that moment). Refuses, leaving the file
// untouched, a path through a link at any of its parts (see open_without_links), anything but a
// regular file, and a file whose first box is not a whole `ftyp` or that has no whole `moov`.
[[nodiscard]] Result<std::uint64_t> repair_unfinished_recording(const std::string& path);

}  // namespace lumenark::record

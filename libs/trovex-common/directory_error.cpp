/*
 * Builds the directory layer's error values and renders their debug forms. Factories move the path
 * and IO error in and leave null or empty whatever the kind does not use; each debug() then picks
 * its fields by kind. Two local helpers write the shared shapes, one for a single unnamed value
 * and one for an IO error together with its path.
 */
#include "trovex-common/directory_error.h"

#include "trovex-common/debug_text.h"

namespace trovex {
namespace {

// The value must already be in debug form, as nothing is quoted here: a path goes through
// debug_path first.
std::string one_field(const char* name, const std::string& value) { return std::string(name) + "(" + value + ")"; }

// The path's field name is a parameter because directory errors call it directory_path and file
// errors filepath. A null IO error prints as None, so a partly filled value can still be shown.
std::string io_record(const SharedIoError& io_error, const char* path_name, const std::filesystem::path& path) {
  return "IoError { io_error: " + (io_error ? io_error->debug() : std::string("None")) + ", " + path_name + ": " +
         debug_path(path) + " }";
}

}  // namespace

// The index's format number appears twice, as the version found and as the one to match. The
// suggested release comes from the index's own major and minor numbers, so 0 and 26 give "0.26.x".
std::string Incompatibility::debug() const {
  const auto n = [](uint32_t v) { return std::to_string(v); };
  return "Library version: " + n(library_version.index_format_version) +
         ", index version: " + n(index_version.index_format_version) +
         ". Change trovex to a version compatible with index format " + n(index_version.index_format_version) +
         " (e.g. " + n(index_version.major) + "." + n(index_version.minor) + ".x) and rebuild your project.";
}

// The order matters: this engine's version fills library_version and the argument fills
// index_version.
Incompatibility version_mismatch(const Version& index_version) { return {engine_version(), index_version}; }

OpenDirectoryError OpenDirectoryError::does_not_exist(std::filesystem::path path) {
  // Aggregate initialization follows the declaration order of the fields, so reordering them in
  // the struct means changing each factory.
  return {Kind::DoesNotExist, std::move(path), nullptr};
}
OpenDirectoryError OpenDirectoryError::not_a_directory(std::filesystem::path path) {
  return {Kind::NotADirectory, std::move(path), nullptr};
}
OpenDirectoryError OpenDirectoryError::io(SharedIoError io_error, std::filesystem::path path) {
  return {Kind::IoError, std::move(path), std::move(io_error)};
}
std::string OpenDirectoryError::debug() const {
  switch (kind) {
    case Kind::DoesNotExist: return one_field("DoesNotExist", debug_path(directory_path));
    case Kind::NotADirectory: return one_field("NotADirectory", debug_path(directory_path));
    case Kind::IoError: return io_record(io_error, "directory_path", directory_path);
  }
  // All enumerators return above; this covers a kind outside the enum.
  return {};
}

OpenReadError OpenReadError::file_does_not_exist(std::filesystem::path path) {
  return {Kind::FileDoesNotExist, std::move(path), nullptr, {}};
}
OpenReadError OpenReadError::io(SharedIoError io_error, std::filesystem::path path) {
  return {Kind::IoError, std::move(path), std::move(io_error), {}};
}
OpenReadError OpenReadError::incompatible_index(Incompatibility incompatibility) {
  // The path stays empty because this kind reports versions only, and debug() does not read it.
  return {Kind::IncompatibleIndex, {}, nullptr, incompatibility};
}
std::string OpenReadError::debug() const {
  switch (kind) {
    case Kind::FileDoesNotExist: return one_field("FileDoesNotExist", debug_path(filepath));
    case Kind::IoError: return io_record(io_error, "filepath", filepath);
    case Kind::IncompatibleIndex: return one_field("IncompatibleIndex", incompatibility.debug());
  }
  return {};
}

OpenWriteError OpenWriteError::file_already_exists(std::filesystem::path path) {
  return {Kind::FileAlreadyExists, std::move(path), nullptr};
}
OpenWriteError OpenWriteError::io(SharedIoError io_error, std::filesystem::path path) {
  return {Kind::IoError, std::move(path), std::move(io_error)};
}
// With two kinds, whatever is not FileAlreadyExists takes the IO form; a new kind would need its
// own branch before that.
std::string OpenWriteError::debug() const {
  if (kind == Kind::FileAlreadyExists) return one_field("FileAlreadyExists", debug_path(filepath));
  return io_record(io_error, "filepath", filepath);
}

DeleteFileError DeleteFileError::file_does_not_exist(std::filesystem::path path) {
  return {Kind::FileDoesNotExist, std::move(path), nullptr};
}
DeleteFileError DeleteFileError::io(SharedIoError io_error, std::filesystem::path path) {
  return {Kind::IoError, std::move(path), std::move(io_error)};
}
// Same two-way choice as OpenWriteError::debug: the missing file shows only its path, the IO error
// shows its cause as well.
std::string DeleteFileError::debug() const {
  if (kind == Kind::FileDoesNotExist) return one_field("FileDoesNotExist", debug_path(filepath));
  return io_record(io_error, "filepath", filepath);
}

LockFileError LockFileError::lock_busy() { return {Kind::LockBusy, nullptr}; }
LockFileError LockFileError::io(SharedIoError io_error) { return {Kind::IoError, std::move(io_error)}; }
std::string LockFileError::debug() const {
  if (kind == Kind::LockBusy) return "LockBusy";
  // No path is stored for a lock, so the IO error is a single unnamed value, "IoError(...)", and
  // not the braced record the other errors print.
  return one_field("IoError", io_error ? io_error->debug() : std::string("None"));
}

}  // namespace trovex

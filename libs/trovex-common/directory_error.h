// The directory layer's error values and the index-format incompatibility. The engine error
// carries them as payloads and shows their debug forms, so they live below it. Each debug form
// is the kind's name, then `(value)` for one unnamed field or ` { name: value, ... }` for named
// ones. Plain values (the IO error inside is shared); any thread.
#pragma once

#include <filesystem>
#include <string>

#include "trovex-common/io_error.h"
#include "trovex-common/version.h"

namespace trovex {

// An index written by an engine whose format this one cannot read: a version mismatch.
struct Incompatibility {
  Version library_version;
  Version index_version;

  // "Library version: 7, index version: 9. Change trovex to a version compatible with index
  // format 9 (e.g. 0.26.x) and rebuild your project."
  std::string debug() const;
};

// The mismatch between this engine and a file's footer version.
Incompatibility version_mismatch(const Version& index_version);

struct OpenDirectoryError {
  enum class Kind : unsigned char { DoesNotExist, NotADirectory, IoError };
  Kind kind = Kind::DoesNotExist;
  std::filesystem::path directory_path;  // the folder path passed in
  SharedIoError io_error;                // set for IoError only

  static OpenDirectoryError does_not_exist(std::filesystem::path path);
  static OpenDirectoryError not_a_directory(std::filesystem::path path);
  static OpenDirectoryError io(SharedIoError io_error, std::filesystem::path path);
  std::string debug() const;
};

struct OpenReadError {
  enum class Kind : unsigned char { FileDoesNotExist, IoError, IncompatibleIndex };
  Kind kind = Kind::FileDoesNotExist;
  std::filesystem::path filepath;  // relative to the directory
  SharedIoError io_error;          // set for IoError only
  Incompatibility incompatibility;  // set for IncompatibleIndex only

  static OpenReadError file_does_not_exist(std::filesystem::path path);
  static OpenReadError io(SharedIoError io_error, std::filesystem::path path);
  static OpenReadError incompatible_index(Incompatibility incompatibility);
  std::string debug() const;
};

struct OpenWriteError {
  enum class Kind : unsigned char { FileAlreadyExists, IoError };
  Kind kind = Kind::FileAlreadyExists;
  std::filesystem::path filepath;
  SharedIoError io_error;

  static OpenWriteError file_already_exists(std::filesystem::path path);
  static OpenWriteError io(SharedIoError io_error, std::filesystem::path path);
  std::string debug() const;
};

struct DeleteFileError {
  enum class Kind : unsigned char { FileDoesNotExist, IoError };
  Kind kind = Kind::FileDoesNotExist;
  std::filesystem::path filepath;
  SharedIoError io_error;

  static DeleteFileError file_does_not_exist(std::filesystem::path path);
  static DeleteFileError io(SharedIoError io_error, std::filesystem::path path);
  std::string debug() const;
};

struct LockFileError {
  enum class Kind : unsigned char { LockBusy, IoError };
  Kind kind = Kind::LockBusy;
  SharedIoError io_error;

  static LockFileError lock_busy();
  static LockFileError io(SharedIoError io_error);
  std::string debug() const;
};

}  // namespace trovex

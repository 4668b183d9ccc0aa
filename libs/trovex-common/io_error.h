// IoError: an input/output failure, either an operating-system error (errno) or one of the
// engine's own decoder failures with a kind and a fixed message ("failed to fill whole buffer").
// Plain immutable value; shared between error copies through SharedIoError. Any thread.
#pragma once

#include <memory>
#include <string>

namespace trovex {

enum class IoErrorKind : unsigned char {
  Other = 0,
  NotFound,
  PermissionDenied,
  AlreadyExists,
  WouldBlock,
  InvalidInput,
  InvalidData,
  TimedOut,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  NotADirectory,
  IsADirectory,
  StorageFull,
  Uncategorized,
};

// The kind's name as written in debug texts ("UnexpectedEof").
const char* io_error_kind_name(IoErrorKind kind);

class IoError {
 public:
  // An operating-system error from errno; the kind follows from the code.
  static IoError from_errno(int os_code);
  // One of the engine's own failures, e.g. (UnexpectedEof, "failed to fill whole buffer").
  static IoError custom(IoErrorKind kind, std::string message);

  IoErrorKind kind() const { return kind_; }
  // 0 for a custom error.
  int os_code() const { return os_code_; }
  const std::string& message() const { return message_; }

  // "No such file or directory (os error 2)", or the custom message alone.
  std::string display() const;
  // Os { code: 2, kind: NotFound, message: "No such file or directory" } or
  // Custom { kind: InvalidData, error: "..." }.
  std::string debug() const;

 private:
  IoError(IoErrorKind kind, int os_code, std::string message)
      : kind_(kind), os_code_(os_code), message_(std::move(message)) {}

  IoErrorKind kind_;
  int os_code_;
  std::string message_;
};

using SharedIoError = std::shared_ptr<const IoError>;

inline SharedIoError share(IoError error) { return std::make_shared<const IoError>(std::move(error)); }

}  // namespace trovex

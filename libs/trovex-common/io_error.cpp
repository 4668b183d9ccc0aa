/*
 * Builds error values from errno codes or from a given kind and message, and renders them as
 * display and debug text. An errno error takes both its kind and its message from the code. The
 * stored code later picks the form: 0 renders as a custom error, any other value as a system error
 * that shows the code.
 */
#include "trovex-common/io_error.h"

#include <cerrno>
#include <cstring>

#include "trovex-common/debug_text.h"

namespace trovex {
namespace {

// Codes without a case become Uncategorized; the number itself is still kept in the error.
IoErrorKind kind_of_errno(int code) {
  switch (code) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case EEXIST: return IoErrorKind::AlreadyExists;
    // On Linux EWOULDBLOCK has the same value as EAGAIN, so a case for it would be a duplicate
    // label.
    case EAGAIN: return IoErrorKind::WouldBlock;
    case EINVAL: return IoErrorKind::InvalidInput;
    case ETIMEDOUT: return IoErrorKind::TimedOut;
    case EINTR: return IoErrorKind::Interrupted;
    case ENOSYS:
    case EOPNOTSUPP: return IoErrorKind::Unsupported;
    case ENOMEM: return IoErrorKind::OutOfMemory;
    case ENOTDIR: return IoErrorKind::NotADirectory;
    case EISDIR: return IoErrorKind::IsADirectory;
    case ENOSPC: return IoErrorKind::StorageFull;
    default: return IoErrorKind::Uncategorized;
  }
}

// Returning std::string copies the text while `buffer` still exists, which matters when strerror_r
// has written into it.
std::string os_message(int code) {
  char buffer[256];
  // GNU strerror_r: returns the text, which may or may not live in `buffer`.
  return strerror_r(code, buffer, sizeof buffer);
}

}  // namespace

// The switch has no default, so compilers that check enum switches can point out a kind added
// without a name. The return after it covers values outside the enum.
const char* io_error_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::Other: return "Other";
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::AlreadyExists: return "AlreadyExists";
    case IoErrorKind::WouldBlock: return "WouldBlock";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::TimedOut: return "TimedOut";
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::Unsupported: return "Unsupported";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::OutOfMemory: return "OutOfMemory";
    case IoErrorKind::NotADirectory: return "NotADirectory";
    case IoErrorKind::IsADirectory: return "IsADirectory";
    case IoErrorKind::StorageFull: return "StorageFull";
    case IoErrorKind::Uncategorized: return "Uncategorized";
  }
  return "Other";
}

IoError IoError::from_errno(int os_code) { return IoError(kind_of_errno(os_code), os_code, os_message(os_code)); }

IoError IoError::custom(IoErrorKind kind, std::string message) { return IoError(kind, 0, std::move(message)); }

std::string IoError::display() const {
  if (os_code_ == 0) return message_;
  return message_ + " (os error " + std::to_string(os_code_) + ")";
}

std::string IoError::debug() const {
  if (os_code_ == 0) {
    return std::string("Custom { kind: ") + io_error_kind_name(kind_) + ", error: " + debug_quote(message_) + " }";
  }
  return "Os { code: " + std::to_string(os_code_) + ", kind: " + io_error_kind_name(kind_) +
         ", message: " + debug_quote(message_) + " }";
}

}  // namespace trovex

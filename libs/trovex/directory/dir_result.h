// DirResult<T, E>: a value or one of the directory layer's own error values (OpenReadError,
// LockFileError, IoError, ...). The directory operations answer these typed errors rather than an
// EngineError, so callers can tell a missing file from a damaged one. Plain value; any thread.
#pragma once

#include "trovex-common/basic_result.h"
#include "trovex-common/io_error.h"

namespace trovex {

struct Unit {};

template <typename T, typename E>
using DirResult = BasicResult<T, E>;

template <typename T>
using IoResult = DirResult<T, IoError>;
using IoStatus = DirResult<Unit, IoError>;

}  // namespace trovex

// trovex::Result<T>: a value or an EngineError, the return type of every fallible engine
// operation (the engine keeps its own rather than lumenark::Result because its errors carry kinds).
// TROVEX_RETURN_IF_ERROR and TROVEX_ASSIGN_OR_RETURN come with it. Plain value type; any thread.
#pragma once

#include "trovex-common/basic_result.h"
#include "trovex-common/engine_error.h"

namespace trovex {

template <typename T>
using Result = BasicResult<T, EngineError>;

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace trovex

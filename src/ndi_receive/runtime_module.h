// Loading the NDI runtime's shared library and finding its entry points by name (dlopen/dlsym).
// Modules are never unloaded: a loaded runtime keeps threads and callbacks of its own, and loading
// the same path again just finds it in memory. Any thread.
#pragma once

#include <string>

namespace lumenark::ndi_receive {

using RuntimeModule = void*;

// The module at `path` (a bare file name goes through the system's library search), or null.
RuntimeModule open_runtime_module(const std::string& path);

// The address of entry point `name` in `module`, or null when it lacks it.
void* find_entry_point(RuntimeModule module, const char* name);

// Fills `entry` with entry point `name`; false when missing.
template <typename Fn>
bool resolve_entry_point(RuntimeModule module, const char* name, Fn& entry) {
  entry = reinterpret_cast<Fn>(find_entry_point(module, name));
  return entry != nullptr;
}

}  // namespace lumenark::ndi_receive

#include "ndi_receive/runtime_module.h"

#include <dlfcn.h>

namespace lumenark::ndi_receive {

RuntimeModule open_runtime_module(const std::string& path) {
  if (path.empty()) return nullptr;
  // RTLD_LOCAL: two candidates that both load must not resolve each other's entry points.
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* find_entry_point(RuntimeModule module, const char* name) {
  if (module == nullptr) return nullptr;
  return dlsym(module, name);
}

}  // namespace lumenark::ndi_receive

#include "platform/loadable_module.h"

#include <dlfcn.h>

namespace tarnvik {

bool LoadableModule::Open(const std::string& path, std::string& why) {
  // RTLD_NOW: a module that does not fit this program fails here, with the missing name,
  // rather than at its first call.
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* error = ::dlerror();
    why = error != nullptr ? error : "cannot load " + path;
    return false;
  }
  return true;
}

void* LoadableModule::Symbol(const char* name) const {
  return handle_ == nullptr ? nullptr : ::dlsym(handle_, name);
}

}  // namespace tarnvik

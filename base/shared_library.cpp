/*
 * Wraps dlopen and dlsym so that a failed load is reported at once, while missing entry points are
 * noted during binding and reported by one final check.
 */
#include "base/shared_library.hpp"

#include <dlfcn.h>

namespace tess {

Result<SharedLibrary> SharedLibrary::Open(const char* soname, std::string_view what) {
  void* h = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    // Read once into a variable, because dlerror() clears the message it returns.
    const char* why = ::dlerror();
    return fail(fmt::format("cannot load {}: {}", what, why != nullptr ? why : "unknown reason"));
  }
  return SharedLibrary(h, std::string(what));
}

void* SharedLibrary::symbol(const char* name) {
  void* sym = ::dlsym(handle_, name);
  if (sym == nullptr && missing_.empty()) missing_ = name;
  return sym;
}

Result<void> SharedLibrary::Complete() const {
  if (!missing_.empty()) return fail(what_ + " lacks " + missing_);
  return {};
}

}  // namespace tess

#include "net/curl_lib.hpp"

#include <dlfcn.h>

#include <mutex>

namespace tess::net::curl {
namespace {

struct Loaded {
  Lib lib{};
  bool ok = false;
  std::string error;
};

template <class F>
bool bind(void* handle, const char* name, F& fn, std::string& error) {
  void* sym = ::dlsym(handle, name);
  if (sym == nullptr) {
    error = std::string("libcurl lacks ") + name;
    return false;
  }
  fn = reinterpret_cast<F>(sym);
  return true;
}

Loaded load() {
  Loaded l;
  // The library's run-time name: the one the development package links against.
  void* h = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* why = ::dlerror();
    l.error = std::string("cannot load libcurl: ") + (why != nullptr ? why : "unknown reason");
    return l;
  }
  Lib& c = l.lib;
  const bool all = bind(h, "curl_global_init", c.global_init, l.error) &&
                   bind(h, "curl_easy_init", c.easy_init, l.error) &&
                   bind(h, "curl_easy_reset", c.easy_reset, l.error) &&
                   bind(h, "curl_easy_cleanup", c.easy_cleanup, l.error) &&
                   bind(h, "curl_easy_setopt", c.easy_setopt, l.error) &&
                   bind(h, "curl_easy_getinfo", c.easy_getinfo, l.error) &&
                   bind(h, "curl_easy_perform", c.easy_perform, l.error) &&
                   bind(h, "curl_easy_strerror", c.easy_strerror, l.error) &&
                   bind(h, "curl_slist_append", c.slist_append, l.error) &&
                   bind(h, "curl_slist_free_all", c.slist_free_all, l.error) &&
                   bind(h, "curl_free", c.free, l.error) && bind(h, "curl_url", c.url, l.error) &&
                   bind(h, "curl_url_cleanup", c.url_cleanup, l.error) &&
                   bind(h, "curl_url_get", c.url_get, l.error) && bind(h, "curl_url_set", c.url_set, l.error) &&
                   bind(h, "curl_url_strerror", c.url_strerror, l.error);
  if (!all) return l;  // the handle stays open: nothing else would use it
  if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    l.error = "libcurl failed to initialise";
    return l;
  }
  l.ok = true;
  return l;
}

const Loaded& loaded() {
  static const Loaded l = load();
  return l;
}

}  // namespace

const Lib* Load() { return loaded().ok ? &loaded().lib : nullptr; }
const std::string& LoadError() { return loaded().error; }

}  // namespace tess::net::curl

/*
 * Loads libcurl on first use and hands out a table of its functions. Load and LoadError both read
 * one static result, so whichever is called first does the loading. A failure is kept as well:
 * later calls return the same error and do not try again.
 */
#include "net/curl_lib.hpp"

#include "base/shared_library.hpp"

namespace tess::net::curl {
namespace {

struct Loaded {
  Lib lib{};
  bool ok = false;
  std::string error;
};

Loaded load() {
  Loaded l;
  auto lib = LoadTable<Lib>("libcurl.so.4", "libcurl", [](SharedLibrary& so, Lib& c) {
    so.Bind(c.global_init, "curl_global_init");
    so.Bind(c.easy_init, "curl_easy_init");
    so.Bind(c.easy_reset, "curl_easy_reset");
    so.Bind(c.easy_cleanup, "curl_easy_cleanup");
    so.Bind(c.easy_setopt, "curl_easy_setopt");
    so.Bind(c.easy_getinfo, "curl_easy_getinfo");
    so.Bind(c.easy_perform, "curl_easy_perform");
    so.Bind(c.easy_strerror, "curl_easy_strerror");
    so.Bind(c.slist_append, "curl_slist_append");
    so.Bind(c.slist_free_all, "curl_slist_free_all");
    so.Bind(c.free, "curl_free");
    so.Bind(c.url, "curl_url");
    so.Bind(c.url_cleanup, "curl_url_cleanup");
    so.Bind(c.url_get, "curl_url_get");
    so.Bind(c.url_set, "curl_url_set");
    so.Bind(c.url_strerror, "curl_url_strerror");
  });
  if (!lib) {
    l.error = lib.error().text();
    return l;
  }
  l.lib = *lib;
  // Runs before the table is handed out, so callers get it only after global initialisation. On
  // failure ok stays false and Load returns nullptr, although the table is filled.
  if (l.lib.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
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

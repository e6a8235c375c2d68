#pragma once
// libcurl, loaded when the first URL is parsed or the first request is made rather than when the
// program starts: commands that never reach the network (help, version, completion) do not pay
// for loading libcurl and the TLS, compression and directory libraries it depends on.

#include <string>

#include <curl/curl.h>

namespace tess::net::curl {

// The libcurl entry points this module calls.
struct Lib {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_free) free;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_strerror) url_strerror;
};

// The loaded library (curl_global_init done once), or nullptr when it cannot be loaded; then
// LoadError() says why.
const Lib* Load();
const std::string& LoadError();

}  // namespace tess::net::curl

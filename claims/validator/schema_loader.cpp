/*
 * Fetches a JSON Schema with one blocking GET, collects the body in memory and parses it only
 * after a completed transfer with status 200. Failures before the parse come back as errors that
 * start with "schema:".
 */
#include "claims/validator/validator.hpp"
#include "net/curl_lib.hpp"

namespace tess::claims::validator {
namespace {
// curl takes a return value other than the number of bytes it offered as a write error and aborts
// the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}
}  // namespace

Result<json::Json> LoadSchemaOverHTTP(const Context&, const std::string& url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return fail("schema: only http and https identifiers are loaded");
  const net::curl::Lib* c = net::curl::Load();
  if (c == nullptr) return fail("schema: " + net::curl::LoadError());
  CURL* curl = c->easy_init();
  if (curl == nullptr) return fail("schema: cannot start an HTTP request");
  std::string body;
  c->easy_setopt(curl, CURLOPT_URL, url.c_str());
  c->easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  c->easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  c->easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  c->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const CURLcode rc = c->easy_perform(curl);
  long status = 0;
  // The status has to be read before the cleanup, which frees the handle.
  c->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  c->easy_cleanup(curl);
  if (rc != CURLE_OK) return fail(fmt::format("schema: GET {}: {}", url, c->easy_strerror(rc)));
  if (status != 200) return fail(fmt::format("schema: GET {}: status {}", url, status));
  return json::ParseText(body);
}

}  // namespace tess::claims::validator

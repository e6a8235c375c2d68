/*
 * Reads the current user's record and identities over HTTP, and turns the feature map's JSON into
 * typed settings. Each request first derives a trace context, then sends a GET and decodes the
 * body; the first failing step ends the call with its error. A full user takes two requests, since
 * the identities come from their own endpoint. The feature accessors never fail: absent or
 * mistyped entries leave the defaults or give false or empty text.
 */
#include "cli/api/users.hpp"

#include <fmt/format.h>

#include "cli/api/client.hpp"
#include "cli/api/client_impl.hpp"
#include "platform/transport/support.hpp"

namespace tess::cli::api {

using namespace platform::transport;

namespace {

// The returned pointer points into the map, so it is valid only while that map lives unchanged.
// Null covers three cases alike: no object, no such key, or a value that is not an object.
const Json* objectMember(const Json& map, const char* key) {
  if (!map.is_object()) return nullptr;
  auto it = map.find(key);
  if (it == map.end() || !it->is_object()) return nullptr;
  return &*it;
}

// Only a JSON boolean counts, so the text "true" or the number 1 reads as false.
bool isTrue(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && it->get<bool>();
}

std::string textMember(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

class apiUserClient final : public UserClient {
 public:
  apiUserClient(std::string baseURL, std::string zuvBaseURL, net::Client client)
      : baseURL_(std::move(baseURL)), zuvBaseURL_(std::move(zuvBaseURL)), client_(std::move(client)) {}

  Result<std::vector<Identity>> GetIdentities(const Context& ctx) const override {
    auto rctx = UpdateTraceContext(ctx);
    if (!rctx) return fail(rctx.error());
    auto resp = detail::Send(client_, *rctx, "GET", baseURL_ + "/user/identity", std::nullopt, true);
    if (!resp) return fail(resp.error());
    return json::Unmarshal<std::vector<Identity>>(resp->body);
  }

  Result<api::User> User(const Context& ctx) const override {
    auto rctx = UpdateTraceContext(ctx);
    if (!rctx) return fail(rctx.error());
    auto resp = detail::Send(client_, *rctx, "GET", baseURL_ + "/user", std::nullopt, true);
    if (!resp) return fail(resp.error());
    auto user = json::Unmarshal<api::User>(resp->body);
    if (!user) return fail(user.error());
    auto ids = GetIdentities(*rctx);
    if (!ids) return fail(ids.error());
    // Replaces whatever identities the first response may have carried. A failed identity request
    // has already failed the whole call, so no caller gets a user without them.
    user->Identities = std::move(*ids);
    return user;
  }

 private:
  std::string baseURL_;
  std::string zuvBaseURL_;  // kept, not read
  net::Client client_;
};

}  // namespace

Esigning Features::GetEsigning() const {
  Esigning e;
  const Json* obj = objectMember(Map, "esigning");
  if (obj == nullptr) return e;
  e.CanSign = isTrue(*obj, "can_sign");
  e.CanCertify = isTrue(*obj, "can_certify");
  e.QESSignature = isTrue(*obj, "qes_signature");
  e.PAdESSign = isTrue(*obj, "pades_sign");
  e.PAdESCertify = isTrue(*obj, "pades_certify");
  return e;
}

DigitalArchive Features::GetDigitalArchive() const {
  DigitalArchive d;
  const Json* obj = objectMember(Map, "digital_archive");
  if (obj == nullptr) return d;
  d.ShortenerURL = textMember(*obj, "shortener_url");
  if (d.ShortenerURL.size() >= 2 && d.ShortenerURL.back() == '/') d.ShortenerURL.pop_back();
  return d;
}

pdf::model::DocumentStore Features::GetDocumentStore() const {
  pdf::model::DocumentStore s;
  const Json* obj = objectMember(Map, "document_store");
  if (obj == nullptr) return s;
  s.DownloadBaseUrl = textMember(*obj, "download_base_url");
  s.StoreBaseUrl = textMember(*obj, "store_base_url");
  return s;
}

std::shared_ptr<const UserClient> NewAPIUserClient(std::string baseURL, std::string zuvBaseURL, std::string authValue,
                                                   std::chrono::nanoseconds timeout) {
  // Must come before the next statement, whose moves empty both URL strings.
  auto http = detail::NewPlatformHTTP({baseURL, zuvBaseURL}, config::Process().Current.KeycloakURL, authValue, timeout);
  return std::make_shared<apiUserClient>(std::move(baseURL), std::move(zuvBaseURL), std::move(http.client));
}

}  // namespace tess::cli::api

#pragma once
// The document client of a workflow session: when the platform base URL is the address of a
// session (a path segment "session" followed by the session id), signing goes through the
// session's own signature endpoint and polls the session's state; a signature lookup that the
// session answers with 400 means "no signatures". Every other call is the default client's,
// under the session URL. NewClient (client.hpp) builds one for such URLs.

#include <string>
#include <tuple>
#include <vector>

#include "base/json.hpp"
#include "pdf/api/client.hpp"
#include "pdf/model/model.hpp"

namespace tess::pdf::api {

// One document of the session's sign request. The session expects "sha512" to be "0x" and 128
// hex digits, "filename" 1 to 150 and "url" 1 to 256 characters; they are sent as given.
struct postSignatureRequest {
  std::string Sha512{};
  std::string Filename{};
  std::string URL{};
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = postSignatureRequest;
    return std::tuple{field("sha512", &T::Sha512), field("filename", &T::Filename), field("url", &T::URL)};
  }
};

struct signingDocument {
  std::string Sha512{};
  std::string Filename{};
  std::string URL{};
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = signingDocument;
    return std::tuple{field("sha512", &T::Sha512), field("filename", &T::Filename), field("url", &T::URL)};
  }
};

struct stepState {
  std::string Status{};
  std::string RequestID{};
  std::string ResponseID{};
  std::string ConsentURL{};
  std::vector<signingDocument> SigningDocuments{};
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = stepState;
    return std::tuple{field("status", &T::Status), field("request_id", &T::RequestID),
                      field("response_id", &T::ResponseID), field("consent_url", &T::ConsentURL),
                      field("signing_documents", &T::SigningDocuments, OmitEmpty)};
  }
};

struct signStep {
  std::string Name{};
  stepState State{};
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("name", &signStep::Name), field("state", &signStep::State)};
  }
};

struct signature {
  std::string Sha512{};
  std::string Value{};
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("sha512", &signature::Sha512), field("value", &signature::Value)};
  }
};

struct signatureResponse {
  std::string Status{};
  std::vector<signature> Signatures{};
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("status", &signatureResponse::Status), field("signatures", &signatureResponse::Signatures)};
  }
};

struct sessionResponse {
  signStep Step{};
  signatureResponse Response{};
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("step", &sessionResponse::Step, OmitZero), field("response", &sessionResponse::Response)};
  }
};

ClientPtr newWorkflowSessionClient(KeycloakClientPtr keycloak, std::string baseURL, std::string authHeader,
                                   ClientOptions options = {});

}  // namespace tess::pdf::api

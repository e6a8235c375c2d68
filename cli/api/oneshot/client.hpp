#pragma once
// The client of the one-shot identification service, through which a signer identifies and
// signs in one session without an account: create a process for documents, read a process for
// its signed documents and its evidence, download the evidence archive. Requests carry the
// identity provider's token when the authorization value is "user|password".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "cli/api/stream.hpp"
#include "net/client.hpp"
#include "pdf/authentication/keycloak.hpp"

namespace tess::cli::api::oneshot {

using json::Json;

struct SignaturePosition {
  unsigned PageNo = 0;
  double LLx = 0, LLy = 0, Height = 0;
  int Rotate = 0;
  std::string Positioning;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = SignaturePosition;
    return std::tuple{field("pageNo", &T::PageNo), field("llx", &T::LLx),          field("lly", &T::LLy),
                      field("height", &T::Height), field("rotate", &T::Rotate), field("positioning", &T::Positioning)};
  }
};

struct SignatureDocument {
  std::string Filename, URL;
  std::optional<SignaturePosition> Position;  // null when none
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = SignatureDocument;
    return std::tuple{field("filename", &T::Filename), field("url", &T::URL), field("position", &T::Position)};
  }
};

struct CreateProcessRequest {
  std::string Reference, IDProvider;
  bool RequireAMLCompliance = false;
  std::string RedirectSuccessURL, RedirectFailureURL, WebhookURL, Citizenship, DateOfBirth, FirstName, LastName,
      PhoneNumber;
  std::vector<SignatureDocument> Documents;
  std::string Jurisdiction, LegalWeight, AcceptLanguage, Gender, Email;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = CreateProcessRequest;
    return std::tuple{field("reference", &T::Reference),
                      field("id_provider", &T::IDProvider),
                      field("require_aml_compliance", &T::RequireAMLCompliance),
                      field("redirect_success_url", &T::RedirectSuccessURL),
                      field("redirect_failure_url", &T::RedirectFailureURL),
                      field("webhook_url", &T::WebhookURL),
                      field("citizenship", &T::Citizenship),
                      field("date_of_birth", &T::DateOfBirth),
                      field("first_name", &T::FirstName),
                      field("last_name", &T::LastName),
                      field("phone_number", &T::PhoneNumber),
                      field("documents", &T::Documents),
                      field("jurisdiction", &T::Jurisdiction),
                      field("legal_weight", &T::LegalWeight),
                      field("accept_language", &T::AcceptLanguage),
                      field("gender", &T::Gender),
                      field("email", &T::Email)};
  }
};

struct CreateProcessResponse {
  std::string ProcessID, ProcessURL, NewSessionURL, StartURL;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = CreateProcessResponse;
    return std::tuple{field("processID", &T::ProcessID), field("process_url", &T::ProcessURL),
                      field("new_session_url", &T::NewSessionURL), field("start_url", &T::StartURL)};
  }
};

struct SignedDocument {
  std::string Filename, URL;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("filename", &SignedDocument::Filename), field("url", &SignedDocument::URL)};
  }
};

struct ProcessOutput {
  std::vector<SignedDocument> Documents;
  std::string EvidencesURL;  // a path below the service's base URL
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("documents", &ProcessOutput::Documents), field("evidences_url", &ProcessOutput::EvidencesURL)};
  }
};

struct Process {
  ProcessOutput Output;
  static constexpr auto jsonFields() { return std::tuple{json::field("output", &Process::Output)}; }
};

struct OneShotProcess {
  oneshot::Process Process;
  static constexpr auto jsonFields() { return std::tuple{json::field("process", &OneShotProcess::Process)}; }
};

struct ValidationError {
  std::string Field;
  Json Value;
  std::string Reason;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("field", &ValidationError::Field), field("value", &ValidationError::Value),
                      field("reason", &ValidationError::Reason)};
  }
};

// The service's problem reply.
struct ErrorResponse {
  std::string Type, Title, Detail;
  std::vector<ValidationError> ValidationErrors;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = ErrorResponse;
    return std::tuple{field("type", &T::Type), field("title", &T::Title), field("detail", &T::Detail),
                      field("validation_errors", &T::ValidationErrors, OmitEmpty)};
  }
};

// "evidence not found": the evidence download answered 404.
extern const Err ErrEvidenceNotFound;

class Client {
 public:
  virtual ~Client() = default;
  virtual Result<CreateProcessResponse> CreateProcess(const Context& ctx, const CreateProcessRequest& req) const = 0;
  // The evidence archive below the base URL at `evidencePath` (the process output's
  // "evidences_url"), as an open stream that the caller reads and closes. The path must begin
  // with a single "/": anything else could lead the request to another host and is refused.
  virtual Result<ByteStreamPtr> DownloadEvidences(const Context& ctx, const std::string& evidencePath) const = 0;
  virtual Result<OneShotProcess> GetProcess(const Context& ctx, const std::string& processID) const = 0;
};

// baseURL: the one-shot API base URL (OneshotApiURL of the configuration).
std::shared_ptr<const Client> NewClient(std::string baseURL, net::Client httpClient,
                                        std::shared_ptr<const pdf::authentication::Client> identityProvider);

}  // namespace tess::cli::api::oneshot

#pragma once
// The inputs of the signature-request operations. Included by service.hpp after the records they
// build on (FileReference, SignaturePosition, PrepareParams); not for direct inclusion.

#include <optional>
#include <string>
#include <vector>

#include "cli/api/oneshot/client.hpp"
#include "cli/api/signature_request_records.hpp"
#include "cli/service/requests.hpp"

namespace tess::cli::service {

// One document of a request.
struct RequestDocument {
  std::optional<std::int64_t> CollectionId{};
  FileReference File{};
  std::string DocumentID{};
  std::string Filename{};
  std::string Jurisdiction{};
  std::string LegalWeight{};
  std::string SignaturePosition{};  // the JSON text of one position, "" for none
  std::vector<service::SignaturePosition> SignaturePositions{};
};

struct RequestParams {
  cli::pdf::PrepareParams PrepareParams{};
  std::string ForceIdentification{};
  bool SendEmail = false;
  bool AutoPassword = false;
  std::string CustomPassword{};
  api::SignatureRequest SignatureRequest{};
  std::vector<Attachment> Attachments{};
  std::string SigningProcessID{};
};

struct OneShotRequestParams {
  cli::pdf::PrepareParams PrepareParams{};
  api::IdentityData IdentityData{};
  std::string WebhookURL{};
  std::string RedirectSuccessURL{};
  std::string RedirectFailureURL{};
  std::string AcceptLanguage{};
  std::string TransactionID{};
  std::string Jurisdiction{};
  std::string LegalWeight{};
  bool RequireAMLCompliance = false;
};

// One file to add to a request.
struct AddFileParams : FileReference, service::SignaturePosition {
  std::string Filename{};
  std::string Password{};
};

}  // namespace tess::cli::service

// Identity verification, revocation and removal of the caller's access.
#include "cli/service/internal.hpp"
#include "platform/errors/errors.hpp"
#include "servicekit/log.hpp"

namespace tess::cli::service {

namespace log = tess::servicekit::log;
namespace errors = tess::platform::errors;
namespace model = tess::pdf::model;

// Starts a verification and returns without waiting for its outcome; GetIdentityStatus is the way
// to ask for that later, with the ID returned here.
Result<CreatedIdentity> Service::CreateIdentity(const Context& ctx, const std::string& email,
                                                const std::string& firstName, const std::string& lastName,
                                                const std::string& phoneNumber, const std::string& documentType,
                                                const std::string& jurisdiction) const {
  api::Identity req;
  req.Email = email;
  req.GivenName = firstName;
  req.FamilyName = lastName;
  // The parts are joined by one space, so "Erika" and "Example" give "Erika Example". The parts
  // are also sent separately.
  req.Name = firstName + " " + lastName;
  req.PhoneNumber = phoneNumber;
  // The level is fixed; callers choose only the jurisdiction and the document type.
  req.SignatureLevel = "QES";
  req.SignatureJurisdiction = jurisdiction;
  req.DocumentType = documentType;
  auto answer = apiClient->VerifyIdentity(ctx, req);
  if (!answer) {
    log::Error(ctx, "Failed to start identification process", log::ErrorAttr(answer.error()));
    return fail(answer.error());
  }
  return CreatedIdentity{.ID = answer->UID, .VerificationURL = answer->VerificationUrl};
}

Result<IdentityStatus> Service::GetIdentityStatus(const Context& ctx, const std::string& identityID) const {
  auto identity = apiClient->GetIdentity(ctx, identityID);
  if (!identity) return fail(identity.error());
  return IdentityStatus{.ID = identity->UID,
                        .Status = identity->Status,
                        .IdentificationMethod = identity->IdentificationMethod,
                        .Reason = identity->Reason};
}

// A given hash is used as it is and the file is not touched, so no document is needed then.
// Without one, the document is hashed here.
Result<void> Service::Revoke(const Context& ctx, const FileReference& file, const std::string& hash) const {
  std::string value = hash;
  if (value.empty()) {
    if (!file.HaveDocument()) return fail(missingFileContent(ctx));
    // Clears flags left by an earlier read, since seekg fails on a stream whose fail bit is set.
    // The hash must cover the document from its first byte.
    file.Document->clear();
    file.Document->seekg(0, std::ios::beg);
    auto hashes = pdfProcessor->Hash(*file.Document);
    if (!hashes) return fail(hashes.error());
    // Of the computed hashes, the Keccak-256 over the whole document identifies the record to
    // revoke.
    value = hashes->GetHash(model::HashAlgorithmKeccak256, model::HashSourceWholeDocument);
  }
  model::File record;
  record.Hash = value;
  return apiClient->Revoke(ctx, record);
}

// Removes access by the file id found in the document's metadata; the given document itself is
// only read.
Result<void> Service::Delete(const Context& ctx, const FileReference& file) const {
  if (!file.HaveDocument()) return fail(missingFileContent(ctx));
  file.Document->clear();
  file.Document->seekg(0, std::ios::beg);
  auto md = pdfProcessor->GetMetadata(*file.Document);
  if (!md) return fail(errors::NewError(ctx, "unable_to_process_input_file", "Unable to read metadata", md.error()));
  // A document without a file id names no file: nothing is asked of the platform.
  if (md->FileUID.empty())
    return fail(errors::NewError(ctx, "unable_to_process_input_file", "The document carries no file id"));
  if (auto r = apiClient->DeleteFileAccess(ctx, md->FileUID); !r) return fail(errors::HandleAPIError(ctx, r.error()));
  return {};
}

}  // namespace tess::cli::service

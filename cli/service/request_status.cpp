// The status of one signature request, read from its link: the platform's record, the comments
// per document and each document's link with its key unlocked by the password.
#include <map>

#include "cli/service/internal.hpp"
#include "cli/service/requests.hpp"
#include "platform/errors/errors.hpp"

namespace tess::cli::service {

namespace errors = tess::platform::errors;

namespace {

// Builds a report on one signature request from its link. The link is resolved to a request and
// its files, the platform's record and comments are fetched, and each file's key is unlocked with
// the password. Comments and unlocked links are collected in maps by file id, and the last loop
// joins them to the record's envelope items. The steps depend on one another in that order, and a
// failure in any of them ends the call without a partial report. Times that were never set are
// reported as absent.
std::optional<Time> presentTime(const Time& t) {
  if (t == Time{}) return std::nullopt;
  return t;
}

}  // namespace

// Copies only what the item itself settles. The file id, link, comments and positions are left for
// GetSignatureRequest to add.
EnvelopeItemRepresentation envelopeItemOf(const api::EnvelopeItem& item) {
  EnvelopeItemRepresentation e;
  e.LegalWeight = item.LegalWeight;
  e.Jurisdiction = item.Jurisdiction;
  e.Status = item.Status;
  e.SignedAt = presentTime(item.SignedAt);
  e.DeclinedAt = presentTime(item.DeclinedAt);
  e.ApprovedAt = presentTime(item.ApprovedAt);
  return e;
}

Result<SignatureRequestRepresentation> Service::GetSignatureRequest(const Context& ctx, std::string_view link,
                                                                    std::string_view password) const {
  // 1. The link's request and files.
  auto resolved = tslmV2Client->ResolveSignatureRequestURL(ctx, link, password);
  if (!resolved) {
    // The resolution unlocks the documents' keys with the password: a key it cannot unlock is a
    // decryption failure, not a bad link.
    if (auto e = errors::GetError(resolved.error()); e && e->Message == "Unable decrypt encrypted file key")
      return fail(errors::NewError(ctx, "decryption_failed", "Unable to decrypt file_urls", resolved.error()));
    return fail(errors::NewError(ctx, "invalid_request_url", "Unable to parse file_url", resolved.error()));
  }
  if (resolved->Files.empty()) return fail(errors::NewError(ctx, "invalid_request_url", "Unable to parse file_url"));

  // 2. The platform's record.
  auto notFound = [&ctx](const Err& e) -> std::optional<Err> {
    // Other statuses return nullopt and are left to HandleAPIError.
    if (errors::GetStatusCodeFromError(e) == 404)
      return errors::NewError(ctx, "file_not_found", "Given file doesn't exists", e);
    return std::nullopt;
  };
  api::SignatureRequestResponse request;
  if (!resolved->SignatureRequestID.empty()) {
    auto r = apiClient->GetSignatureRequest(ctx, resolved->SignatureRequestID);
    if (!r) return fail(errors::HandleAPIError(ctx, r.error(), notFound));
    request = std::move(*r);
  } else {
    auto list = apiClient->ListSignatureRequests(ctx, resolved->Files.front().ID);
    if (!list) return fail(errors::HandleAPIError(ctx, list.error(), notFound));
    bool found = false;
    for (auto& r : *list) {
      if (r.ID == resolved->SignatureRequestID) {
        request = std::move(r);
        found = true;
        break;
      }
    }
    if (!found) return fail(errors::NewError(ctx, "signature_request_not_found", "Signature request not found"));
  }

  // 3. Comments by file.
  auto comments = apiClient->GetSRComments(ctx, request.ID);
  if (!comments) return fail(errors::HandleAPIError(ctx, comments.error()));
  std::map<std::string, std::vector<CommentRepresentation>> byFile;
  for (const auto& c : *comments) {
    // The index creates a file's list on its first comment; within a file the comments keep the
    // platform's order.
    byFile[c.FileID].push_back(CommentRepresentation{.ID = c.ID, .AuthorUID = c.AuthorUID, .AuthorEmail = c.AuthorEmail,
                                                     .AuthorName = c.AuthorName, .Content = c.Content,
                                                     .CreatedAt = c.CreatedAt});
  }

  // 4. Files with their keys unlocked.
  std::map<std::string, std::string> fileURLs;
  for (const auto& f : resolved->Files) {
    // One key that cannot be unlocked fails the whole report, with the same code as a failed
    // unlock in step 1.
    auto unlocked = tslmV2Client->DecryptPasswordProtectedEncryptionKey(ctx, f, password);
    if (!unlocked)
      return fail(errors::NewError(ctx, "decryption_failed", "Unable to decrypt file_urls", unlocked.error()));
    // emplace keeps the first link if a file id occurs twice.
    fileURLs.emplace(f.ID, unlocked->URL.String());
  }

  // 5.-6. The report.
  SignatureRequestRepresentation out;
  // The link is returned as it was given, fragment included.
  out.URL = std::string(link);
  out.ID = request.ID;
  out.CreatedAt = request.CreatedAt;
  out.Cancelled = request.Cancelled;
  out.Signer.Email = request.Signer.Email;
  out.UsedIdentificationAt = request.UsedIdentificationAt;
  out.IdentificationMethod = request.IdentificationMethod;
  for (const auto& item : request.EnvelopeItems) {
    EnvelopeItemRepresentation e = envelopeItemOf(item);
    // An item whose file is not among the link's files keeps its default FileURL. Using find
    // avoids adding an empty entry to the map.
    if (auto it = fileURLs.find(item.FileID); it != fileURLs.end()) e.FileURL = it->second;
    e.FileID = item.FileID;
    // Copied, not moved, so that two items of the same file both get its comments.
    if (auto it = byFile.find(item.FileID); it != byFile.end()) e.Comments = it->second;
    for (const auto& p : item.SignaturePositions) {
      e.SignaturePositions.push_back(SignaturePositionRepresentation{.Position = p.Position, .LegalWeight = p.LegalWeight,
                                                                     .Jurisdiction = p.Jurisdiction, .Status = p.Status,
                                                                     .SignOrder = p.SignOrder});
    }
    out.EnvelopeItems.push_back(std::move(e));
  }
  return out;
}

}  // namespace tess::cli::service

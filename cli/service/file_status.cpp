// The file status: every signature request the platform holds for one prepared document, with
// this document's state in each and the comments its signer left on it.
#include <set>

#include "cli/service/internal.hpp"
#include "cli/service/requests.hpp"
#include "platform/errors/errors.hpp"
#include "servicekit/log.hpp"

namespace tess::cli::service {

namespace log = tess::servicekit::log;
namespace errors = tess::platform::errors;

// Gives one entry per request, in the order received. Comments are matched by author: each request
// gets those whose AuthorUID equals its signer's UUID, so comments by anyone else do not appear.
std::vector<SignatureRequestRepresentation> mapForFileStatus(
    const std::vector<api::SignatureRequestResponse>& requests,
    const std::vector<std::pair<std::string, CommentRepresentation>>& comments, const std::string& fileID) {
  std::vector<SignatureRequestRepresentation> out;
  for (const auto& r : requests) {
    // Stays default-constructed when no envelope item has this file id; the request is still
    // listed, with an item built from empty values.
    api::EnvelopeItem item;
    for (const auto& i : r.EnvelopeItems) {
      if (i.FileID == fileID) {
        item = i;
        break;
      }
    }
    EnvelopeItemRepresentation e = envelopeItemOf(item);
    for (const auto& [author, c] : comments)
      if (author == r.Signer.UUID) e.Comments.push_back(c);
    SignatureRequestRepresentation s;
    s.ID = r.ID;
    s.CreatedAt = r.CreatedAt;
    s.Cancelled = r.Cancelled;
    s.EnvelopeItems.push_back(std::move(e));
    s.Signer.Email = r.Signer.Email;
    s.UsedIdentificationAt = r.UsedIdentificationAt;
    s.IdentificationMethod = r.IdentificationMethod;
    out.push_back(std::move(s));
  }
  return out;
}

// Reads the file id embedded in the PDF, lists the requests for it, then collects the comments of
// their signing processes before mapForFileStatus joins the two.
Result<FileStatusResponse> Service::FileStatus(const Context& ctx, const FileReference& file) const {
  if (!file.HaveDocument()) return fail(missingFileContent(ctx));
  // A stream read to its end earlier may still have its fail bit set, and seekg does nothing while
  // it is. The flags must be cleared first.
  file.Document->clear();
  file.Document->seekg(0, std::ios::beg);
  auto md = pdfProcessor->GetMetadata(*file.Document);
  if (!md) return fail(errors::NewError(ctx, "unable_to_process_input_file", "Unable to read input file", md.error()));
  const std::string fileID = md->FileUID;
  auto requests = apiClient->ListSignatureRequests(ctx, fileID);
  if (!requests) {
    // Only a 404 gets its own message here; for other failures the callback returns no replacement
    // error.
    return fail(errors::HandleAPIError(ctx, requests.error(), [&ctx](const Err& e) -> std::optional<Err> {
      if (errors::GetStatusCodeFromError(e) == 404)
        return errors::NewError(ctx, "file_not_found", "Given file doesn't exists", e);
      return std::nullopt;
    }));
  }
  // The vector keeps the order of first appearance and the set filters repeats. Requests in
  // processes A, B, A lead to two comment lookups, not three.
  std::vector<std::string> processes;
  std::set<std::string> seen;
  for (const auto& r : *requests)
    if (seen.insert(r.SigningProcessID).second) processes.push_back(r.SigningProcessID);

  std::vector<std::pair<std::string, CommentRepresentation>> kept;
  for (const auto& id : processes) {
    // A request outside any signing process has no process comments to ask for.
    if (id.empty()) continue;
    auto comments = apiClient->GetComments(ctx, id);
    if (!comments) {
      // A 404 costs only this process's comments and the status is still returned. Any other
      // failure ends the whole call.
      if (errors::GetStatusCodeFromError(comments.error()) == 404) {
        log::Warn(ctx, "no access to comments for signing process, skipping", log::String("signing_process_id", id));
        continue;
      }
      return fail(errors::HandleAPIError(ctx, comments.error()));
    }
    for (const auto& c : *comments) {
      // Comments are fetched per signing process, which can cover several files, so those on other
      // files are dropped.
      if (c.FileID != fileID) continue;
      kept.emplace_back(c.AuthorUID, CommentRepresentation{.ID = c.ID, .AuthorUID = c.AuthorUID,
                                                           .AuthorEmail = c.AuthorEmail, .AuthorName = c.AuthorName,
                                                           .Content = c.Content, .CreatedAt = c.CreatedAt});
    }
  }
  return FileStatusResponse{.FileID = fileID,
                            .FileURL = md->DocumentOptions.DigitalArchiveOptions.Uri,
                            .SignatureRequests = mapForFileStatus(*requests, kept, fileID)};
}

}  // namespace tess::cli::service

// The signature requests of one prepared document: listing (with the hash id after a 404),
// finding a signer's request by e-mail (Unicode case folding), cancelling one or all, and
// reminding the signer of a request named by its link.
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include "base/redact.hpp"
#include "cli/service/internal.hpp"
#include "net/url.hpp"
#include "platform/errors/errors.hpp"
#include "servicekit/log.hpp"

namespace tess::cli::service {

namespace log = tess::servicekit::log;
namespace errors = tess::platform::errors;
namespace model = tess::pdf::model;

namespace {

// Finds and manages the signature requests of a document by the file id in its metadata.
// Cancelling one request goes through findSignatureRequest, which lists the requests and picks the
// first whose signer matches the e-mail. That match uses full case folding, so "STRASSE" equals
// "straße", but spaces are not trimmed. A reminder needs no document: its request id comes from
// the link's query. API failures pass through HandleAPIError, with a 404 given its own message
// where a file is looked up.
bool sameEmail(std::string_view a, std::string_view b) {
  auto ua = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())));
  auto ub = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<int32_t>(b.size())));
  return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT) == 0;
}

Result<model::PdfMetadata> readDocument(const Context& ctx, const cli::pdf::Processor& processor,
                                        const FileReference& file, std::string_view message) {
  if (!file.HaveDocument()) return fail(missingFileContent(ctx));
  // The stream may have been read before. Flags left by a failed read would make seekg fail, so
  // they are cleared before the rewind.
  file.Document->clear();
  file.Document->seekg(0, std::ios::beg);
  auto md = processor.GetMetadata(*file.Document);
  if (!md) return fail(errors::NewError(ctx, "unable_to_process_input_file", message, md.error()));
  return md;
}

// A document that was never prepared carries no file id: the platform cannot know it by one.
Err noFileID(const Context& ctx) {
  return errors::NewError(ctx, "unprocessed_file", "The document carries no file id: it was not prepared");
}

// Maps a 404 to file_not_found and returns nullopt for everything else, which leaves those errors
// to HandleAPIError. The lambda refers to ctx and to the message's characters without owning them,
// so it must be used while both are alive, as in the calls below.
errors::ErrorMapping notFound(const Context& ctx, std::string_view message) {
  return [&ctx, message](const Err& e) -> std::optional<Err> {
    if (errors::GetStatusCodeFromError(e) == 404) return errors::NewError(ctx, "file_not_found", message, e);
    return std::nullopt;
  };
}

}  // namespace

Result<Service::ListedRequests> Service::ListRequests(const Context& ctx, const FileReference& file) const {
  auto md = readDocument(ctx, *pdfProcessor, file, "Unable to read input file");
  if (!md) return fail(md.error());
  // Either one is enough to go on: a salt without a file id marks a prepared document that is
  // looked up by its hash.
  if (md->FileUID.empty() && md->Salt.empty()) return fail(noFileID(ctx));
  // Documents registered under their hash are known by it: after a 404 of the file id, or
  // straight away for a prepared document without one.
  const std::string hash = md->Hashes.GetHash(model::HashAlgorithmKeccak256, model::HashSourceWholeDocument);
  std::string fileID = md->FileUID.empty() ? hash : md->FileUID;
  auto list = apiClient->ListSignatureRequests(ctx, fileID);
  // Only a 404 leads to a second try, and only if the hash was not the id already used. A network
  // or permission error is reported as it is.
  if (!list && fileID != hash && errors::GetStatusCodeFromError(list.error()) == 404) {
    fileID = hash;
    list = apiClient->ListSignatureRequests(ctx, fileID);
  }
  if (!list) return fail(errors::HandleAPIError(ctx, list.error(), notFound(ctx, "Given file doesn't exists")));
  // Returns the id that the platform answered to, which may be the hash. CancelRequest needs this
  // one, not the id in the metadata.
  return ListedRequests{.Requests = std::move(*list), .FileID = std::move(fileID)};
}

// Checks the e-mail before reading the document or calling the platform. If a signer has several
// requests, the first in the platform's order is taken.
Result<Service::FoundRequest> Service::findSignatureRequest(const Context& ctx, const FileReference& file,
                                                            const std::string& email) const {
  if (email.empty()) return fail(errors::NewError(ctx, "missing_parameter", "Email field is required"));
  auto listed = ListRequests(ctx, file);
  if (!listed) return fail(listed.error());
  for (auto& r : listed->Requests) {
    // Moving the request out of the list is fine because the loop ends here; the file id is
    // copied.
    if (sameEmail(r.Signer.Email, email)) return FoundRequest{.FileID = listed->FileID, .Request = std::move(r)};
  }
  return fail(errors::NewError(ctx, "signer_not_found", fmt::format("There is no signer with email {}", email)));
}

Result<void> Service::CancelRequest(const Context& ctx, const FileReference& file, const std::string& email,
                                    const std::string& note) const {
  auto found = findSignatureRequest(ctx, file, email);
  if (!found) return fail(found.error());
  // The request is addressed by the file id and the signer's UUID, not by its own ID, which is why
  // it has to be looked up first.
  if (auto r = apiClient->DeleteSignatureRequests(ctx, found->FileID, found->Request.Signer.UUID, note); !r)
    return fail(errors::HandleAPIError(ctx, r.error()));
  return {};
}

Result<void> Service::CancelAllRequests(const Context& ctx, const FileReference& file, const std::string& note) const {
  auto md = readDocument(ctx, *pdfProcessor, file, "Unable to read input file");
  if (!md) return fail(md.error());
  if (md->FileUID.empty() && md->Salt.empty()) return fail(noFileID(ctx));
  if (auto r = apiClient->DeleteAllSignatureRequests(ctx, md->FileUID, note); !r)
    return fail(errors::HandleAPIError(ctx, r.error(), notFound(ctx, "Unable to find given file")));
  return {};
}

Result<void> Service::SendReminder(const Context& ctx, std::string_view link, const std::string& message) const {
  if (link.empty()) return fail(errors::NewError(ctx, "missing_parameter", "Signature request URL is required"));
  // Made before parsing, because a link that does not parse is logged and quoted in the error too.
  const std::string safe = RedactURL(link);
  auto u = net::URL::Parse(link);
  if (!u) {
    log::Error(ctx, "Failed to parse signature request URL", log::ErrorAttr(u.error()), log::String("url", safe));
    return fail(errors::NewError(ctx, "unable_to_process_input_file",
                                 fmt::format("Invalid signature request URL: {}", safe), u.error()));
  }
  // A multi-document signing link names its request with the same parameter.
  auto query = net::ParseQuery(u->RawQuery).values;
  // A missing parameter and an empty one both give "", so the fallback below covers both:
  // "signatureRequestID=&srID=7" yields "7". Of repeated values the first counts.
  auto first = [&](const char* key) -> std::string {
    auto it = query.find(key);
    return it == query.end() || it->second.empty() ? std::string() : it->second.front();
  };
  std::string id = first("signatureRequestID");
  if (id.empty()) id = first("srID");
  if (id.empty()) {
    log::Error(ctx, "Could not extract signature request ID from URL", log::String("url", safe));
    return fail(errors::NewError(ctx, "unable_to_process_input_file",
                                 "Could not extract signature request ID from URL. Make sure the URL contains "
                                 "signatureRequestID or srID parameter."));
  }
  // The id is sent as found in the link; whether such a request exists is left to the platform.
  if (auto r = apiClient->SendReminder(ctx, id, message); !r) {
    log::Error(ctx, "Failed to send reminder", log::ErrorAttr(r.error()), log::String("signature_request_id", id));
    return fail(errors::HandleAPIError(ctx, r.error()));
  }
  log::Info(ctx, "Reminder sent successfully", log::String("signature_request_id", id));
  return {};
}

}  // namespace tess::cli::service

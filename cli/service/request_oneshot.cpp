// The one-shot signing request: every document readied and archived as for a signature request,
// then one identification process for the first document; the result is the process's start
// address with the document key in its fragment.
#include "cli/service/internal.hpp"
#include "cli/service/requests.hpp"
#include "platform/errors/errors.hpp"
#include "servicekit/log.hpp"

namespace tess::cli::service {

namespace log = tess::servicekit::log;
namespace errors = tess::platform::errors;
namespace oneshot = tess::cli::api::oneshot;

// Prepares all the documents, then opens one identification process for the first and returns its
// start address. The user's document store is fetched first, since processForRequest needs it for
// each document. The metadata that comes back supplies both the archive link sent to the process
// and the key placed in the returned address. Any failure along the way returns before
// CreateProcess is called.
Result<OneShotRequestResponse> Service::OneShotRequest(const Context& ctx, const std::vector<RequestDocument>& documents,
                                                       const OneShotRequestParams& params) const {
  auto user = apiClient->User(ctx);
  if (!user) return fail(user.error());
  const auto store = user->Features_.GetDocumentStore();
  // The process names the first document: a request without one, or a first document without
  // content, has nothing to sign.
  if (documents.empty())
    return fail(errors::NewError(ctx, "missing_parameter", "At least one document is required"));

  std::vector<tess::pdf::model::PdfMetadata> metadata;
  for (const auto& d : documents) {
    // Only the content stream is handed on; the reference's ID and URL stay empty.
    FileReference ref{.ID = "", .URL = "", .Document = d.File.Document};
    auto md = processForRequest(ctx, store, false, params.PrepareParams, ref);
    if (!md) return fail(md.error());
    metadata.push_back(std::move(*md));
  }
  // A reference into the vector, used until the return below, so nothing may be added to
  // `metadata` after this line.
  const auto& first = metadata.front().DocumentOptions.DigitalArchiveOptions;
  // The archive link can carry the key in its fragment. It is removed here, so the process request
  // names the document without its key.
  auto link = urlRemoveFragment(first.Uri);
  if (!link) return fail(link.error());

  // Without position text the defaults of this type are sent. Text that is not valid JSON for a
  // position ends the request.
  service::SignaturePosition position;
  if (!documents.front().SignaturePosition.empty()) {
    auto decoded = json::Unmarshal<service::SignaturePosition>(documents.front().SignaturePosition);
    if (!decoded) return fail(decoded.error());
    position = std::move(*decoded);
  }
  log::Debug(ctx, "OneShotRequest Attempt to call new ident API to create a new process");

  oneshot::CreateProcessRequest req;
  req.Reference = params.TransactionID;
  req.IDProvider = "Zozoze";
  req.RequireAMLCompliance = params.RequireAMLCompliance;
  req.RedirectSuccessURL = params.RedirectSuccessURL;
  req.RedirectFailureURL = params.RedirectFailureURL;
  req.WebhookURL = params.WebhookURL;
  req.Citizenship = params.IdentityData.Citizenship;
  req.DateOfBirth = params.IdentityData.Birthday;
  req.FirstName = params.IdentityData.FirstName;
  req.LastName = params.IdentityData.LastName;
  req.PhoneNumber = params.IdentityData.MobilePhone;
  // Jurisdiction and legal weight come from the parameters of the whole request; the fields of the
  // same name on a RequestDocument are not read here.
  req.Jurisdiction = params.Jurisdiction;
  req.LegalWeight = params.LegalWeight;
  req.AcceptLanguage = params.AcceptLanguage;
  req.Gender = params.IdentityData.Gender;
  req.Email = params.IdentityData.Email;
  req.Documents.push_back(oneshot::SignatureDocument{
      .Filename = "document",
      .URL = *link,
      .Position = oneshot::SignaturePosition{.PageNo = static_cast<unsigned>(position.PageNo),
                                             .LLx = position.Llx,
                                             .LLy = position.Lly,
                                             .Height = position.Height,
                                             .Rotate = static_cast<int>(position.Rotate),
                                             .Positioning = position.Positioning}});
  auto created = oneshotClient->CreateProcess(ctx, req);
  if (!created) return fail(created.error());
  // The key is appended just as the metadata holds it, with no base64 step and no algorithm.
  // Browsers do not send a fragment to the server.
  return OneShotRequestResponse{.RequestURL = created->StartURL + "#" + first.EncryptionKey};
}

}  // namespace tess::cli::service

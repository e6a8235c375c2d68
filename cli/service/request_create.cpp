// Signature request creation: the request keys, readying every local document (prepared when
// needed, checked against its archived copy, stored when the archive lacks it), the item links
// with each document key wrapped under the request key, the attachments, the platform's request
// and the signer link. Nothing stored before a failure is undone.
#include <array>

#include "base/redact.hpp"
#include "cli/service/internal.hpp"
#include "cli/service/requests.hpp"
#include "pdf/crypt/crypt.hpp"
#include "pdf/crypt/encoding.hpp"
#include "platform/errors/errors.hpp"
#include "servicekit/log.hpp"

namespace tess::cli::service {

namespace log = tess::servicekit::log;
namespace errors = tess::platform::errors;
namespace model = tess::pdf::model;
namespace crypt = tess::pdf::crypt;

namespace {

// Clears the state flags before seeking, because a stream read to its end may have failbit set,
// and seekg doesn't move a failed stream.
void rewind(std::istream& in) {
  in.clear();
  in.seekg(0, std::ios::beg);
}

// The key under which a readied document is (or is to be) archived: its own key when its metadata
// names one, else the preparation key.
std::string archiveKeyOf(const model::PdfMetadata& md, const PrepareParams& params) {
  const auto& da = md.DocumentOptions.DigitalArchiveOptions;
  // A key that comes with a password algorithm is in wrapped form and can't encrypt anything
  // directly, so it is passed over just like a missing key.
  if (!da.EncryptionKey.empty() && da.PasswordEncryptionAlgorithm.empty()) return da.EncryptionKey;
  return params.EncryptionHexKey;
}

}  // namespace

// Fetches the archived copy, reads its metadata and compares its Keccak-256 whole-document hash
// with that of the given metadata. The local bytes are not looked at here, so the caller must pass
// metadata read from the document it is about to use.
Result<void> Service::verifyMatchesDADocument(const Context& ctx, const model::PdfMetadata& md) const {
  const auto& da = md.DocumentOptions.DigitalArchiveOptions;
  // Only a plain key is handed on to the link; for a missing or password-wrapped key an empty view
  // is passed instead.
  auto link = linkWithKey(da.Uri, da.EncryptionKey.empty() || !da.PasswordEncryptionAlgorithm.empty()
                                       ? std::string_view()
                                       : std::string_view(da.EncryptionKey));
  if (!link) return fail(link.error());
  auto archived = archiveService->FetchDocument(ctx, *link, "");
  if (!archived) {
    // A document absent from the archive counts as a match, since there is nothing to contradict
    // it; processForRequest then goes on to its store step. Any other fetch error stops the
    // request.
    if (errors::GetErrorCode(archived.error()) == "document_not_found") return {};
    return fail(archived.error());
  }
  // Takes over the fetched bytes, so archived->content must not be read after this line.
  cli::pdf::MemoryDocument copy(std::move(archived->content));
  auto archivedMD = pdfProcessor->GetMetadata(copy);
  if (!archivedMD) return fail(archivedMD.error());
  const std::string a = archivedMD->Hashes.GetHash(model::HashAlgorithmKeccak256, model::HashSourceWholeDocument);
  const std::string b = md.Hashes.GetHash(model::HashAlgorithmKeccak256, model::HashSourceWholeDocument);
  if (a != b) {
    return fail(errors::NewError(ctx, "digital_archive_document_mismatch",
                                 "This document doesn't match with stored one. Have you edited the file?"));
  }
  return {};
}

// Turns one local document into an archived one and returns the metadata of its final form. The
// file argument is both input and output: when preparation runs, it is replaced by the prepared
// document, and callers must go on with that one. Both request creation and adding files to an
// open request depend on this.
Result<model::PdfMetadata> Service::processForRequest(const Context& ctx, const model::DocumentStore& store,
                                                      bool noPrepare, const PrepareParams& params,
                                                      FileReference& file) const {
  if (!file.HaveDocument()) return fail(missingFileContent(ctx));
  rewind(*file.Document);
  auto md = pdfProcessor->GetMetadata(*file.Document);
  if (!md) return fail(md.error());
  // An empty salt is the mark of a document that hasn't been prepared. With a salt present,
  // Prepare is skipped and the document is used as it came.
  if (md->Salt.empty()) {
    if (noPrepare) return fail(errors::NewError(ctx, "unprocessed_file", "Please provide processed file"));
    auto prepared = Prepare(ctx, file, params);
    if (!prepared) return fail(prepared.error());
    // The whole reference is replaced, so its ID and URL are now those of the prepared document.
    // The metadata must be read again below, because the earlier result describes the unprepared
    // bytes and has no salt.
    file = FileReference{.ID = prepared->ID, .URL = prepared->Link, .Document = prepared->Document};
    rewind(*file.Document);
    md = pdfProcessor->GetMetadata(*file.Document);
    if (!md) return fail(md.error());
  }
  // This reference points into md, so it has to be taken after the possible second read and used
  // before md is moved out at the end.
  const std::string& uri = md->DocumentOptions.DigitalArchiveOptions.Uri;
  // Applies to freshly prepared documents too: without an archive link there is no address to
  // compare with, store at or put in the envelope.
  if (uri.empty())
    return fail(errors::NewError(ctx, "digital_archive_url_missing", "Digital archive URL is required"));
  // Must come before the store step, so that an edited document is refused rather than offered to
  // the archive.
  if (auto r = verifyMatchesDADocument(ctx, *md); !r) return fail(r.error());
  // The store encrypts under the key in the link's fragment.
  auto storeLink = linkWithKey(uri, archiveKeyOf(*md, params));
  if (!storeLink) return fail(storeLink.error());
  auto bytes = readAll(*file.Document);
  if (!bytes) return fail(bytes.error());
  auto stored = archiveService->StoreDocumentIfRequired(ctx, store, *storeLink, *bytes, "");
  if (!stored) return fail(stored.error());
  // Reading consumed the stream; callers get the document back positioned at its start.
  rewind(*file.Document);
  return std::move(*md);
}

Result<std::vector<api::Attachment>> Service::uploadAttachments(const Context& ctx,
                                                                const std::vector<Attachment>& attachments,
                                                                const api::User& user) const {
  std::vector<api::Attachment> out;
  for (const auto& a : attachments) {
    // Each attachment gets its own random key: 32 bytes, written as 64 hex digits.
    std::array<std::uint8_t, 32> raw{};
    if (auto r = random->Fill(raw); !r) return fail(r.error());
    const std::string key = crypt::HexEncode(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
    std::string body;
    // An attachment without a body isn't skipped; it is stored with empty content and still yields
    // an entry, so the result keeps the order and number of the input.
    if (a.Body) {
      auto b = readAll(*a.Body);
      if (!b) return fail(b.error());
      body = std::move(*b);
    }
    auto link = tslmV2Client->StoreFile(ctx, user.Features_.GetDocumentStore(), body, key, "attachment");
    if (!link) return fail(link.error());
    // The key follows the '#' as it is, not wrapped under the request key as the document keys
    // are.
    out.push_back(api::Attachment{.Filename = a.FileName, .URL = *link + "#" + key});
  }
  return out;
}

Result<RequestResponse> Service::Request(const Context& ctx, bool noPrepare, std::vector<RequestDocument> documents,
                                         RequestParams params) const {
  // 1. The user: document store and PAdES switch.
  auto user = apiClient->User(ctx);
  if (!user) return fail(user.error());
  // Read once, so that the documents and the choice of file ids below rest on the same user
  // settings.
  const model::DocumentStore store = user->Features_.GetDocumentStore();
  const bool pades = user->Features_.PAdESSignEnabled();

  // 2. The request keys.
  EncryptionKeys keys;
  // A custom password wins over AutoPassword when both are set.
  if (!params.CustomPassword.empty()) {
    log::Info(ctx, "Using custom password for signature request");
    auto k = GenerateEncryptionKeysWithCustomPassword(ctx, params.CustomPassword);
    if (!k) return fail(k.error());
    keys = std::move(*k);
  } else if (params.AutoPassword) {
    log::Info(ctx, "Auto-generating password for signature request");
    auto k = GenerateEncryptionKeys(ctx, crypt::PasswordEncryptionXORBase58);
    if (!k) return fail(k.error());
    keys = std::move(*k);
  } else {
    // The caller's own key is used. Password and the wrapped form stay unset on this path, so a
    // non-empty algorithm here is refused by the wrapped-form check below.
    keys.EncryptionKey = params.PrepareParams.EncryptionHexKey;
    keys.EncryptionAlgorithm = params.PrepareParams.PasswordEncryptionAlgorithm;
  }
  // Documents prepared for this request are archived under the new request key instead of the
  // caller's preparation key. The algorithm is cleared because that key is passed on in plain
  // form.
  if (!params.CustomPassword.empty() || params.AutoPassword) {
    params.PrepareParams.EncryptionHexKey = keys.EncryptionKey;
    params.PrepareParams.PasswordEncryptionAlgorithm = "";
  }
  // Every document of the request is opened with this key: a missing, short or unwrapped-less one
  // is refused before anything is stored.
  if (auto r = requireKey32(ctx, keys.EncryptionKey, "request"); !r) return fail(r.error());
  if (!keys.EncryptionAlgorithm.empty() && keys.EncryptedEncryptionKey.empty())
    return fail(errors::NewError(ctx, CodeInvalidEncryptionKey, "The request encryption key is missing its wrapped form"));

  // 3. Ready the documents, in order.
  std::vector<model::PdfMetadata> metadata;
  metadata.reserve(documents.size());
  for (auto& d : documents) {
    // A document given by URL is not fetched or readied, but it still takes a slot so that
    // metadata[i] belongs to documents[i]. For local, URL, local the list holds real, empty, real;
    // dropping the empty entry would pair the third document with nothing.
    if (d.File.HasURL()) {
      metadata.emplace_back();
      continue;
    }
    auto md = processForRequest(ctx, store, noPrepare, params.PrepareParams, d.File);
    if (!md) return fail(md.error());
    metadata.push_back(std::move(*md));
  }

  // 4. The digital-twin flag.
  bool digitalTwin = false;
  // One flag covers the whole request: AddQrCode values of false, true, false give true.
  for (const auto& md : metadata) digitalTwin = digitalTwin || md.DocumentOptions.DigitalArchiveOptions.AddQrCode;

  // 5. The envelope items.
  std::vector<api::EnvelopeItem> items;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    auto& d = documents[i];
    const auto& md = metadata[i];
    // The id in the metadata comes first; the reference's own id is the fallback, as for the empty
    // metadata of a URL document.
    std::string fileUID = md.FileUID.empty() ? d.File.GetID() : md.FileUID;
    // With PAdES the item is identified by its file id, otherwise by the document's Keccak-256
    // hash.
    std::string fileID =
        pades ? fileUID : md.Hashes.GetHash(model::HashAlgorithmKeccak256, model::HashSourceWholeDocument);
    std::string link = md.DocumentOptions.DigitalArchiveOptions.Uri.empty() ? d.File.GetURL()
                                                                           : md.DocumentOptions.DigitalArchiveOptions.Uri;
    auto itemLink = encryptEncryptionKey(ctx, link, md, d, keys);
    if (!itemLink) return fail(itemLink.error());
    // The link carries key material, so only its redacted form may reach the log.
    log::Info(ctx, "Digital Archive URL after encryption", log::String("digital_archive_url", RedactURL(*itemLink)));
    // Derived from the very link stored in the item, after wrapping, so the two must not be
    // computed from different links.
    auto documentID = archiveService->GetDocumentID(ctx, *itemLink);
    if (!documentID) return fail(documentID.error());
    log::Info(ctx, "Generated DocumentID", log::String("documentID", *documentID),
              log::Int("documentID_length", static_cast<std::int64_t>(documentID->size())));
    api::EnvelopeItem item;
    item.DigitalArchiveLink = *itemLink;
    item.Filename = d.Filename;
    item.LegalWeight = d.LegalWeight;
    item.Jurisdiction = d.Jurisdiction;
    item.DocumentID = *documentID;
    item.SignaturePosition = d.SignaturePosition;
    for (const auto& p : d.SignaturePositions) {
      // Each position starts as pending and without a signing order.
      item.SignaturePositions.push_back(api::SignaturePositionRepresentation{
          .Position = p.String(), .LegalWeight = p.LegalWeight, .Jurisdiction = p.Jurisdiction, .Status = "pending",
          .SignOrder = std::nullopt});
    }
    item.FileID = fileID;
    items.push_back(std::move(item));
  }

  // 6.-7. The request key as the platform keeps it.
  auto keyBytes = getRequestKeyBytesForPasswordAlgorithm(keys.EncryptionKey, keys.Password,
                                                         keys.EncryptedEncryptionKey, keys.EncryptionAlgorithm);
  if (!keyBytes) return fail(keyBytes.error());
  // The algorithm name travels beside the encoded key, and is empty when no password wrapping is
  // used.
  api::EncryptionParams enc{.Key = crypt::Base64URLEncode(*keyBytes), .PasswordAlgorithm = keys.EncryptionAlgorithm};

  // 8.-9. Attachments and items into the caller's request.
  auto attachments = uploadAttachments(ctx, params.Attachments, *user);
  // Attachments are uploaded only after all documents and links succeeded, so a bad document
  // leaves no attachments behind.
  if (!attachments) return fail(attachments.error());
  // Replaces any items and attachments the caller had already put in the request.
  params.SignatureRequest.EnvelopeItems = std::move(items);
  params.SignatureRequest.Attachments = std::move(*attachments);

  // 10. The platform's request.
  const bool individual = params.PrepareParams.Form;
  // Both calls take the same arguments, so a change to one belongs in the other; SendEmail only
  // picks which is made.
  auto created = params.SendEmail
                     ? apiClient->CreateSignatureRequestSendingEmailWithProcess(
                           ctx, params.SignatureRequest, enc, digitalTwin, individual, params.SigningProcessID)
                     : apiClient->CreateSignatureRequestReturningTokenWithProcess(
                           ctx, params.SignatureRequest, enc, digitalTwin, individual, params.SigningProcessID);
  if (!created) return fail(created.error());

  // 11.-12. The signer link (its fragment holds the request key; it is never logged).
  auto signURL = buildAppDomainSignURL(params.ForceIdentification, *created, keys);
  if (!signURL) return fail(signURL.error());
  return RequestResponse{.RequestURL = std::move(*signURL), .Password = keys.Password};
}

}  // namespace tess::cli::service

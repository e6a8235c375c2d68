// Document preparation: archive id and link, the processor's preparation (PAdES, attachment
// metadata or watermark frame), optional storage in the archive and the form announcement.
#include <sstream>

#include "cli/service/internal.hpp"
#include "net/destination.hpp"
#include "net/url.hpp"
#include "pdf/crypt/encoding.hpp"
#include "pdf/reader/document.hpp"
#include "platform/errors/errors.hpp"
#include "servicekit/log.hpp"

namespace tess::cli::service {

namespace log = tess::servicekit::log;
namespace errors = tess::platform::errors;
using json::Json;

// Reads the stream from its start, wherever an earlier reader left it, and rewinds it afterwards
// so that the next reader can begin at once.
Result<std::string> readAll(std::istream& in) {
  // The state must be cleared before the seek: a stream that still carries a failure from an
  // earlier read ignores seekg.
  in.clear();
  in.seekg(0, std::ios::beg);
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return fail("unable to read document");
  in.clear();
  in.seekg(0, std::ios::beg);
  return std::move(out).str();
}

// A null pointer or a document already in memory comes back unchanged, so calling this twice costs
// no second copy. Null counts as success here, so a caller that needs a document has to check for
// one first, as processForRegister does.
Result<DocumentPtr> inMemory(const DocumentPtr& document) {
  if (!document || dynamic_cast<const cli::pdf::MemoryDocument*>(document.get()) != nullptr) return document;
  document->clear();
  document->seekg(0, std::ios::beg);
  // Catches a stream that cannot be rewound; reading on from its current position would give only
  // part of the document.
  if (!*document) return fail("unable to read document");
  auto bytes = tess::pdf::reader::ReadAll(*document);
  if (!bytes) return fail(bytes.error());
  // The copy is the caller's alone: once it is prepared, nothing reads it again.
  return DocumentPtr(std::make_shared<cli::pdf::MemoryDocument>(tess::pdf::reader::HandedOver(std::move(*bytes))));
}

// Gives a share in the bytes of a memory document without copying them, so they stay alive even
// after the document is gone. Another kind of stream gives null, which the caller has to test.
std::shared_ptr<const std::string> sharedBytes(const std::istream& document) {
  if (const auto* mem = dynamic_cast<const cli::pdf::MemoryDocument*>(&document)) return mem->shared();
  return nullptr;
}

Err missingFileContent(const Context& ctx) {
  return errors::NewError(ctx, "unable_to_process_input_file", "Missing file content");
}

// Needs both the exact scope "sign" and the user's feature. Registration and preparation both ask
// this function, so with the same scope and user they agree on whether the document takes the
// PAdES path.
bool isPadesSign(const Context& ctx, std::string_view scope, const api::User& user) {
  bool enabled = user.Features_.PAdESSignEnabled();
  log::Debug(ctx, "Checking if PAdES sign", log::String("scope", scope), log::Bool("user_pades_enabled", enabled));
  return scope == "sign" && enabled;
}

// The keys are the literal placeholders, braces included. Separators are fixed: address "Weg 1",
// postal code "3000" and location "Bern" give "Weg 1, 3000 Bern", and with all three empty the
// comma and the blanks remain.
std::map<std::string, std::string> watermarkReplacements(const api::User& user) {
  std::map<std::string, std::string> r;
  r["{{NAME}}"] = user.Title.empty() ? user.Name : user.Title + " " + user.Name;
  r["{{ORGANISATION}}"] = user.Affiliation;
  r["{{ADDRESS}}"] = fmt::format("{}, {} {}", user.Address, user.PostalCode, user.Location);
  r["{{STREET_NO}}"] = user.Address;
  r["{{ZIP_CITY}}"] = fmt::format("{} {}", user.PostalCode, user.Location);
  r["{{EMAIL}}"] = user.Email;
  // Without an account id the key is absent from the map, whereas an empty e-mail or affiliation
  // is still entered as an empty value.
  if (!user.ExternalAccountId.empty()) r["{{ZUVID}}"] = user.ExternalAccountId;
  r[std::string(kCharsetPlaceholder)] = "";
  return r;
}

// Expects an object that has "templates", which getWatermarkPath checks before the call. An entry
// for the scope wins over "default"; if that entry is not an object the call fails and does not
// try "default".
Result<Json> getTemplateURLsForScope(const Json& feature, std::string_view scope) {
  const Json& templates = feature["templates"];
  if (!templates.is_object()) return fail("wrong type of templates");
  auto it = templates.find(std::string(scope));
  if (it == templates.end()) it = templates.find("default");
  if (it == templates.end()) return fail(fmt::format("missing {} and default templates", scope));
  if (!it->is_object()) return fail("wrong type of template_urls");
  return *it;
}

// Finds the template's address in one of two layouts: "templates" goes from scope to language to
// address, "template_urls" straight from language to address. If both are present, "templates" is
// used. An empty result means that there is no watermark to fetch.
Result<std::string> getWatermarkPath(bool digitalArchive, const language::Tag& lang, std::string_view scope,
                                     const api::User& user) {
  const Json& features = user.Features_.Map;
  const char* name = digitalArchive ? "digital_archive" : "watermark";
  const Json* feature = features.is_object() ? json::Member(features, name) : nullptr;
  if (feature == nullptr) {
    // The archive cannot do without its feature, so a missing one is an error. A missing
    // "watermark" feature only means that the document gets no watermark.
    if (digitalArchive) return fail("missing digital_archive feature");
    return std::string();
  }
  if (!feature->is_object()) return fail("wrong type of digital_archive feature");
  Json table;
  if (feature->contains("templates")) {
    auto t = getTemplateURLsForScope(*feature, scope);
    if (!t) return fail(t.error());
    table = std::move(*t);
  } else {
    auto it = feature->find("template_urls");
    if (it == feature->end()) return fail("missing template_urls");
    if (!it->is_object()) return fail("wrong type of template_urls");
    table = *it;
  }
  // The language tag has to match a key exactly. With the keys "de" and "default", a tag written
  // "de-CH" takes "default", not "de".
  auto entry = table.find(lang.String());
  if (entry == table.end()) entry = table.find("default");
  if (entry == table.end()) return fail(fmt::format("no watermark template for language \"{}\" and no default", lang.String()));
  if (!entry->is_string()) return fail("wrong type of watermark template URL");
  return entry->get<std::string>();
}

// Has three outcomes: an error, an empty optional when no template is configured, or the fetched
// body. The caller must keep the first two apart, because the empty optional lets preparation go
// on without a template.
Result<std::optional<std::string>> getWatermark(const Context& ctx, const archive::download::Client& httpClient,
                                                const language::Tag& lang, std::string_view scope,
                                                bool digitalArchive, const api::User& user) {
  auto path = getWatermarkPath(digitalArchive, lang, scope, user);
  if (!path) return fail(path.error());
  if (path->empty()) return std::optional<std::string>();
  // The template's URL is the platform's, not the caller's.
  auto body = httpClient.GetFile(net::WithoutRemotePeerMark(ctx), *path);
  if (!body) return fail(body.error());
  return std::optional<std::string>(std::move(*body));
}

// Turns the hexadecimal key into bytes and writes them as base64url into the link's fragment,
// replacing one that is there. For example "fbefff" becomes "--__". If decoding gives no bytes,
// the fragment stays as it was. A link or key that cannot be parsed is an error.
Result<std::string> linkWithKey(std::string_view link, std::string_view keyHex) {
  auto u = net::URL::Parse(link);
  if (!u) return fail(u.error());
  auto key = tess::pdf::crypt::HexDecode(keyHex);
  if (!key) return fail(key.error());
  if (!key->empty()) u->SetFragment(tess::pdf::crypt::Base64URLEncode(*key));
  return u->String();
}

// The file reference is copied for the call, so the caller's own reference keeps the input
// document alive when prepareOwning drops its share.
Result<PrepareResult> Service::Prepare(const Context& ctx, const FileReference& file,
                                       const PrepareParams& params) const {
  return prepareOwning(ctx, *this, file, params);
}

// Takes the file reference by value so that it can give up the input early; a caller that moves
// its reference in lets that memory go before the upload. A non-null `known` is used as the user
// and saves the request for it.
Result<PrepareResult> prepareOwning(const Context& ctx, const Service& s, FileReference file,
                                    const PrepareParams& params, const OnPreparedBytes& onPrepared,
                                    const api::User* known) {
  const auto& apiClient = s.apiClient;
  const auto& archiveService = s.archiveService;
  const auto& pdfProcessor = s.pdfProcessor;
  if (!file.HaveDocument()) return fail(missingFileContent(ctx));
  Result<api::User> user = known != nullptr ? Result<api::User>(*known) : apiClient->User(ctx);
  if (!user) return fail(user.error());
  const Json& features = user->Features_.Map;
  // Checked before an id is generated, so an account without the feature stops here and takes up
  // no archive id.
  if (params.DigitalArchive && !(features.is_object() && features.contains("digital_archive")))
    return fail("digital archive is unavailable in your user account");

  auto link = archiveService->GenerateID(ctx, user->Features_.GetDigitalArchive().ShortenerURL);
  if (!link) return fail(link.error());
  // The id is what follows the last slash, so a link ending in "/Xy12" gives "Xy12". Without a
  // slash, rfind returns npos, adding one wraps to 0, and the whole link is the id.
  std::string id = link->substr(link->rfind('/') + 1);

  // This reference is good only until file.Document is reset below; if that was the last owner,
  // the stream is destroyed there. Nothing after the reset may use `doc`.
  std::istream& doc = *file.Document;
  doc.clear();
  doc.seekg(0, std::ios::beg);
  // Starts as a failure only because the variable needs a value; each branch below assigns it or
  // returns.
  Result<cli::pdf::Document> prepared = fail("no preparation");
  // The first match decides. A "sign" document of a user without the PAdES feature falls through
  // to the last branch and is processed with the watermark template.
  if (isPadesSign(ctx, params.Scope, *user)) {
    log::Info(ctx, "Preparing document for PAdES.", log::String("digital_archive_url", *link));
    prepared = pdfProcessor->PrepareForPAdES(ctx, *user, doc, *link, params);
  } else if (params.Scope == "attachment") {
    prepared = pdfProcessor->AddMetadata(doc, *link, params.EncryptionHexKey);
  } else {
    auto templ = getWatermark(ctx, *s.httpClient, params.Lang, params.Scope, params.DigitalArchive, *user);
    if (!templ) return fail(templ.error());
    log::Info(ctx, "About to process document");
    // Declared outside the call because Process receives a pointer to it. A null pointer stands
    // for "no template".
    std::optional<cli::pdf::MemoryDocument> templDoc;
    if (*templ) templDoc.emplace(std::move(**templ));
    prepared = pdfProcessor->Process(ctx, doc, templDoc ? &*templDoc : nullptr, watermarkReplacements(*user), *link,
                                     params.DigitalArchive, params.PdfA, params.EncryptionHexKey, params.UseGS);
  }
  if (!prepared) return fail(prepared.error());
  // The input is read: unless the caller holds it too, its memory goes before the archive copy
  // is encrypted.
  file.Document.reset();

  // The archive link carries the document key in its fragment; it is never logged.
  auto keyed = linkWithKey(*link, params.EncryptionHexKey);
  // A key that cannot be decoded ends the call here, before the document is handed on or stored.
  if (!keyed) return fail(keyed.error());

  DocumentPtr result(std::move(*prepared));
  // The caller gets the prepared bytes before the upload starts, so it can work on them meanwhile.
  // It is not called when the document is not held in memory.
  if (onPrepared) {
    if (auto bytes = sharedBytes(*result)) onPrepared(bytes);
  }
  if (params.DigitalArchive || params.Upload) {
    // The archive link is all that is read here: the hashes go on being taken meanwhile.
    auto md = pdfProcessor->GetMetadataHashingAhead(*result);
    if (!md) return fail(md.error());
    // Refers into `md`, which therefore has to live until the store link is built. When the
    // metadata has no URI, the generated link is used instead.
    const std::string& uri = md->DocumentOptions.DigitalArchiveOptions.Uri;
    log::Debug(ctx, "Digital archive URL read from processed document", log::String("digital_archive_url", RedactURL(uri)));
    // The store encrypts under the key of the link it is given: the archive URI of the
    // metadata with the document key as fragment.
    auto storeLink = linkWithKey(uri.empty() ? *link : uri, params.EncryptionHexKey);
    if (!storeLink) return fail(storeLink.error());
    // The processor's documents are in memory already: no further copy of a large file.
    auto* mem = dynamic_cast<cli::pdf::MemoryDocument*>(result.get());
    std::string copy;
    if (mem == nullptr) {
      auto bytes = readAll(*result);
      if (!bytes) return fail(bytes.error());
      copy = std::move(*bytes);
    }
    // Only a view: it points into the result document or into `copy`, and both have to outlive the
    // StoreDocument call.
    const std::string_view bytes = mem ? std::string_view(mem->bytes()) : std::string_view(copy);
    auto stored = archiveService->StoreDocument(ctx, user->Features_.GetDocumentStore(), bytes, *storeLink, "");
    if (!stored) return fail(stored.error());
  }

  // The metadata is read afresh, because the form needs the whole-document hash and the reading
  // above did not wait for the hashes. This step comes last, so a form is announced only after
  // preparation and any requested storage have succeeded.
  if (params.Form) {
    auto md = pdfProcessor->GetMetadata(*result);
    if (!md) return fail(md.error());
    api::CreateFileParams form;
    form.Hashes = {api::Hash{.Algorithm = "SHA-512", .Value = md->Hashes.GetHash("SHA-512", "whole_document")}};
    form.Name = "";
    form.ClaimKey = md->ClaimEncryptionPublicKey;
    form.DigitalTwin = md->DocumentOptions.DigitalArchiveOptions.AddQrCode;
    form.FormStatus = "active";
    form.Id = md->FileUID;
    if (auto r = apiClient->CreateFile(ctx, {form}); !r) return fail(r.error());
  }

  // Reading the metadata or the bytes may have moved the stream, so the caller gets it back at its
  // start.
  result->clear();
  result->seekg(0, std::ios::beg);
  return PrepareResult{.ID = std::move(id), .Link = std::move(*keyed), .Document = std::move(result)};
}

}  // namespace tess::cli::service

/*
 * Turns prepared PDFs into signed ones, with signatures the platform already stores or with one
 * new request for the whole list. SignDocuments checks the input, loads each document's metadata
 * and looks up stored signatures; if they don't fit the list, it sets a new signing time and
 * starts the nested Flow. Both routes end in AddSignature, whose callback turns a document's two
 * digests into signature bytes. In a new signing the digests travel through the private metadata:
 * the callback writes them, the request and the search of the answer read them. Documents are
 * replaced one by one, so a late failure can leave some signed.
 */
#include "pdf/client/signing.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "platform/transport/support.hpp"
#include "pdf/crypt/encoding.hpp"
#include "platform/errors/errors.hpp"
#include "pdf/reader/metadata.hpp"

namespace tess::pdf::client {

using platform::transport::Level;
using platform::transport::Log;

// The flow's access to a document's private metadata.
struct SigningAccess {
  // AddSignatureDocument names this struct as its friend, so it has to stay in the named
  // namespace: inside the unnamed one below it would be a different type without access.
  static model::PdfMetadata& metadata(AddSignatureDocument& d) { return d.metadata_; }
  static const model::PdfMetadata& metadata(const AddSignatureDocument& d) { return d.metadata_; }
};

namespace {

class defaultProcessor final : public addSignaturePdfProcessor {
 public:
  Result<std::string> AddPdfSignatureFinalize(const Context& ctx, std::string reserved,
                                              const model::SignatureBytesPosition& position,
                                              const std::optional<writer::SignatureState>& state,
                                              std::string_view signature) const override {
    // The writer:: qualifier matters: without it the name would find this method itself, not the
    // free function.
    return writer::AddPdfSignatureFinalize(ctx, std::move(reserved), position, state, signature);
  }
  Result<writer::ReservedSignature> AddPdfSignaturePrepare(const Context& ctx, std::shared_ptr<const std::string> document,
                                                           const model::SignatureOptions& options,
                                                           const model::SignaturePosition& position) const override {
    // The interface passes options before position, this writer function takes position first;
    // AddPDFSignature below keeps the interface's order.
    return writer::AddPdfSignaturePrepare(ctx, std::move(document), position, options);
  }
  Result<std::string> AddSignature(const Context& ctx, std::shared_ptr<const std::string> document,
                                   const writer::SigningCallback& sign, const model::SignatureOptions& options,
                                   const model::SignaturePosition& position) const override {
    return writer::AddPDFSignature(ctx, std::move(document), sign, options, position);
  }
  Result<model::PdfMetadata> GetMetadata(const std::string& document) const override {
    // Parsed in place: a non-owning pointer, as the caller's bytes outlive the read.
    return reader::ExtractTessellariumMetadataFromDocument(
        std::shared_ptr<const std::string>(std::shared_ptr<const std::string>(), &document));
  }
};

// The result is borrowed: a processor passed in must live as long as the reference is used, while
// the default one lasts until the program ends.
const addSignaturePdfProcessor& orDefault(const addSignaturePdfProcessor* p) {
  return p != nullptr ? *p : defaultAddSignaturePdfProcessor();
}

// Validation material of a platform answer; none when both lists hold no text.
std::optional<writer::SignatureState> material(const std::vector<std::string>& ocsps,
                                               const std::vector<std::string>& crls) {
  // Empty texts are dropped one by one, so {"", "abc"} gives a list with just "abc". The texts
  // stay in Base64 here.
  writer::SignatureState s;
  for (const auto& o : ocsps)
    if (!o.empty()) s.AllOCSPsB64.push_back(o);
  for (const auto& c : crls)
    if (!c.empty()) s.AllCRLsB64.push_back(c);
  // {"", ""} with {""} ends here: callers get no state at all, not a state with two empty lists.
  if (s.AllOCSPsB64.empty() && s.AllCRLsB64.empty()) return std::nullopt;
  return s;
}

std::string padesHash(const AddSignatureDocument& d, std::string_view algorithm) {
  return SigningAccess::metadata(d).Hashes.GetHash(algorithm, model::HashSourcePades);
}

// The signature of document `d` in a sign answer, by its SHA-512 digest, else its SHA-256 one.
Result<writer::SignatureComponents> decodeSignature(const Context& ctx, const AddSignatureDocument& d,
                                                    const model::FileSignResponse& answer) {
  // An answer may carry either digest, so SHA-512 is tried first and SHA-256 next. An entry that
  // matches but has an empty value counts as not found and moves the search on to the next
  // algorithm.
  for (const char* algorithm : {model::HashAlgorithmSHA512, model::HashAlgorithmSHA256}) {
    const std::string v = padesHash(d, algorithm);
    auto it = std::find_if(answer.Signatures.begin(), answer.Signatures.end(),
                           [&](const model::SolicitationResponseSignature& s) { return s.FileHash == v; });
    if (it != answer.Signatures.end() && !it->SignatureValue.empty()) {
      auto value = crypt::Base64StdDecode(it->SignatureValue);
      // A value that is present but not valid Base64 ends the search with its error; the other
      // digest is not tried.
      if (!value) return fail(value.error());
      return writer::SignatureComponents{std::move(*value), material(answer.OCSPs, answer.CRLs)};
    }
    Log(Level::Info, ctx, "no signatureValue for hash", {{"hash", v}, {"algorithm", algorithm}});
  }
  // The pending code tells a caller that the request went out but its answer holds no value for
  // this document yet, as happens when the signer is sent to an identification first.
  return fail(platform::errors::NewError(ctx, CodeSignatureValuePending, "Signature value not found."));
}

// One new signing of the whole list. It holds only references and a pointer, so it must not
// outlive the SignDocuments call that builds it. Its methods are const yet change the documents,
// through the docs reference.
struct Flow {
  const Context& ctx;
  const api::Client& api;
  const addSignaturePdfProcessor* processor;
  std::vector<AddSignatureDocument>& docs;
  const model::SignatureOptions& options;
  const api::FileSignRequestOptions& requestOptions;
  const model::FileStatusHandler& handler;

  // The one sign request for the whole list, and its final answer.
  Result<model::FileSignResponse> signFiles() const {
    // Called from the last document's callback, when each document's callback has stored its
    // digests; any earlier and the PAdES entries of later documents would be missing from the
    // request.
    std::vector<model::FileSignRequest> requests;
    requests.reserve(docs.size());
    for (const auto& d : docs) {
      const auto& md = SigningAccess::metadata(d);
      model::FileSignRequest r;
      r.ID = d.ID;
      r.CollectionID = d.CollectionID;
      // The whole-document hash comes from the metadata loaded before signing; the two PAdES
      // digests below cover the reserved signature instead.
      r.Hash = md.Hashes.GetHash(model::HashAlgorithmKeccak256, model::HashSourceWholeDocument);
      r.Hashes = {{model::HashSourcePades, model::HashAlgorithmSHA512, padesHash(d, model::HashAlgorithmSHA512)},
                  {model::HashSourcePades, model::HashAlgorithmSHA256, padesHash(d, model::HashAlgorithmSHA256)}};
      r.Name = d.FileName;
      r.URL = d.URL;
      r.DocumentID = d.DocumentID;
      r.SignedAt = options.SignedAt;
      requests.push_back(std::move(r));
    }
    auto first = api.FileSignRequest(ctx, requests, requestOptions);
    if (!first) return fail(first.error());
    const auto& redirects = requestOptions.FidentityRedirectURLs;
    // One redirect is enough to choose the identification route; polling is done only when both
    // are empty.
    if (redirects.SuccessRedirect.empty() && redirects.FailureRedirect.empty()) {
      return api.PollSignatureResponse(ctx, *first, handler);
    }
    // The signer goes through an identification first: nothing to poll yet.
    if (handler) handler(*first);
    return first;
  }

  // Reserves document i (and, inside its callback, every later one), then embeds its signature.
  Result<model::FileSignResponse> signDocumentsInternal(std::size_t i) const {
    // Carries the platform's answer out of the callback, whose own return value is just this
    // document's signature. Each level hands it to the one before, so all documents read the same
    // answer.
    std::optional<model::FileSignResponse> cell;
    writer::SigningCallback callback = [&](const std::string& sha512,
                                           const std::string& sha256) -> Result<writer::SignatureComponents> {
      auto& hashes = SigningAccess::metadata(docs[i]).Hashes;
      // Stored before going deeper, because signFiles reads them at the bottom of the recursion.
      // The callback gets bare hex; the "0x" gives the form in which the answer's FileHash is
      // compared.
      hashes.push_back({model::HashSourcePades, model::HashAlgorithmSHA512, "0x" + sha512});
      hashes.push_back({model::HashSourcePades, model::HashAlgorithmSHA256, "0x" + sha256});
      // With three documents the calls run 0, 1, 2, then signFiles; on the way back 2 is embedded
      // first, then 1, then 0. The depth grows with the list, and every reserved document stays in
      // memory until the answer is there.
      auto answer = i + 1 < docs.size() ? signDocumentsInternal(i + 1) : signFiles();
      if (!answer) return fail(answer.error());
      cell = std::move(*answer);
      return decodeSignature(ctx, docs[i], *cell);
    };
    auto signedDoc = AddSignature(ctx, processor, callback, docs[i], options);
    if (!signedDoc) return fail(signedDoc.error());
    // Reached after all later documents are done: if embedding document 0 of three fails, 1 and 2
    // already have their SignedContent. A failed request leaves all of them unsigned.
    docs[i] = std::move(*signedDoc);
    // The callback fills cell, so a processor must have run it by the time it reports success.
    return std::move(*cell);
  }
};

// The newest group of existing signatures, by file hash.
Result<void> tryToUseExistingSignature(const Context& ctx, const addSignaturePdfProcessor* processor,
                                       std::vector<AddSignatureDocument>& docs,
                                       std::vector<model::SignatureRepresentation> existing,
                                       model::SignatureOptions& options) {
  // Newest first, so the group is a run at the front. The sort must be finished before the map
  // below takes pointers into the vector. Being stable, it keeps the platform's order within one
  // signing time.
  std::stable_sort(existing.begin(), existing.end(), [](const auto& a, const auto& b) {
    return a.SignedAt.Compare(b.SignedAt) == std::strong_ordering::greater;
  });
  std::map<std::string, const model::SignatureRepresentation*> group;  // getSignaturesMap
  for (const auto& s : existing) {
    if (!s.SignedAt.Equal(existing.front().SignedAt)) break;
    // For a repeated hash the later entry wins, and it counts once in the size check below.
    group[s.FileHash] = &s;
  }
  // Two distinct hashes for three documents fail here, before any PDF work. More hashes than
  // documents are accepted; whether the right ones are there shows in the lookup. An empty list
  // also stops here, ahead of the front() below.
  if (group.size() < docs.size()) {
    return fail(platform::errors::NewError(ctx, CodeMissingSignatureValue,
                                 fmt::format("Got {} signatures for {} files", group.size(), docs.size())));
  }
  // The reservation has to be rebuilt with the stored signing time, or its digests would differ
  // from those that were signed.
  options.SignedAt = existing.front().SignedAt;

  // signDocumentsInternalExistingSignatures
  for (auto& d : docs) {
    writer::SigningCallback lookup = [&](const std::string& sha512,
                                         const std::string& sha256) -> Result<writer::SignatureComponents> {
      auto it = group.find("0x" + sha512);
      if (it == group.end()) it = group.find("0x" + sha256);
      if (it == group.end()) {
        return fail(platform::errors::NewError(
            ctx, CodeMissingSignatureValue,
            fmt::format("Signature for sha512: {} nor sha256: {}, not found", "0x" + sha512, sha256)));
      }
      auto value = crypt::Base64StdDecode(it->second->SignatureValue);
      if (!value) return fail(value.error());
      return writer::SignatureComponents{std::move(*value), material(it->second->OCSPs, it->second->CRLs)};
    };
    auto signedDoc = AddSignature(ctx, processor, lookup, d, options);
    if (!signedDoc) {
      // This code passes unchanged because SignDocuments takes it as the sign to make new
      // signatures. Other failures are wrapped and end the call.
      if (platform::errors::GetErrorCode(signedDoc.error()) == CodeMissingSignatureValue) return fail(signedDoc.error());
      return fail(platform::errors::NewError(ctx, CodeUnableToProcessInputFile, "unable to sign using existing signatures",
                                   signedDoc.error()));
    }
    // Content is left as it was, so if a later document has no match, the new signing starts from
    // the same bytes and replaces this SignedContent.
    d = std::move(*signedDoc);
  }
  return {};
}

}  // namespace

const addSignaturePdfProcessor& defaultAddSignaturePdfProcessor() {
  // Built on first use, once even with several threads, and kept to the end of the program, so the
  // reference can be held.
  static const defaultProcessor p;
  return p;
}

Result<std::string> validateLegalWeight(const Context& ctx, const std::string& legalWeight) {
  // The comparison is exact, so "SES" falls through to the error. A returned weight passes this
  // check again unchanged.
  if (legalWeight.empty() || legalWeight == model::LegalWeightStandard || legalWeight == model::LegalWeightSES) {
    return std::string(model::LegalWeightSES);
  }
  for (const char* w : {model::LegalWeightAES, model::LegalWeightPES, model::LegalWeightQES, model::LegalWeightSeal}) {
    if (legalWeight == w) return legalWeight;
  }
  return fail(platform::errors::NewError(
      ctx, CodeInvalidLegalWeight,
      fmt::format("legal weight '{}' is not supported.  Available: standard, seal, pes, aes and qes (lower case)",
                  legalWeight)));
}

Result<AddSignatureDocument> AddSignature(const Context& ctx, const addSignaturePdfProcessor* processor,
                                          const writer::SigningCallback& sign, const AddSignatureDocument& document,
                                          const model::SignatureOptions& options) {
  auto out = orDefault(processor).AddSignature(ctx, document.Content, sign, options, document.SignaturePosition);
  if (!out) return fail(out.error());
  // Copied after signing: the callback may have added the signing's digests to the metadata.
  AddSignatureDocument copy = document;
  copy.SignedContent = std::make_shared<const std::string>(std::move(*out));
  return copy;
}

Result<std::vector<AddSignatureDocument>> SignDocuments(const Context& ctx, const api::Client& apiClient,
                                                        const addSignaturePdfProcessor* processor,
                                                        std::vector<AddSignatureDocument>& documents,
                                                        const std::string& signerToken,
                                                        model::SignatureOptions options,
                                                        const model::FileStatusHandler& handler, const Clock& clock) {
  if (documents.empty()) {
    return fail(platform::errors::NewError(ctx, CodeUnableToProcessInputFile, "no documents to sign"));
  }
  auto weight = validateLegalWeight(ctx, options.LegalWeight);
  if (!weight) return fail(weight.error());
  options.LegalWeight = *weight;

  const auto& pdf = orDefault(processor);
  std::vector<std::string> ids;
  ids.reserve(documents.size());
  for (auto& d : documents) {
    // Content is required even when ContentMetadata is given, as the signing reads its bytes.
    if (!d.Content) return fail(platform::errors::NewError(ctx, CodeUnableToProcessInputFile, "unable to get document metadata"));
    auto md = d.ContentMetadata ? Result<model::PdfMetadata>(*d.ContentMetadata) : pdf.GetMetadata(*d.Content);
    if (!md) {
      return fail(platform::errors::NewError(ctx, CodeUnableToProcessInputFile, "unable to get document metadata", md.error()));
    }
    // Replaces what an earlier call left, digests included, so the same vector can be passed
    // again.
    SigningAccess::metadata(d) = std::move(*md);
    ids.push_back(d.ID);
  }

  auto existing = apiClient.GetFilesSignatures(ctx, ids);
  if (!existing) {
    Log(Level::Error, ctx, "Could not fetch existing signatures for files.", {{"error", existing.error()}});
    return fail(existing.error());
  }
  if (!existing->Signatures.empty()) {
    Log(Level::Info, ctx, "Found existing signatures, trying to use them to sign documents");
    // A copy, because the attempt overwrites SignedAt with the stored time.
    model::SignatureOptions reuseOptions = options;
    auto reused = tryToUseExistingSignature(ctx, processor, documents, existing->Signatures, reuseOptions);
    if (reused) {
      Log(Level::Info, ctx, "Used existing signatures");
      return documents;
    }
    const std::string code = platform::errors::GetErrorCode(reused.error());
    if (code != CodeMissingSignatureValue) {
      Log(Level::Error, ctx, "Error trying to use existing signature", {{"error", reused.error()}, {"code", code}});
      return fail(reused.error());
    }
    Log(Level::Info, ctx, "Existing signatures not found, signing documents");
  }

  // Cut down, not rounded: 12:00:00.123456789 becomes 12:00:00.123456. It is set once, before the
  // first reservation, and all documents and the request share it.
  const auto now = std::chrono::floor<std::chrono::microseconds>(clock.Now());
  options.SignedAt = Time::FromSys(std::chrono::time_point_cast<Clock::Time::duration>(now));

  api::FileSignRequestOptions requestOptions;
  requestOptions.FidentityRedirectURLs = options.FidentityRedirectURLs;
  requestOptions.Jurisdiction = options.Jurisdiction;
  requestOptions.LegalWeight = options.LegalWeight;
  requestOptions.OTPReference = options.OPTReference;
  requestOptions.SignerToken = signerToken;

  Flow flow{ctx, apiClient, processor, documents, options, requestOptions, handler};
  auto answer = flow.signDocumentsInternal(0);
  if (!answer) return fail(answer.error());
  // Copies the vector; the PDF bytes are shared through their pointers.
  return documents;
}

}  // namespace tess::pdf::client

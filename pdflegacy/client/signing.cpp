/*
 * Signs a set of PDFs with one request to the platform. Each PDF's digest is known only in the
 * middle of writing its signature, so the files are nested: the digest step of one file starts the
 * signing of the next, and the innermost step sends the request for the whole set. The one
 * response then travels back out, and each level takes its own signature from it and finishes its
 * PDF. If the platform does not answer with success at once, the request is polled until it is
 * done, fails or times out.
 */
#include "pdflegacy/client/signing.hpp"

#include <sstream>

#include <fmt/format.h>

#include "pdf/crypt/encoding.hpp"
#include "pdflegacy/errors/errors.hpp"
#include "pdflegacy/reader/reader.hpp"
#include "servicekit/console_logger.hpp"

namespace tess::pdflegacy::client {

namespace log = servicekit::log::legacy;
using errors::NewError;

namespace {

class defaultAddSignaturePdfProcessor final : public AddSignaturePdfProcessor {
 public:
  Result<std::string> AddSignature(const Context& ctx, std::string_view pdf, const writer::SigningCallback& sign,
                                   const std::string& name, const model::Jurisdiction& jurisdiction,
                                   const model::LegalWeight& legalWeight, const std::string& identityProof,
                                   const model::SignaturePosition& position) const override {
    return writer::AddPDFSignature(ctx, pdf, sign, name, jurisdiction, legalWeight, identityProof, position);
  }
  Result<model::PdfMetadata> GetMetadata(std::string_view pdf) const override {
    // The reader works on a stream, so the document's bytes are copied into one.
    std::istringstream in{std::string(pdf)};
    return reader::ExtractTessellariumMetadata(in);
  }
};

// One signing: its parameters and the files, shared by every level of the nesting.
class signingRun {
 public:
  // Keeps references only, so the arguments must outlive the run. AddSignature meets this by using
  // the run as a local object.
  signingRun(const Context& ctx, const api::Client& client, const AddSignaturePdfProcessor& processor,
             const std::string& name, const model::Jurisdiction& jurisdiction, const model::LegalWeight& legalWeight,
             const std::string& identityProof, const model::SignaturePosition& position,
             std::vector<AddSignatureFile>& files, const Clock& clock)
      : ctx_(ctx),
        client_(client),
        processor_(processor),
        name_(name),
        jurisdiction_(jurisdiction),
        legalWeight_(legalWeight),
        identityProof_(identityProof),
        position_(position),
        files_(files),
        clock_(clock) {}

  // Signs file i (and, from inside its digest step, every file after it).
  Result<model::FileSignResponse> signAt(std::size_t i) {
    // Carries the response out of the callback, whose own return value has to be the signature
    // bytes.
    std::optional<model::FileSignResponse> cell;
    writer::SigningCallback callback = [this, i, &cell](const std::string& digest) -> Result<std::string> {
      // Recorded before going deeper, because the innermost level reads the hashes of the whole
      // set when it builds the request.
      files_[i].metadata.Hashes.push_back(
          {std::string(model::SourcePades), std::string(model::AlgorithmSHA512), "0x" + digest});
      // With two files, file 0 pauses here while file 1 starts; file 1 is the last, so it sends
      // both hashes. File 1 is then finished first and file 0 after it.
      auto response = i + 1 < files_.size() ? signAt(i + 1) : sendSignRequest();
      if (!response) return fail(response.error());
      cell = std::move(*response);
      return signatureOf(i, *cell);
    };
    auto signedPdf = processor_.AddSignature(ctx_, files_[i].Content, callback, name_, jurisdiction_, legalWeight_,
                                             identityProof_, position_);
    if (!signedPdf) return fail(signedPdf.error());
    // Reached when the processor reports success without having called the callback, so there is
    // no response to pass on.
    if (!cell) return fail(NewError(ctx_, errors::CodeUnknownError, "signature value not found"));
    files_[i].SignedContent = std::move(*signedPdf);
    return std::move(*cell);
  }

 private:
  Result<model::FileSignResponse> sendSignRequest() {
    std::vector<model::FileSignRequest> requests;
    for (const auto& f : files_) {
      model::FileSignRequest r;
      r.ID = f.ID;
      r.CollectionID = f.CollectionID;
      r.Hash = f.metadata.Hashes.GetHash(model::AlgorithmKeccak256, model::SourceWholeDocument);
      // The PAdES hash that the callback stored for this file; signatureOf later finds the file's
      // signature by the same value.
      r.Hashes.push_back({std::string(model::SourcePades), std::string(model::AlgorithmSHA512),
                          f.metadata.Hashes.GetHash(model::AlgorithmSHA512, model::SourcePades)});
      r.Name = f.FileName;
      requests.push_back(std::move(r));
    }
    auto response = client_.FileSign(ctx_, requests, legalWeight_, jurisdiction_);
    if (!response) {
      log::ErrorCtx(ctx_, "unable to register file", response.error());
      // An invalid jurisdiction gets its own message for the caller; other errors are left to
      // HandleAPIError.
      return fail(errors::HandleAPIError(ctx_, response.error(), [this](const Err& e) -> std::optional<Err> {
        if (auto* api = As<errors::ApiError>(e); api != nullptr && api->Code == CodeInvalidJurisdiction)
          return NewError(ctx_, CodeInvalidJurisdiction, "Unknown jurisdiction please use correct one", e);
        return std::nullopt;
      }));
    }
    if (response->Status == "success") {
      log::InfoCtx(ctx_, "successful response from sign endpoint, no solicitation needed");
      return std::move(*response);
    }
    // Without an id there is nothing to poll for, so an answer that is neither a success nor has
    // an id is an error.
    if (response->RequestID.empty()) return fail(NewError(ctx_, errors::CodeUnknownError, "missing request ID"));
    log::InfofCtx(ctx_, "got request id {}, trying to solicitate it", response->RequestID);
    return solicitate(response->RequestID);
  }

  // An empty signature list counts as complete; signatureOf then reports the missing signature.
  static bool complete(const model::FileSignResponse& r) {
    for (const auto& s : r.Signatures)
      if (s.SignatureValue.empty()) return false;
    return true;
  }

  Result<model::FileSignResponse> solicitate(const std::string& requestID) {
    const auto deadline = clock_.Now() + kSolicitationTimeout;
    for (;;) {
      log::DebugCtx(ctx_, "Solicitation of request", requestID);
      auto status = client_.FileStatus(ctx_, requestID);
      if (!status) return fail(errors::HandleAPIError(ctx_, status.error()));
      log::InfofCtx(ctx_, "Solicitation of request {}, got status {}", requestID, status->Status);
      // A success that still lacks a signature value is polled again like a pending one; any other
      // status ends the signing.
      if (status->Status == "success" && complete(*status)) return std::move(*status);
      if (status->Status != "pending" && status->Status != "success")
        return fail(NewError(ctx_, CodeSolicitationFailed,
                             fmt::format("unsucessfull solicitation with status {}", status->Status)));
      // The next poll a second from now, unless the deadline comes first.
      const auto left = deadline - clock_.Now();
      // With 0.4 s left the loop sleeps those 0.4 s and gives up without another poll; with 3 s
      // left it sleeps one interval and asks again.
      const bool deadlineFirst = left <= kSolicitationInterval;
      if (left > decltype(left)::zero()) {
        // Sleep fails when the context ends, which stops the polling before the deadline.
        if (auto r = clock_.Sleep(ctx_, deadlineFirst ? std::chrono::nanoseconds(left) : kSolicitationInterval); !r)
          return fail(r.error());
      }
      if (deadlineFirst) {
        log::WarnCtx(ctx_, "timeout when soliciting request", requestID);
        return fail(NewError(ctx_, CodeSolicitationFailed, fmt::format("timeout when soliciting request {}", requestID)));
      }
    }
  }

  Result<std::string> signatureOf(std::size_t i, const model::FileSignResponse& response) const {
    const std::string hash = files_[i].metadata.Hashes.GetHash(model::AlgorithmSHA512, model::SourcePades);
    for (const auto& s : response.Signatures) {
      // Matched by hash and not by position, so the order of signatures in the response does not
      // matter.
      if (s.FileHash != hash) continue;
      if (s.SignatureValue.empty()) break;
      return pdf::crypt::Base64StdDecode(s.SignatureValue);
    }
    return fail(NewError(ctx_, errors::CodeUnknownError, "signature value not found"));
  }

  const Context& ctx_;
  const api::Client& client_;
  const AddSignaturePdfProcessor& processor_;
  const std::string& name_;
  const model::Jurisdiction& jurisdiction_;
  const model::LegalWeight& legalWeight_;
  const std::string& identityProof_;
  const model::SignaturePosition& position_;
  std::vector<AddSignatureFile>& files_;
  const Clock& clock_;
};

}  // namespace

// One instance serves every caller, as it holds no state.
const AddSignaturePdfProcessor& DefaultAddSignaturePdfProcessor() {
  static const defaultAddSignaturePdfProcessor processor;
  return processor;
}

Result<model::LegalWeight> validateLegalWeight(const Context& ctx, const model::LegalWeight& legalWeight) {
  // An empty weight means "standard". The comparison is exact, so "QES" is refused.
  if (legalWeight.empty()) return model::LegalWeight("standard");
  if (legalWeight == "standard" || legalWeight == "pes" || legalWeight == "aes" || legalWeight == "qes")
    return legalWeight;
  return fail(NewError(ctx, CodeInvalidLegalWeight,
                       fmt::format("legal weight '{}' is not supported.  Available: standard, pes, aes and qes "
                                   "(lower case)",
                                   legalWeight)));
}

Result<std::vector<AddSignatureFile>> AddSignature(const Context& ctx, const api::ClientPtr& client,
                                                   const AddSignaturePdfProcessor* processor, const std::string& name,
                                                   const model::Jurisdiction& jurisdiction,
                                                   const model::LegalWeight& legalWeight,
                                                   const std::string& identityProof,
                                                   const model::SignaturePosition& position,
                                                   std::vector<AddSignatureFile> files,
                                                   const SigningOptions& options) {
  const AddSignaturePdfProcessor& proc = processor != nullptr ? *processor : DefaultAddSignaturePdfProcessor();
  auto weight = validateLegalWeight(ctx, legalWeight);
  if (!weight) return fail(weight.error());
  // Metadata is read for the whole set before signing starts, so an unreadable document fails the
  // call before any request is sent.
  for (auto& f : files) {
    auto md = proc.GetMetadata(f.Content);
    if (!md)
      return fail(NewError(ctx, CodeUnableToProcessInputFile, "unable to get document metadata", md.error()));
    f.metadata = std::move(*md);
  }
  // signAt(0) needs a first file, so an empty set returns here and no request is made.
  if (files.empty()) return files;
  signingRun run(ctx, *client, proc, name, jurisdiction, *weight, identityProof, position, files,
                 options.clock != nullptr ? *options.clock : RealClock());
  // The run writes the signed content into files itself, so only a failure matters here; on
  // failure no partly signed set is returned.
  if (auto r = run.signAt(0); !r) return fail(r.error());
  return files;
}

}  // namespace tess::pdflegacy::client

#pragma once
// Remote PAdES signing of prepared documents through the platform.
//
// SignDocuments either embeds signatures that the platform already holds for exactly these
// documents (the newest group of existing signatures, matched by the byte-range digests), or
// reserves a signature in every document, sends ONE sign request carrying every document's
// digests, waits for the platform's answer and embeds each document's signature. The
// reservations nest: document i's signing callback reserves document i + 1, and the last one
// sends the request; the signatures are embedded as the callbacks return, the last document
// first.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/result.hpp"
#include "pdf/api/client.hpp"
#include "pdf/model/model.hpp"
#include "pdf/writer/pades.hpp"

namespace tess::pdf::client {

// One document to sign. The caller fills every field but SignedContent; the flow sets it.
struct AddSignatureDocument {
  std::string ID;          // the platform's file id: "id" of the sign request
  std::string DocumentID;  // "document_id"
  std::string FileName;    // "name"
  std::string URL;         // "url" (left out when empty)
  std::shared_ptr<const std::string> Content;        // the prepared PDF
  std::shared_ptr<const std::string> SignedContent;  // the signed PDF
  std::optional<std::int64_t> CollectionID;          // "collection_id" (left out when absent)
  model::SignaturePosition SignaturePosition;
  model::SignatureBytesPosition SignatureBytesPosition;  // not read here
  model::Hashes Hashes;                                  // not read here
  std::string PlaceholderName;                           // not read here
  // The product metadata of Content with its whole-document hashes, when the caller has read
  // them already: the flow then takes them instead of reading and hashing Content again. They
  // must be those of Content.
  std::optional<model::PdfMetadata> ContentMetadata;

  // The product metadata read from Content by the flow (or ContentMetadata); its Hashes also
  // receive the two "pades" digests of the signing.
  const model::PdfMetadata& Metadata() const { return metadata_; }

 private:
  friend struct SigningAccess;
  model::PdfMetadata metadata_;
};

// The PDF side of signing. Every operation that takes one treats nullptr as the default
// (pdf/writer's PAdES signature and pdf/reader's metadata).
class addSignaturePdfProcessor {
 public:
  virtual ~addSignaturePdfProcessor() = default;
  virtual Result<std::string> AddPdfSignatureFinalize(const Context& ctx, std::string reserved,
                                                      const model::SignatureBytesPosition& position,
                                                      const std::optional<writer::SignatureState>& state,
                                                      std::string_view signature) const = 0;
  virtual Result<writer::ReservedSignature> AddPdfSignaturePrepare(const Context& ctx,
                                                                   std::shared_ptr<const std::string> document,
                                                                   const model::SignatureOptions& options,
                                                                   const model::SignaturePosition& position) const = 0;
  virtual Result<std::string> AddSignature(const Context& ctx, std::shared_ptr<const std::string> document,
                                           const writer::SigningCallback& sign,
                                           const model::SignatureOptions& options,
                                           const model::SignaturePosition& position) const = 0;
  virtual Result<model::PdfMetadata> GetMetadata(const std::string& document) const = 0;
};

const addSignaturePdfProcessor& defaultAddSignaturePdfProcessor();

inline constexpr std::string_view CodeInvalidLegalWeight = "invalid_legal_weight";
inline constexpr std::string_view CodeUnableToProcessInputFile = "unable_to_process_input_file";
inline constexpr std::string_view CodeMissingSignatureValue = "missing_signature_value";
inline constexpr std::string_view CodeSignatureValuePending = "signature_value_pending";

// Signs every document of `documents` (updated in place: SignedContent set) and returns them.
// signerToken goes with the sign request ("" for none); handler receives the sign request's
// answers. The clock gives the signing time of new signatures and drives the poll's waits.
Result<std::vector<AddSignatureDocument>> SignDocuments(const Context& ctx, const api::Client& apiClient,
                                                        const addSignaturePdfProcessor* processor,
                                                        std::vector<AddSignatureDocument>& documents,
                                                        const std::string& signerToken,
                                                        model::SignatureOptions options,
                                                        const model::FileStatusHandler& handler,
                                                        const Clock& clock = RealClock());

// One document signed through the callback: a copy with SignedContent set.
Result<AddSignatureDocument> AddSignature(const Context& ctx, const addSignaturePdfProcessor* processor,
                                          const writer::SigningCallback& sign, const AddSignatureDocument& document,
                                          const model::SignatureOptions& options);

// The legal weight used for signing: "" and "standard" are "ses"; "ses", "aes", "pes", "qes" and
// "seal" stay; anything else (upper case included) fails with "invalid_legal_weight".
Result<std::string> validateLegalWeight(const Context& ctx, const std::string& legalWeight);

}  // namespace tess::pdf::client

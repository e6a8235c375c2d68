#pragma once
// The legacy signing flow: several prepared documents signed with PAdES signatures made by the
// platform in one sign request.
//
// The digest of a document's signed byte ranges exists only inside its signature writer, and
// the platform answers one request for the whole set, so the signings nest: the digest step of
// document i signs document i + 1 from inside, and the last one sends the request with every
// "pades" SHA-512 digest, polls it once a second for at most 120 seconds, and each level takes
// its own signature from the shared answer as the nesting unwinds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/result.hpp"
#include "pdflegacy/api/client.hpp"
#include "pdflegacy/model/model.hpp"
#include "pdflegacy/writer/writer.hpp"

namespace tess::pdflegacy::client {

inline constexpr std::string_view CodeInvalidLegalWeight = "invalid_legal_weight";
inline constexpr std::string_view CodeUnableToProcessInputFile = "unable_to_process_input_file";
inline constexpr std::string_view CodeInvalidJurisdiction = "invalid_jurisdiction";
inline constexpr std::string_view CodeSolicitationFailed = "solicitation_failed";

inline constexpr std::chrono::seconds kSolicitationInterval{1};
inline constexpr std::chrono::seconds kSolicitationTimeout{120};

struct AddSignatureFile {
  std::string ID;        // sent as "id"
  std::string FileName;  // sent as "name"
  std::string Content;   // the prepared PDF
  std::string SignedContent;  // set by the flow
  std::optional<std::int64_t> CollectionID;
  model::PdfMetadata metadata;  // read at the start, extended with the "pades" digest
};

// How the flow touches PDFs.
class AddSignaturePdfProcessor {
 public:
  virtual ~AddSignaturePdfProcessor() = default;
  virtual Result<std::string> AddSignature(const Context& ctx, std::string_view pdf,
                                           const writer::SigningCallback& sign, const std::string& name,
                                           const model::Jurisdiction& jurisdiction,
                                           const model::LegalWeight& legalWeight, const std::string& identityProof,
                                           const model::SignaturePosition& position) const = 0;
  virtual Result<model::PdfMetadata> GetMetadata(std::string_view pdf) const = 0;
};

// The reader's metadata and the legacy signature writer.
const AddSignaturePdfProcessor& DefaultAddSignaturePdfProcessor();

// "" is "standard"; "standard", "pes", "aes" and "qes" stay; anything else is refused.
Result<model::LegalWeight> validateLegalWeight(const Context& ctx, const model::LegalWeight& legalWeight);

struct SigningOptions {
  // The poll's timer and deadline (the real clock when null; must outlive the call).
  const Clock* clock = nullptr;
};

// Signs every file with one sign request and answers the list with SignedContent set. An empty
// list is answered unchanged. processor: null for the default one.
Result<std::vector<AddSignatureFile>> AddSignature(const Context& ctx, const api::ClientPtr& client,
                                                   const AddSignaturePdfProcessor* processor, const std::string& name,
                                                   const model::Jurisdiction& jurisdiction,
                                                   const model::LegalWeight& legalWeight,
                                                   const std::string& identityProof,
                                                   const model::SignaturePosition& position,
                                                   std::vector<AddSignatureFile> files,
                                                   const SigningOptions& options = {});

}  // namespace tess::pdflegacy::client

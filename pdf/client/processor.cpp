/*
 * Connects the digitalArchivePdfProcessor interface to the crypt and reader functions and supplies
 * the processor used when a caller gives none. The implementation holds no state, so one shared
 * instance serves every call. archiveKeyHash works through whichever processor it is handed, so a
 * substitute's Hash decides the result.
 */
#include "pdf/client/processor.hpp"

#include <sstream>

#include "pdf/crypt/crypt.hpp"
#include "platform/errors/errors.hpp"
#include "pdf/reader/hash.hpp"
#include "pdf/reader/metadata.hpp"
#include "servicekit/log.hpp"

namespace tess::pdf::client {
namespace log = servicekit::log;

namespace {

class defaultProcessor final : public digitalArchivePdfProcessor {
 public:
  Result<std::string> Decrypt(std::string_view file, std::string_view key, std::string_view password,
                              std::string_view algorithm) const override {
    return crypt::DecryptFile(file, key, password, algorithm);
  }
  // Passes an empty password and algorithm, the same arguments as the base class's
  // decrypt-and-compare version.
  bool DecryptsTo(std::string_view file, std::string_view key, std::string_view expected) const override {
    return crypt::DecryptsTo(file, key, "", "", expected);
  }
  Result<std::string> Encrypt(std::string_view content, std::string_view keyHex) const override {
    return crypt::EncryptFile(content, keyHex);
  }
  Result<std::unique_ptr<crypt::SealedFile>> EncryptAsRead(std::string_view content,
                                                           std::string_view keyHex) const override {
    return crypt::SealFile(content, keyHex);
  }
  Result<model::PdfMetadata> GetMetadata(std::string_view pdf) const override {
    // The extractor reads from a stream, so the PDF's bytes are copied into one first, which costs
    // its size again in memory during the call.
    std::istringstream in{std::string(pdf)};
    return reader::ExtractTessellariumMetadataFromDocument(in);
  }
  Result<model::Hashes> Hash(std::string_view content) const override { return reader::Hash(content); }
};

}  // namespace

std::shared_ptr<const digitalArchivePdfProcessor> defaultDigitalArchivePdfProcessor() {
  static const auto processor = std::make_shared<const defaultProcessor>();
  return processor;
}

// The reference to the default outlives the temporary pointer because the function's static also
// holds the object; a given processor must be kept alive by the caller.
const digitalArchivePdfProcessor& processorOrDefault(const digitalArchivePdfProcessor* processor) {
  return processor != nullptr ? *processor : *defaultDigitalArchivePdfProcessor();
}

// The key's hex text is hashed as it stands, not the bytes it spells, so with the default
// processor "AB" and "ab" give different hashes; the caller must settle the case first.
Result<std::string> archiveKeyHash(const Context& ctx, const digitalArchivePdfProcessor& processor,
                                   std::string_view keyHex) {
  auto hashes = processor.Hash(keyHex);
  if (!hashes) return fail(hashes.error());
  std::string hash = hashes->GetHash(model::HashAlgorithmKeccak256, model::HashSourceWholeDocument);
  if (hash.empty()) {
    log::Error(ctx, std::string(MessageFailedToHashEncryptionKey));
    return fail(platform::errors::NewError(ctx, platform::errors::CodeUnknownError, MessageFailedToHashEncryptionKey));
  }
  return hash;
}

}  // namespace tess::pdf::client

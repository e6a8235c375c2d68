#pragma once
// TslmClient: the face of the document module for the rest of the system — archive transfer
// (archive.hpp), signature-request link resolution (signature_request.hpp), key unlocking
// (pdf/links) and remote signing (signing.hpp), all over one document REST client. Every
// operation passes its arguments on unchanged with the facade's REST client and the default
// collaborators (processors, storage driver), and returns the target's failures unchanged.
//
// One is built per command or server request over api::NewClient and shared with the archive
// link service; it holds no mutable state.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/result.hpp"
#include "pdf/api/client.hpp"
#include "pdf/client/archive.hpp"
#include "pdf/client/signature_request.hpp"
#include "pdf/client/signing.hpp"
#include "pdf/links/links.hpp"
#include "pdf/model/model.hpp"

namespace tess::pdf::client {

class TslmClient {
 public:
  virtual ~TslmClient() = default;

  // Embeds a signature value given in standard padded base64 (whatever digests the PDF side
  // computes), with no validation material.
  virtual Result<AddSignatureDocument> AddSignatureDirect(const Context& ctx, const AddSignatureDocument& document,
                                                          const model::SignatureOptions& options,
                                                          const std::string& signatureValue) const = 0;
  virtual Result<FileURI> DecryptPasswordProtectedEncryptionKey(const Context& ctx, const FileURI& file,
                                                                std::string_view password) const = 0;
  // The decrypted document of an archive link and its download metadata.
  virtual Result<ArchiveDocument> FetchDocument(const Context& ctx, std::string_view link,
                                                std::string_view password) const = 0;
  // The same, compared with `known` first: when the archived document is those very bytes, the
  // result is `same`, without content. This default fetches and compares.
  virtual Result<ArchiveDocument> FetchDocumentComparing(const Context& ctx, std::string_view link,
                                                         std::string_view password, std::string_view known) const {
    auto fetched = FetchDocument(ctx, link, password);
    if (fetched && fetched->content == known) {
      std::string().swap(fetched->content);
      fetched->same = true;
    }
    return fetched;
  }
  virtual Result<SignatureRequestURI> ResolveSignatureRequestURL(
      const Context& ctx, std::string_view link, std::string_view password,
      const ResolveSignatureRequestURLOptions& options = {}) const = 0;
  virtual Result<std::vector<AddSignatureDocument>> SignDocuments(const Context& ctx,
                                                                  std::vector<AddSignatureDocument>& documents,
                                                                  const std::string& signerToken,
                                                                  const model::SignatureOptions& options,
                                                                  const model::FileStatusHandler& handler) const = 0;
  // Archives a new, appended or overridden document (previous: the archived version, none for a
  // new document). The stored document is `document` itself: nothing is handed back.
  virtual Result<void> StoreDocument(const Context& ctx, const model::DocumentStore& store,
                                            std::optional<std::string_view> previous, std::string_view document,
                                            std::string_view version, std::string_view link,
                                            std::string_view password, std::string_view bucket) const = 0;
  // Stores a file under a key (64 hex digits) and returns its download URL.
  virtual Result<std::string> StoreFile(const Context& ctx, const model::DocumentStore& store,
                                        std::string_view content, std::string_view keyHex,
                                        std::string_view bucket) const = 0;
};

using TslmClientPtr = std::shared_ptr<const TslmClient>;

// The facade over a REST client; the clock serves the signing time and the poll's waits.
TslmClientPtr NewTslmClient(api::ClientPtr apiClient, const Clock& clock = RealClock());

}  // namespace tess::pdf::client

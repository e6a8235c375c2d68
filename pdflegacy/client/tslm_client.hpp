#pragma once
// The legacy document client's facade: four operations over one legacy REST client, each
// passing its arguments on and its results back unchanged.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/result.hpp"
#include "pdflegacy/api/client.hpp"
#include "pdflegacy/client/lock.hpp"
#include "pdflegacy/client/signing.hpp"
#include "pdflegacy/client/transfer.hpp"

namespace tess::pdflegacy::client {

class TslmClient {
 public:
  virtual ~TslmClient() = default;
  virtual Result<std::vector<AddSignatureFile>> AddSignature(const Context& ctx, const std::string& name,
                                                             const model::Jurisdiction& jurisdiction,
                                                             const model::LegalWeight& legalWeight,
                                                             const std::string& identityProof,
                                                             const model::SignaturePosition& position,
                                                             std::vector<AddSignatureFile> files) const = 0;
  virtual Result<FetchedDocument> FetchDocument(const Context& ctx, const std::string& link,
                                                const std::string& password) const = 0;
  // No locker (and no error) when the platform does not know the document.
  virtual Result<FileLockerPtr> LockFile(const Context& ctx, const std::string& link) const = 0;
  virtual Result<std::string> StoreDocument(const Context& ctx, const model::DocumentStore& store,
                                            const std::optional<std::string>& previous, const std::string& content,
                                            const std::string& version, const std::string& link) const = 0;
};

using TslmClientPtr = std::shared_ptr<const TslmClient>;

// The clock drives the write lock's renewal and the sign request's poll; it must outlive the
// facade.
TslmClientPtr NewTslmClient(ClientPtr apiClient, const Clock& clock = RealClock());

}  // namespace tess::pdflegacy::client

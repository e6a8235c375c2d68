/*
 * Implements the client facade as a thin adapter over the free functions of the client namespace.
 * Each call adds the stored REST client to the caller's arguments, and the signing and locking
 * calls are also given the stored clock. Beyond those two members the object keeps no state
 * between calls.
 */
#include "pdflegacy/client/tslm_client.hpp"

namespace tess::pdflegacy::client {

namespace {

class defaultTslmClient final : public TslmClient {
 public:
  defaultTslmClient(ClientPtr apiClient, const Clock& clock) : apiClient_(std::move(apiClient)), clock_(clock) {}

  Result<std::vector<AddSignatureFile>> AddSignature(const Context& ctx, const std::string& name,
                                                     const model::Jurisdiction& jurisdiction,
                                                     const model::LegalWeight& legalWeight,
                                                     const std::string& identityProof,
                                                     const model::SignaturePosition& position,
                                                     std::vector<AddSignatureFile> files) const override {
    // The client:: prefix is required here and in the methods below: inside the class the bare
    // name finds the member function, which hides the free function of the same name.
    return client::AddSignature(ctx, apiClient_, nullptr, name, jurisdiction, legalWeight, identityProof, position,
                                std::move(files), {.clock = &clock_});
  }

  Result<FetchedDocument> FetchDocument(const Context& ctx, const std::string& link,
                                        const std::string& password) const override {
    return client::FetchDocument(ctx, apiClient_, nullptr, link, password);
  }

  Result<FileLockerPtr> LockFile(const Context& ctx, const std::string& link) const override {
    return client::LockFile(ctx, apiClient_, link, clock_);
  }

  Result<std::string> StoreDocument(const Context& ctx, const model::DocumentStore& store,
                                    const std::optional<std::string>& previous, const std::string& content,
                                    const std::string& version, const std::string& link) const override {
    return client::StoreDocument(ctx, apiClient_, nullptr, nullptr, store, previous, content, version, link);
  }

 private:
  ClientPtr apiClient_;
  // Held by reference, so nothing here keeps the clock alive; a temporary given to NewTslmClient
  // would dangle as soon as the calling statement ends.
  const Clock& clock_;
};

}  // namespace

TslmClientPtr NewTslmClient(ClientPtr apiClient, const Clock& clock) {
  return std::make_shared<defaultTslmClient>(std::move(apiClient), clock);
}

}  // namespace tess::pdflegacy::client

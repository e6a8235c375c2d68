/*
 * Forwards each operation to a free function that does the work, adding at most the held REST
 * client, the clock and null pointers that select the default collaborators. Only
 * AddSignatureDirect has a step of its own: it wraps a ready-made signature value in a signing
 * callback. The two members are set at construction and only read afterwards, so no call depends
 * on an earlier one. Callers get the class through NewTslmClient and see just the abstract
 * interface.
 */
#include "pdf/client/tslm_client.hpp"

#include "pdf/crypt/encoding.hpp"

namespace tess::pdf::client {

namespace {

class defaultTslmClient final : public TslmClient {
 public:
  defaultTslmClient(api::ClientPtr apiClient, const Clock& clock) : apiClient_(std::move(apiClient)), clock_(&clock) {}

  Result<AddSignatureDocument> AddSignatureDirect(const Context& ctx, const AddSignatureDocument& document,
                                                  const model::SignatureOptions& options,
                                                  const std::string& signatureValue) const override {
    // The callback ignores both of its arguments, because the signature already exists and nothing
    // is computed from the data to be signed. Decoding happens inside it, so malformed base64
    // surfaces as a signing failure when the callback runs. It captures signatureValue by
    // reference and is therefore valid only during this call.
    writer::SigningCallback sign = [&](const std::string&, const std::string&) -> Result<writer::SignatureComponents> {
      auto value = crypt::Base64StdDecode(signatureValue);
      if (!value) return fail(value.error());
      return writer::SignatureComponents{std::move(*value), std::nullopt};
    };
    return AddSignature(ctx, nullptr, sign, document, options);
  }

  Result<FileURI> DecryptPasswordProtectedEncryptionKey(const Context& ctx, const FileURI& file,
                                                        std::string_view password) const override {
    return links::DecryptPasswordProtectedEncryptionKey(ctx, file, password);
  }

  Result<ArchiveDocument> FetchDocument(const Context& ctx, std::string_view link,
                                        std::string_view password) const override {
    // The client:: qualifier is needed: inside the class the bare name would find this member
    // function and hide the free one.
    return client::FetchDocument(ctx, *apiClient_, nullptr, link, password);
  }

  Result<ArchiveDocument> FetchDocumentComparing(const Context& ctx, std::string_view link, std::string_view password,
                                                 std::string_view known) const override {
    // Replaces the base class default, which fetches the content and compares it afterwards; here
    // `known` goes down with the request, so the comparison is left to the fetch itself.
    return client::FetchDocument(ctx, *apiClient_, nullptr, link, password, known);
  }

  Result<SignatureRequestURI> ResolveSignatureRequestURL(const Context& ctx, std::string_view link,
                                                         std::string_view password,
                                                         const ResolveSignatureRequestURLOptions& options) const override {
    return client::ResolveSignatureRequestURL(ctx, apiClient_, nullptr, link, password, options);
  }

  Result<std::vector<AddSignatureDocument>> SignDocuments(const Context& ctx, std::vector<AddSignatureDocument>& documents,
                                                          const std::string& signerToken,
                                                          const model::SignatureOptions& options,
                                                          const model::FileStatusHandler& handler) const override {
    // `documents` is passed on as the caller's own non-const vector, so changes made to it while
    // signing are visible to the caller.
    return client::SignDocuments(ctx, *apiClient_, nullptr, documents, signerToken, options, handler, *clock_);
  }

  Result<void> StoreDocument(const Context& ctx, const model::DocumentStore& store,
                                    std::optional<std::string_view> previous, std::string_view document,
                                    std::string_view version, std::string_view link, std::string_view password,
                                    std::string_view bucket) const override {
    return client::StoreDocument(ctx, apiClient_, nullptr, nullptr, store, previous, document, version, link, password,
                                 bucket);
  }

  Result<std::string> StoreFile(const Context& ctx, const model::DocumentStore& store, std::string_view content,
                                std::string_view keyHex, std::string_view bucket) const override {
    return client::StoreFile(ctx, apiClient_, nullptr, nullptr, store, content, keyHex, bucket);
  }

 private:
  api::ClientPtr apiClient_;
  // Points at the clock given to the constructor and does not own it, so that clock must outlive
  // the client.
  const Clock* clock_;
};

}  // namespace

TslmClientPtr NewTslmClient(api::ClientPtr apiClient, const Clock& clock) {
  return std::make_shared<defaultTslmClient>(std::move(apiClient), clock);
}

}  // namespace tess::pdf::client

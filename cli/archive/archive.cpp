/*
 * Works out archive ids from links, draws new ids and passes document transfers to the document
 * client. An id is cut from the parsed path of a link; looking up a document's id resolves the
 * link first, while the conditional store uses the link as given. Both the id drawing and the
 * conditional store ask the short-link service whether an id is taken, and treat a failed answer
 * as an error rather than as "free". The service holds only its two clients and a reference to the
 * random source.
 */
#include "cli/archive/archive.hpp"

#include <array>
#include <cstdint>

#include "platform/errors/errors.hpp"
#include "net/url.hpp"

namespace tess::cli::archive {

// GenerateID indexes the alphabet with a value from 0 to 63, so a shorter one would be read past
// its end and a longer one would have characters that are never drawn.
static_assert(kIDAlphabet.size() == 64);

Result<std::string> getDigitalArchiveId(const Context& ctx, std::string_view link) {
  auto u = net::URL::Parse(link);
  if (!u) return fail(platform::errors::NewError(ctx, platform::errors::CodeUnknownError, "Unable to parse uri"));
  const std::string& path = u->Path;
  const auto slash = path.rfind('/');
  // A path without a slash is the id as a whole, so the bare link "word" gives "word".
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Result<std::string> DocumentIDFromLink(const Context& ctx, const api::Client& apiClient, std::string_view link) {
  // Returns before the resolver is asked, so an empty link costs no request.
  if (link.empty()) return std::string();
  auto resolved = apiClient.TryResolveShortenedURL(ctx, std::string(link));
  if (!resolved) return fail(resolved.error());
  return getDigitalArchiveId(ctx, *resolved);
}

namespace {

class defaultService final : public Service {
 public:
  defaultService(api::ClientPtr apiClient, pdf::client::TslmClientPtr tslmClient, const Random& random)
      : apiClient_(std::move(apiClient)), tslmClient_(std::move(tslmClient)), random_(random) {}

  Result<void> AppendDocument(const Context& ctx, const pdf::model::DocumentStore& store,
                                     std::string_view previous, std::string_view document, std::string_view version,
                                     std::string_view link, std::string_view password) const override {
    // The previous text always arrives as a present optional, even when it is empty; that is what
    // tells an append from the first store below, which passes nullopt.
    return tslmClient_->StoreDocument(ctx, store, previous, document, version, link, password, "");
  }

  Result<pdf::client::ArchiveDocument> FetchDocument(const Context& ctx, std::string_view link,
                                                     std::string_view password) const override {
    return tslmClient_->FetchDocument(ctx, link, password);
  }

  Result<pdf::client::ArchiveDocument> FetchDocumentComparing(const Context& ctx, std::string_view link,
                                                              std::string_view password,
                                                              std::string_view known) const override {
    return tslmClient_->FetchDocumentComparing(ctx, link, password, known);
  }

  Result<std::string> GenerateID(const Context& ctx, std::string_view base) const override {
    for (int draw = 0; draw < kIDDraws; ++draw) {
      std::array<std::uint8_t, kIDLength> bytes{};
      if (auto r = random_.Fill(bytes); !r) return fail(r.error());
      std::string id(kIDLength, '\0');
      // The mask keeps the low 6 bits. As 256 is a multiple of 64, each character stands for
      // exactly four byte values, so uniform bytes give uniform characters: 20 and 84 both give
      // 'i'.
      for (std::size_t i = 0; i < kIDLength; ++i) id[i] = kIDAlphabet[bytes[i] & 63];
      auto taken = apiClient_->ShortenerExists(ctx, id);
      // A failed lookup ends the drawing at once; only an id known to be taken leads to another
      // draw.
      if (!taken) return fail(taken.error());
      if (!*taken) return std::string(base) + "/" + id;
    }
    return fail(platform::errors::NewError(ctx, platform::errors::CodeUnknownError,
                                      "failed to generated unique nanoid, retries count exceeded"));
  }

  Result<std::string> GetDocumentID(const Context& ctx, std::string_view link) const override {
    return DocumentIDFromLink(ctx, *apiClient_, link);
  }

  Result<void> StoreDocument(const Context& ctx, const pdf::model::DocumentStore& store,
                                    std::string_view document, std::string_view link,
                                    std::string_view password) const override {
    return tslmClient_->StoreDocument(ctx, store, std::nullopt, document, "", link, password, "");
  }

  Result<void> StoreDocumentIfRequired(const Context& ctx, const pdf::model::DocumentStore& store,
                                              std::string_view link, std::string_view document,
                                              std::string_view password) const override {
    // The id comes from the link as written, without resolving it: the question is whether this
    // very link is registered, not where it leads.
    auto id = getDigitalArchiveId(ctx, link);
    if (!id) return fail(id.error());
    auto known = apiClient_->ShortenerExists(ctx, *id);
    if (!known) return fail(known.error());
    if (*known) return {};
    return StoreDocument(ctx, store, document, link, password);
  }

 private:
  api::ClientPtr apiClient_;
  pdf::client::TslmClientPtr tslmClient_;
  const Random& random_;
};

}  // namespace

ServicePtr NewService(api::ClientPtr apiClient, pdf::client::TslmClientPtr tslmClient, const Random& random) {
  return std::make_shared<defaultService>(std::move(apiClient), std::move(tslmClient), random);
}

}  // namespace tess::cli::archive

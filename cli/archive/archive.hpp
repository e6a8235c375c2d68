#pragma once
// The archive link service: the document service's view of the digital archive. Transfers go
// through the document client facade, questions about short links through the platform API
// client. Its own decisions are the archive id of a link (the last segment of its path), that a
// document is stored only when the short-link service does not know its link yet, and the
// bounded drawing of fresh archive ids.
//
// Immutable once built; may be shared by concurrent callers.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/result.hpp"
#include "cli/api/client.hpp"
#include "pdf/client/tslm_client.hpp"
#include "pdf/model/model.hpp"

namespace tess::cli::archive {

class Service {
 public:
  virtual ~Service() = default;
  // Stores `document` as a later version of `previous` (the upload must match `version`).
  virtual Result<void> AppendDocument(const Context& ctx, const pdf::model::DocumentStore& store,
                                             std::string_view previous, std::string_view document,
                                             std::string_view version, std::string_view link,
                                             std::string_view password) const = 0;
  virtual Result<pdf::client::ArchiveDocument> FetchDocument(const Context& ctx, std::string_view link,
                                                             std::string_view password) const = 0;
  // The same, compared with `known` (see TslmClient::FetchDocumentComparing).
  virtual Result<pdf::client::ArchiveDocument> FetchDocumentComparing(const Context& ctx, std::string_view link,
                                                                      std::string_view password,
                                                                      std::string_view known) const = 0;
  // base + "/" + an 11-character id that the short-link service does not hold (at most 10 draws).
  virtual Result<std::string> GenerateID(const Context& ctx, std::string_view base) const = 0;
  virtual Result<std::string> GetDocumentID(const Context& ctx, std::string_view link) const = 0;
  // Stores a new document (no previous version, default bucket).
  virtual Result<void> StoreDocument(const Context& ctx, const pdf::model::DocumentStore& store,
                                            std::string_view document, std::string_view link,
                                            std::string_view password) const = 0;
  // Stores the document only when the short-link service does not know the link's archive id;
  // otherwise stores nothing.
  virtual Result<void> StoreDocumentIfRequired(const Context& ctx, const pdf::model::DocumentStore& store,
                                                      std::string_view link, std::string_view document,
                                                      std::string_view password) const = 0;
};

using ServicePtr = std::shared_ptr<const Service>;

// `random` serves the id draws (the secure source in production) and must outlive the service.
ServicePtr NewService(api::ClientPtr apiClient, pdf::client::TslmClientPtr tslmClient,
                      const Random& random = SecureRandom());

// The archive id of a link: the last segment of its decoded path ("" when the path ends with
// "/"); query and fragment play no part. A link that does not parse is the Error
// "unknown_error" / "Unable to parse uri".
Result<std::string> getDigitalArchiveId(const Context& ctx, std::string_view link);

// The archive id of the document a link stands for, short links resolved first; "" for "".
Result<std::string> DocumentIDFromLink(const Context& ctx, const api::Client& apiClient, std::string_view link);

// The alphabet of generated archive ids, indexed by the low 6 bits of a random byte.
inline constexpr std::string_view kIDAlphabet = "_-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
inline constexpr std::size_t kIDLength = 11;
inline constexpr int kIDDraws = 10;

}  // namespace tess::cli::archive

#pragma once
// Helpers shared by the service's operation files (not for callers outside cli/service).

#include <istream>
#include <map>
#include <optional>
#include <set>
#include <vector>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "cli/service/requests.hpp"
#include "cli/service/service.hpp"

namespace tess::cli::service {

// The placeholder that lists the characters a template's font must hold; it prints as nothing.
inline constexpr std::string_view kCharsetPlaceholder =
    "{{1234567890abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
    "àáâãäåæçèéêëìíîïñòóôõöøùúûüýÿÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÑÒÓÔÕÖØÙÚÛÜÝ$@& :;.,+-_/\\()[]{}'´`\"©®™}}";

// The whole stream from its start; the stream is rewound afterwards.
Result<std::string> readAll(std::istream& in);

// The document in memory: an in-memory document as it is, any other stream read once, from its
// start, into a new one. What reads a document whole several times (the preparation check, the
// metadata with its hashes, the signing) then shares one copy and hashes it once. A new copy is
// handed over (reader::HandedOver): its preparation may let go of it while reading it last.
Result<DocumentPtr> inMemory(const DocumentPtr& document);
// The bytes of an in-memory document, shared with it; none for any other stream.
std::shared_ptr<const std::string> sharedBytes(const std::istream& document);

// Service::Prepare on a reference of its own: the document is let go as soon as it is read, so
// that a caller that hands over the only reference to it does not hold it while the prepared
// document is stored.
// `onPrepared` (when set) is called with the prepared bytes before they are stored; `user`, when
// given, is the account the caller has just read (it is not asked for again).
Result<PrepareResult> prepareOwning(const Context& ctx, const Service& s, FileReference file,
                                    const PrepareParams& params, const OnPreparedBytes& onPrepared = nullptr,
                                    const api::User* user = nullptr);

// "unable_to_process_input_file" / "Missing file content".
Err missingFileContent(const Context& ctx);

bool isPadesSign(const Context& ctx, std::string_view scope, const api::User& user);
std::map<std::string, std::string> watermarkReplacements(const api::User& user);
Result<json::Json> getTemplateURLsForScope(const json::Json& feature, std::string_view scope);
// The template URL for the scope and language, "" for none.
Result<std::string> getWatermarkPath(bool digitalArchive, const language::Tag& lang, std::string_view scope,
                                     const api::User& user);
// The template bytes, none without a template.
Result<std::optional<std::string>> getWatermark(const Context& ctx, const archive::download::Client& httpClient,
                                                const language::Tag& lang, std::string_view scope,
                                                bool digitalArchive, const api::User& user);

// The link with the key (hex) as padded URL-safe base64 fragment; no fragment for an empty key.
Result<std::string> linkWithKey(std::string_view link, std::string_view keyHex);

// ---- archives built in memory ----

// A zip archive built in memory: Deflate entries that carry only their names.
class MemoryZip {
 public:
  MemoryZip();
  ~MemoryZip();
  MemoryZip(const MemoryZip&) = delete;
  MemoryZip& operator=(const MemoryZip&) = delete;
  // Adds an entry (the name as given); `zeroTime` writes zero DOS date and time fields.
  Result<void> Add(const std::string& name, std::string data, bool zeroTime = false);
  // The finished archive's bytes.
  Result<std::string> Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A name for a zip entry from platform data: its last path element with control characters,
// drive prefixes and dot-only names removed; "" when nothing usable is left.
std::string safeEntryName(std::string_view name);
// `name`, or when `taken` holds it already, the first free "stem (n).ext"; the result is added
// to `taken`.
std::string uniqueEntryName(std::string name, std::set<std::string>& taken);

// ---- links ----

// The link up to, not including, its first "#".
std::string removeURLFragment(std::string_view link);
// An absolute URI or an absolute path.
bool isValidURL(std::string_view link);
// The signer token of a link: "t" when not empty, else "signerToken" (even empty), else "".
Result<std::string> getSignerToken(std::string_view link);
// The "process_id" of a one-shot link (read before any fragment).
Result<std::string> getProcessID(std::string_view link);
// The key part of a link's fragment: the text before its first "&".
Result<std::string> getURLFragment(std::string_view link);
extern const Err ErrNoProcessID;

// The signer identities of the files, one concurrent lookup per file; a file the platform does
// not know (404) has none. The list is in file order, duplicates (by uid) removed.
Result<std::vector<api::Identity>> getIdentitiesByFileIDs(const Context& ctx, const std::vector<std::string>& fileIDs,
                                                          const api::Client& client);

// ---- PAdES signing in a registration ----

// The theme values the PDF writer applies to the signature card and page.
using BrandConfig = std::map<std::string, std::string>;

// The JSON of a registration's signature card.
struct SignatureCardConfig {
  std::string Name{};
  std::string FreeText1{};
  std::string FreeText2{};
  bool AddDate = false;
  bool HideBottomLineOne = false;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = SignatureCardConfig;
    return std::tuple{field("name", &T::Name), field("freeText1", &T::FreeText1), field("freeText2", &T::FreeText2),
                      field("addDate", &T::AddDate), field("hideBottomLineOne", &T::HideBottomLineOne)};
  }
};

api::Identity identityFromUser(const api::User& user);
api::Identity findMatchingIdentity(const Context& ctx, std::string_view legalWeight, std::string_view jurisdiction,
                                   const api::User& user);
// The signer's name: the matching identity's names for "qes", and for "ses" unless they are
// blank; otherwise the user's e-mail address.
std::string buildFullName(const Context& ctx, std::string_view legalWeight, std::string_view jurisdiction,
                          const api::User& user);
BrandConfig brandingFromCustomTheme(const Context& ctx, const std::map<std::string, std::string>& settings);
BrandConfig BrandConfigFromEntitySettings(const Context& ctx, std::string_view legalWeight, std::string_view themeName,
                                          const api::EntitySettings& settings);
// The requested legal weight in lower case; "" and "standard" sign as "ses".
std::string padesLegalWeight(std::string_view requested);
Result<tess::pdf::model::SignatureOptions> padesSignatureOptions(const Context& ctx, const api::User& user,
                                                                 const RegisterParams& params,
                                                                 std::string_view legalWeight,
                                                                 const std::string& signerName, BrandConfig brandConfig,
                                                                 const std::string& signatureImage);
// The registration's PAdES branch, after the document was prepared: signs under the archive's
// write lock and stores the signed version.
Result<DocumentPtr> registerPades(const Context& ctx, const Service& s, const api::User& user,
                                  const FileReference& file, const RegisterParams& params, const DocumentPtr& document,
                                  const tess::pdf::model::PdfMetadata& metadata);

// The report of one envelope item: legal weight, jurisdiction, status and the times that are set.
EnvelopeItemRepresentation envelopeItemOf(const api::EnvelopeItem& item);

}  // namespace tess::cli::service

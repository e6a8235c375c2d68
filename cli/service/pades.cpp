// PAdES signing inside a registration: the archived document's write lock, the check that the
// local copy is the archive's newest version, the signer's name and signature appearance from
// the user, the entity settings and the theme, the remote signing, and the archiving of the
// signed version.
#include <algorithm>
#include <cctype>
#include <functional>

#include "cli/service/internal.hpp"
#include "net/url.hpp"
#include "pdf/storage/storage.hpp"
#include "platform/errors/errors.hpp"
#include "servicekit/log.hpp"

namespace tess::cli::service {

namespace log = tess::servicekit::log;
namespace errors = tess::platform::errors;
namespace model = tess::pdf::model;
using json::Json;

namespace {

// Signs a document through a remote service and, where asked or already archived, writes the
// signed version to the archive. registerPades drives it: it takes the unsigned bytes, builds the
// keyed link, locks, compares with the archive, works out name and appearance, signs, and then
// appends, stores or just returns the result. The lock comes before the comparison and is held
// until after the write, so that the version compared is the version replaced. The helpers above
// it turn user, settings and theme into signature options in layers, where a later layer
// overwrites an earlier one.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool equalFold(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

std::string trim(std::string_view s) {
  // Blank text gives an empty string. Otherwise the first and last kept positions are both
  // included, hence the + 1: for " Ann " they are 1 and 3, and three characters are copied.
  const auto b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return "";
  const auto e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

// The %s is passed on unfilled as part of the text; the name is not inserted here.
const std::pair<const char*, const char*> kPartnerTexts[] = {
    {"i18n.de.pdfSignature.signedVia", "%s hat signiert - Powered by Tessellarium"},
    {"i18n.en.pdfSignature.signedVia", "%s has signed - Powered by Tessellarium"},
    {"i18n.fr.pdfSignature.signedVia", "%s a signé - Powered by Tessellarium"},
    {"i18n.it.pdfSignature.signedVia", "%s ha firmato - Powered by Tessellarium"},
    {"i18n.de.signatureCard.signedVia", "%s - Powered by Tessellarium"},
    {"i18n.en.signatureCard.signedVia", "%s - Powered by Tessellarium"},
    {"i18n.fr.signatureCard.signedVia", "%s - Powered by Tessellarium"},
    {"i18n.it.signatureCard.signedVia", "%s - Powered by Tessellarium"},
};

// Overwrites entries already in the config, so it has to run after the custom theme and the
// settings were applied. For guests the four signatureCard texts lose their %s, while the
// pdfSignature texts keep it.
void setTranslations(BrandConfig& cfg, bool guest) {
  for (const auto& [key, text] : kPartnerTexts) {
    std::string value = text;
    if (guest && std::string_view(key).find(".signatureCard.") != std::string_view::npos)
      value = " - Powered by Tessellarium";
    cfg[key] = value;
  }
}

std::map<std::string, std::string> settingsMap(const api::EntitySettings& settings) {
  std::map<std::string, std::string> m;
  for (const auto& s : settings) m[s.ID] = s.Value;  // a later entry wins
  return m;
}

// The archive link with the document key: the metadata's link when it carries its key, else
// with the key of the link the document was opened from, the key kept in the metadata, or the
// registration's key.
Result<std::string> keyedArchiveLink(const model::PdfMetadata& md, const FileReference& file,
                                     const RegisterParams& params) {
  const auto& da = md.DocumentOptions.DigitalArchiveOptions;
  const std::string& uri = da.Uri;
  // An empty link is returned as a success, not an error, and a link that already has a fragment
  // is left alone so that it never gets a second key.
  if (uri.empty() || uri.find('#') != std::string::npos) return uri;
  // The fragment is copied with its # sign: a metadata link u and an opening link x#k give u#k.
  if (const auto hash = file.URL.find('#'); hash != std::string::npos) return uri + file.URL.substr(hash);
  if (!da.EncryptionKey.empty()) return linkWithKey(uri, da.EncryptionKey);
  if (!params.PrepareParams.EncryptionHexKey.empty()) return linkWithKey(uri, params.PrepareParams.EncryptionHexKey);
  return uri;
}

// Ends the lock's renewal on every way out of the signing.
struct LockGuard {
  // Held by reference, so the context must outlive the guard.
  const Context& ctx;
  tess::pdflegacy::client::FileLockerPtr locker;
  ~LockGuard() {
    // A null locker means that nothing was locked and there is nothing to release.
    if (locker) locker->Unlock(ctx);
  }
};

// The archived document moved on from the version this signing started from.
Err newerVersionError(const Context& ctx, std::optional<Err> cause = std::nullopt) {
  // The check before signing has no underlying error to attach; a conflict while appending passes
  // the storage error as the cause.
  return errors::NewError(ctx, "da_have_newer_version",
                          "This document doesn't match with newest version. Does anybody signed in the meantime? "
                          "Was the document edited?",
                          std::move(cause));
}

}  // namespace

// Fills just the two name fields and leaves id, status and level at their defaults. Middle names
// join the given name: Ann and Maria become "Ann Maria".
api::Identity identityFromUser(const api::User& user) {
  api::Identity id;
  id.GivenName = user.FirstName;
  if (!user.MiddleNames.empty()) id.GivenName += " " + user.MiddleNames;
  id.FamilyName = user.LastName;
  return id;
}

// Takes the first identity, in the user's own order, that passes the status, level and
// jurisdiction tests. It has no error result: when none fits, even for qes, the name comes from
// the user account.
api::Identity findMatchingIdentity(const Context& ctx, std::string_view legalWeight, std::string_view jurisdiction,
                                   const api::User& user) {
  // Compared by exact case, so the weight must already be in lower case; registerPades gets it
  // from padesLegalWeight.
  if (legalWeight != "qes") {
    log::Info(ctx, "using user based identity (not QES)");
    return identityFromUser(user);
  }
  for (const auto& id : user.Identities) {
    if (id.Status != "ready-to-sign" && id.Status != "verified") {
      log::Debug(ctx, "skipping identity because of wrong status", log::String("identity_id", id.UID),
                 log::String("identity_status", id.Status));
      continue;
    }
    if (!equalFold(id.SignatureLevel, legalWeight)) {
      log::Debug(ctx, "skipping identity because of signature level", log::String("identity_id", id.UID),
                 log::String("identity_signature_level", id.SignatureLevel));
      continue;
    }
    if (!equalFold(id.SignatureJurisdiction, jurisdiction)) {
      log::Debug(ctx, "skipping identity because of signature jurisdiction", log::String("identity_id", id.UID),
                 log::String("identity_signature_jurisdiction", id.SignatureJurisdiction));
      continue;
    }
    log::Info(ctx, "using identity", log::String("identity_id", id.UID));
    return id;
  }
  log::Info(ctx, "using user based identity");
  return identityFromUser(user);
}

// The weight decides what the signature shows: qes uses the identity's name, ses uses the name or,
// if that is blank, the email, and another weight such as aes uses the email.
std::string buildFullName(const Context& ctx, std::string_view legalWeight, std::string_view jurisdiction,
                          const api::User& user) {
  const api::Identity id = findMatchingIdentity(ctx, legalWeight, jurisdiction, user);
  const std::string full = id.GivenName + " " + id.FamilyName;
  if (legalWeight == "qes") return full;
  // The joined name contains a space even when both parts are empty, so a plain empty() test would
  // never find it blank.
  if (legalWeight == "ses" && !trim(full).empty()) return full;
  return user.Email;
}

// Branding is optional, so a missing, unreadable or oddly shaped theme gives an empty config and a
// log entry at most, and signing goes on.
BrandConfig brandingFromCustomTheme(const Context& ctx, const std::map<std::string, std::string>& settings) {
  BrandConfig out;
  auto it = settings.find("custom_theme");
  if (it == settings.end() || it->second.empty()) return out;
  auto theme = json::ParseText(it->second);
  if (!theme || !theme->is_object()) {
    // Valid JSON such as a list parses without an error, so that case needs an error text of its
    // own for the log.
    Err e = theme ? Err::text("custom theme is not a JSON object") : theme.error();
    log::Error(ctx, "Failed to parse custom theme JSON", log::ErrorAttr(e), log::String("custom_theme", it->second));
    return out;
  }
  auto card = theme->find("signature_card");
  if (card == theme->end() || !card->is_object()) return out;
  for (const auto& [key, value] : card->items()) {
    if (value.is_string()) {
      out[key] = value.get<std::string>();
    } else {
      // One bad value is skipped by itself; the string values around it still apply.
      log::Warn(ctx, "signature card brand value not a string", log::String("key", key), log::Any("value", value));
    }
  }
  return out;
}

// Applies its sources from weakest to strongest: custom theme, then the single brand settings,
// then the rules tied to the theme name. Reordering these steps changes which colour or badge
// wins.
BrandConfig BrandConfigFromEntitySettings(const Context& ctx, std::string_view legalWeight, std::string_view themeName,
                                          const api::EntitySettings& settings) {
  const auto m = settingsMap(settings);
  BrandConfig cfg = brandingFromCustomTheme(ctx, m);
  if (auto it = m.find("brand.color.primary"); it != m.end()) cfg["color.primary"] = it->second;
  if (auto it = m.find("brand.icon.url"); it != m.end()) cfg["signatureCard.badge.image"] = it->second;
  // The whole name must match, so zuv-pro themes do not come in here. With a weight of ses or aes
  // the brand is left as configured.
  if (equalFold(themeName, "zuv") && legalWeight != "ses" && legalWeight != "aes") {
    cfg["signatureCard.badge.image"] = "_remove_";
    cfg["color.brandPrimary600"] = "000000";
    setTranslations(cfg, false);
  }
  if (themeName.starts_with("zuv-pro")) {
    // Only fills a gap: a badge from the custom theme or the settings is kept, whereas the block
    // above replaces it.
    if (!cfg.contains("signatureCard.badge.image")) cfg["signatureCard.badge.image"] = "_remove_";
    if (themeName.ends_with("guest")) {
      setTranslations(cfg, true);
      cfg["color.brandPrimary600"] = "000000";
    }
  }
  return cfg;
}

// Brings the weight into the lower-case form that the comparisons elsewhere rely on: empty and
// "Standard" become ses, and "QES" becomes qes. Unknown words pass through in lower case and are
// not refused here.
std::string padesLegalWeight(std::string_view requested) {
  std::string w = lower(requested);
  if (w.empty() || w == "standard") return "ses";
  return w;
}

// Builds the options in layers: the user's account, the theme, the name overwrite, then the
// signature card. The one failure is a signature card that does not parse.
Result<model::SignatureOptions> padesSignatureOptions(const Context& /*ctx*/, const api::User& user,
                                                      const RegisterParams& params, std::string_view legalWeight,
                                                      const std::string& signerName, BrandConfig brandConfig,
                                                      const std::string& signatureImage) {
  model::SignatureOptions o;
  // These users are shown with title, external account id, affiliation and location, and their
  // email is left unset; others get name and email.
  if (user.VerifiedBy == "ZUV") {
    o.Name = user.Title.empty() ? signerName : user.Title + " " + signerName;
    o.Username = user.ExternalAccountId;
    o.FreeTextLineOne = user.Affiliation;
    o.FreeTextLineTwo = user.Location;
  } else {
    o.Name = signerName;
    o.Email = user.Email;
  }
  o.LegalWeight = std::string(legalWeight);
  o.Jurisdiction = lower(params.Metadata.Jurisdiction);
  o.BrandConfig = std::move(brandConfig);
  o.SignatureImage = signatureImage;
  o.AddDate = true;
  const std::string theme = user.Theme_ ? user.Theme_->Name : "";
  if (theme.starts_with("zuv-pro")) {
    if (theme.ends_with("guest")) {
      // Rebuilds the name with the title whatever the branch above chose. Without a title the join
      // starts with a space, which trim removes.
      o.Name = trim(user.Title + " " + signerName);
      o.Email = "";
    } else {
      o.Username = user.ExternalAccountId;
    }
  }
  // Clears the email, image and free text as well as replacing the name, so that the account's own
  // details do not appear beside the name given.
  if (!params.NameOverwrite.empty()) {
    o.Name = params.NameOverwrite;
    o.Username = params.NameOverwrite;
    o.Email = "";
    o.SignatureImage = "";
    o.FreeTextLineOne = "";
    o.FreeTextLineTwo = "";
  }
  // Comes after the overwrite, so the card's name and free text win when both are given. Username,
  // email and image stay as the earlier steps left them.
  if (!params.SignatureCard.empty()) {
    auto card = json::Unmarshal<SignatureCardConfig>(params.SignatureCard);
    if (!card) return fail(Err::wrap(fmt::format("failed to parse signature-card JSON: {}", card.error().text()), card.error()));
    o.Name = card->Name;
    o.FreeTextLineOne = card->FreeText1;
    o.FreeTextLineTwo = card->FreeText2;
    o.AddDate = card->AddDate;
    o.HideBottomLineOne = card->HideBottomLineOne;
  }
  o.Reason = params.Reason;
  return o;
}

// Has three outcomes: metadata when the local copy is the newest version, an empty optional when
// the archive does not have the document, and an error when the versions differ or reading fails.
// The caller later uses the metadata to choose between appending and storing.
Result<std::optional<tess::pdf::client::DAMetadata>> checkIfLatestVersion(
    const Context& ctx, const Service& s, std::string_view link, std::string_view password,
    const std::function<Result<model::Hashes>()>& localHashes, std::string_view localBytes) {
  auto archived = s.archiveService->FetchDocumentComparing(ctx, link, password, localBytes);
  if (!archived) {
    // Not an error: a document being archived for the first time has no earlier version to compare
    // with.
    if (errors::GetErrorCode(archived.error()) == tess::pdf::client::CodeDocumentNotFound)
      return std::optional<tess::pdf::client::DAMetadata>();
    log::Error(ctx, "[checkIfLatestVersion] could not fetch document", log::ErrorAttr(archived.error()));
    return fail(archived.error());
  }
  // The very bytes of the local copy carry the very same hashes: no need to read them again.
  if (archived->same) return std::optional<tess::pdf::client::DAMetadata>(std::move(archived->metadata));
  cli::pdf::MemoryDocument doc(archived->content);
  auto md = s.pdfProcessor->GetMetadata(doc);
  if (!md) {
    log::Error(ctx, "[checkIfLatestVersion] could not get metadata", log::ErrorAttr(md.error()));
    return fail(md.error());
  }
  // Asked for only at this point because it may have to hash the whole document, which the two
  // earlier returns avoid.
  auto local = localHashes();
  if (!local) return fail(local.error());
  const std::string theirs = md->Hashes.GetHash(model::HashAlgorithmKeccak256, model::HashSourceWholeDocument);
  const std::string ours = local->GetHash(model::HashAlgorithmKeccak256, model::HashSourceWholeDocument);
  if (theirs != ours) return fail(newerVersionError(ctx));
  return std::optional<tess::pdf::client::DAMetadata>(std::move(archived->metadata));
}

Result<DocumentPtr> registerPades(const Context& ctx, const Service& s, const api::User& user,
                                  const FileReference& file, const RegisterParams& params, const DocumentPtr& document,
                                  const model::PdfMetadata& metadata) {
  // The unsigned bytes, shared with the document when it is held in memory.
  std::shared_ptr<const std::string> unsigned_ = sharedBytes(*document);
  if (unsigned_) {
    // The error flags are cleared before seeking because seekg does nothing on a stream whose fail
    // bit is set, as it can be after reading to the end.
    document->clear();
    document->seekg(0, std::ios::beg);
  } else {
    auto bytes = readAll(*document);
    if (!bytes) return fail(bytes.error());
    unsigned_ = std::make_shared<const std::string>(std::move(*bytes));
  }
  // The whole-document hashes: those of the metadata, or, when they are still being taken, the
  // document's own once they are done.
  auto localHashes = [&]() -> Result<model::Hashes> {
    // Metadata that arrives without hashes makes this read the document itself, so the stream is
    // rewound before and after for whoever reads it next.
    if (!metadata.Hashes.empty()) return metadata.Hashes;
    document->clear();
    document->seekg(0, std::ios::beg);
    auto hashes = s.pdfProcessor->Hash(*document);
    document->clear();
    document->seekg(0, std::ios::beg);
    return hashes;
  };
  auto link = keyedArchiveLink(metadata, file, params);
  if (!link) return fail(link.error());
  // The link's fragment holds the document key: it is never logged.
  log::Info(ctx, "Preparing document for PAdES", log::String("digital_archive_url", RedactURL(*link)));

  auto locker = s.tslmClient->LockFile(ctx, *link);
  if (!locker) {
    log::Error(ctx, "Failed to lock document", log::ErrorAttr(locker.error()));
    return fail(locker.error());
  }
  // Declared at function level so that it lives through signing and archiving; in a narrower scope
  // the lock would be released before the write.
  LockGuard lock{ctx, std::move(*locker)};

  std::optional<tess::pdf::client::DAMetadata> archived;
  // Without a locker the comparison is skipped and archived stays empty, so the append branch
  // further down cannot be reached.
  if (lock.locker) {
    auto latest = checkIfLatestVersion(ctx, s, *link, params.Password, localHashes, *unsigned_);
    if (!latest) return fail(latest.error());
    archived = std::move(*latest);
  }

  const std::string legalWeight = padesLegalWeight(params.Metadata.LegalWeight);
  const std::string signerName = buildFullName(ctx, legalWeight, params.Metadata.Jurisdiction, user);
  // Checked before the remote signing, so a refused request produces no signature.
  if (legalWeight != "ses" && !params.NameOverwrite.empty())
    return fail(errors::NewError(ctx, "invalid_legal_weight", "NameOverwrite can only be used with LegalWeight SES"));

  auto settings = s.apiClient->GetSetting(ctx);
  if (!settings) return fail(settings.error());
  const std::string theme = user.Theme_ ? user.Theme_->Name : "";
  BrandConfig brand = BrandConfigFromEntitySettings(ctx, legalWeight, theme, *settings);
  log::Debug(ctx, "Brand Config", log::Any("brand_config", json::ToJson(brand)));
  std::string signatureImage;
  for (const auto& st : *settings) {
    // The first entry with this id is taken, whereas settingsMap keeps the last one when an id is
    // repeated.
    if (st.ID == "signing.signature.url") {
      signatureImage = st.Value;
      break;
    }
  }
  auto options = padesSignatureOptions(ctx, user, params, legalWeight, signerName, std::move(brand), signatureImage);
  if (!options) return fail(options.error());
  log::Info(ctx, "Signature Options", log::Any("signature_options", json::ToJson(*options)));

  tess::pdf::client::AddSignatureDocument toSign;
  toSign.ID = metadata.FileUID;
  toSign.FileName = params.Metadata.Filename;
  // Shared and not moved, because the unsigned bytes are needed again when the signed version is
  // appended.
  toSign.Content = unsigned_;
  // Read with its hashes already: the signing need not hash the document again.
  auto hashes = localHashes();
  if (!hashes) return fail(hashes.error());
  toSign.ContentMetadata = metadata;
  // Has to follow the copy of the metadata, which would otherwise overwrite these hashes with its
  // own, possibly empty ones.
  toSign.ContentMetadata->Hashes = std::move(*hashes);
  const auto& pos = params.SignaturePosition;
  toSign.SignaturePosition = model::SignaturePosition{.PageNo = static_cast<int>(pos.PageNo),
                                                      .Llx = pos.Llx,
                                                      .Lly = pos.Lly,
                                                      .Height = pos.Height,
                                                      .Rotate = pos.Rotate,
                                                      .Positioning = pos.Positioning,
                                                      .Placeholder = pos.Placeholder};
  std::vector<tess::pdf::client::AddSignatureDocument> docs{std::move(toSign)};
  // One document goes in, so the first result is the one read below. The callback just logs
  // progress and does not affect the outcome.
  auto signedDocs = s.tslmV2Client->SignDocuments(ctx, docs, "", *options, [&ctx](const model::FileSignResponse& r) {
    log::Info(ctx, "signature status", log::Any("response", json::ToJson(r)));
  });
  if (!signedDocs) return fail(signedDocs.error());
  // Guards the front() call and the pointer use that follow: an empty list or a result without
  // content becomes an error.
  if (signedDocs->empty() || !signedDocs->front().SignedContent)
    return fail(errors::NewError(ctx, errors::CodeUnknownError, "Signing returned no signed document"));
  // The signed document is handed on as it is: the archive keeps these very bytes.
  std::shared_ptr<const std::string> signedContent = signedDocs->front().SignedContent;
  // Lets go of the result list once the content has its own pointer, which keeps signedBytes valid
  // through the archive calls.
  signedDocs->clear();
  const std::string& signedBytes = *signedContent;

  const model::DocumentStore store = user.Features_.GetDocumentStore();
  // Non-empty archived metadata comes only from the comparison, which ran only with a locker, so
  // the locker used inside this branch is never null.
  if (archived && !archived->empty()) {
    // The signed version may only be written while the lock is still ours: a failed renewal or
    // an expired lock means someone else may be writing the document.
    if (!lock.locker->Held())
      return fail(errors::NewError(ctx, "failed_to_lock_document",
                                   "The write lock on the archived document was lost before storing"));
    log::Debug(ctx, "Append document");
    auto version = archived->find("version");
    // Passes on the version seen before signing, or an empty string if the metadata names none, so
    // the archive can tell when another version was stored in between.
    auto appended = s.archiveService->AppendDocument(ctx, store, *unsigned_, signedBytes,
                                                     version == archived->end() ? "" : version->second, *link,
                                                     params.Password);
    if (!appended) {
      // Another signer stored a version after ours was fetched: the same answer as when the
      // check before signing finds it.
      if (Is(appended.error(), tess::pdf::storage::ErrVersionConflict))
        return fail(newerVersionError(ctx, appended.error()));
      return fail(appended.error());
    }
  } else if (params.PrepareParams.DigitalArchive) {
    // Reached when no earlier version was found or no lock was given, and archiving was requested.
    // When neither branch applies, the signed document is returned without being stored.
    log::Info(ctx, "Digital Archive URL from metadata", log::String("digital_archive_url", RedactURL(*link)));
    auto stored = s.archiveService->StoreDocument(ctx, store, signedBytes, *link, "");
    if (!stored) return fail(stored.error());
  }
  // Only the pointer moves, so the returned document holds the same string that was given to the
  // archive, without a copy.
  return DocumentPtr(std::make_shared<cli::pdf::MemoryDocument>(std::move(signedContent)));
}

}  // namespace tess::cli::service

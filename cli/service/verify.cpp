// Document verification: the document's Keccak-256 hash through the verifier chain, and the
// chain's answer mapped into the record the verify command prints.
#include "cli/service/verify.hpp"

#include <cmath>
#include <cstdint>

#include <openssl/crypto.h>

#include "cli/service/internal.hpp"
#include "cli/service/service.hpp"
#include "servicekit/log.hpp"

namespace tess::cli::service {

namespace log = tess::servicekit::log;
namespace model = tess::pdf::model;

// Verify returns this in place of claims::ErrInvalid, so callers can tell an unregistered document
// from a failed lookup without knowing the claims errors.
const Err ErrNoRegistration = Err::marker("no registration found with given hash");

namespace {

// Wipes the copy of the document's claim key when the verification is done with it.
struct WipedKey {
  std::string text;
  // Runs on each way out of Verify, the error returns included. OPENSSL_cleanse is used because
  // the compiler may drop a plain memset on memory that is about to be freed.
  ~WipedKey() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

// The date is copied even when it is the zero time; an event without a blockchain timestamp gets
// no entry at all.
std::optional<BlockchainEntryRepresentation> blockchainEntryOf(const claims::Event& e) {
  auto ts = e.Timestamps.FindBlockchainTimestamp();
  if (!ts) return std::nullopt;
  return BlockchainEntryRepresentation{.Type = ts->Storage.Name,
                                       .ContractAddress = ts->Storage.ContractAddress,
                                       .TxHash = ts->Storage.TxHash,
                                       .Date = ts->Date};
}

// The image travels with the verifying party: an identity that has an Image but an empty
// VerifiedBy loses the image here.
std::optional<IssuerRepresentation> issuerOf(const claims::Event& e) {
  if (!e.Issuer) return std::nullopt;
  const auto& id = *e.Issuer;
  IssuerRepresentation r{.ID = id.ID, .Title = id.Title, .Name = id.Name, .Email = id.Email, .Verified = id.Verified};
  if (!id.VerifiedBy.empty()) r.VerifiedBy = VerifiedByRepresentation{.Name = id.VerifiedBy, .Image = id.Image};
  return r;
}

// The "db" timestamp's date, else the first timestamp's; none when that is the zero time.
std::optional<tess::Time> dateOf(const claims::Event& e) {
  if (auto db = e.Timestamps.FindDBTimestamp(); db && !db->Date.IsZero()) return db->Date;
  if (!e.Timestamps.empty() && !e.Timestamps.front().Date.IsZero()) return e.Timestamps.front().Date;
  return std::nullopt;
}

}  // namespace

// Unanchored response, events "register" unanchored, "sign" anchored, "revoke" unanchored: the
// status goes from "registering" to "registered", and the revocation then returns "revoking".
std::string extractStatus(const claims::VerificationResponse& response) {
  std::string status = response.OnBlockchain ? "registered" : "registering";
  for (const auto& e : response.Events) {
    if (e.Scope == "revoke") return e.OnBlockchain ? "revoked" : "revoking";
    if (e.OnBlockchain) status = "registered";
  }
  return status;
}

Result<FileVerificationRepresentation> Service::Verify(const Context& ctx, const FileReference& file) const {
  if (!file.HaveDocument()) return fail(missingFileContent(ctx));
  // The stream may have been read before. A set failbit would make seekg do nothing, so the state
  // is cleared first.
  file.Document->clear();
  file.Document->seekg(0, std::ios::beg);
  auto md = pdfProcessor->GetMetadata(*file.Document);
  if (!md) return fail(md.error());

  const std::string fileHash = md->Hashes.GetHash(model::HashAlgorithmKeccak256, model::HashSourceWholeDocument);
  // The copy must be taken before the next line overwrites the original. From then on the key
  // lives in one string here, wiped by the destructor after the verifier has used it.
  WipedKey key{md->ClaimEncryptionPrivateKey};
  OPENSSL_cleanse(md->ClaimEncryptionPrivateKey.data(), md->ClaimEncryptionPrivateKey.size());

  // Tested after the metadata is read, so an unreadable PDF is reported as such even when no
  // verifier is set.
  if (!verifier) return fail(NotImplemented(ctx));
  auto response = verifier->DecryptAndVerify(ctx, fileHash, key.text);
  if (!response) {
    if (Is(response.error(), claims::ErrInvalid)) return fail(ErrNoRegistration);
    return fail(response.error());
  }

  FileVerificationRepresentation record;
  for (const auto& e : response->Events) {
    EventRepresentation ev;
    // An event without a claim is kept with an empty Ref, whereas one whose claim cannot be hashed
    // is logged and dropped.
    if (!e.Claim.Members.empty()) {
      auto ref = e.Claim.Hash(ctx);
      if (!ref) {
        log::Error(ctx, "unable to calculate claim hash for event", log::ErrorAttr(ref.error()));
        continue;
      }
      ev.Ref = std::move(*ref);
    }
    ev.BlockchainEntry = blockchainEntryOf(e);
    ev.Issuer = issuerOf(e);
    ev.Date = dateOf(e);
    ev.Encrypted = e.Encrypted;
    ev.Scope = e.Scope;
    ev.Note = e.Note;
    ev.Signature = {.Jurisdiction = e.Signature.Jurisdiction.Value,
                    .Level = e.Signature.Level.Value,
                    .Pkcs7Data = e.Signature.Pkcs7Data};
    record.Events.push_back(std::move(ev));
  }

  record.Verified = response->Verified;
  record.Authentic = response->Authentic;
  record.OnBlockchain = response->OnBlockchain;
  record.Encrypted = response->Encrypted;
  // The status comes from the response's events, not the record's, so an event dropped above still
  // counts: an unhashable revocation still gives "revoking" or "revoked".
  record.File = {.Hash = response->FileHash, .Status = extractStatus(*response)};
  record.Claims.assign(response->Claims.begin(), response->Claims.end());
  // Must come last, as it reads the record's events and file hash.
  recreateDeprecatedFields(ctx, record);
  return record;
}

// Works from the first event kept in the record; if the response's first event was dropped, the
// second one supplies the issuer.
void Service::recreateDeprecatedFields(const Context& ctx, FileVerificationRepresentation& record) const {
  if (record.Events.empty()) return;
  if (const auto& issuer = record.Events.front().Issuer) {
    record.IssuerAddress = issuer->ID;
    record.IssuerVerified = issuer->Verified;
    record.IssuerName = issuer->Name;
    record.IssuerTitle = issuer->Title;
    if (issuer->VerifiedBy) {
      record.IssuerVerifiedBy = issuer->VerifiedBy->Name;
      record.IssuerImg = issuer->VerifiedBy->Image;
    }
  }
  // The platform is asked for an image just when the first event brought none. A failed request is
  // logged and leaves the field empty, so it does not spoil a finished verification.
  if (!record.IssuerImg.empty()) return;
  if (!apiFetcher) return;
  auto img = apiFetcher->IssuerImageByFileHash(ctx, record.File.Hash);
  if (!img) {
    log::Error(ctx, "unable to fetch issuer image", log::ErrorAttr(img.error()));
    return;
  }
  record.IssuerImg = std::move(*img);
}

}  // namespace tess::cli::service

namespace tess::json {

namespace {
void integralNumbers(Json& j) {
  if (j.is_number_float()) {
    double d = j.get<double>();
    // The bound lies below 2^63 (about 9.22e18), so the cast cannot overflow. 1700000000.0 becomes
    // 1700000000, while 1.5, 1e19 and infinity stay floating-point.
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18) j = static_cast<std::int64_t>(d);
  } else if (j.is_structured()) {
    for (auto& v : j) integralNumbers(v);
  }
}
}  // namespace

void Codec<cli::service::ClaimList>::to(Json& j, const cli::service::ClaimList& v) {
  // Starting from an array makes an empty list print as [] instead of null.
  j = Json::array();
  for (const auto& c : v) {
    Json x = c.ToJson();
    integralNumbers(x);
    j.push_back(std::move(x));
  }
}

Result<void> Codec<cli::service::ClaimList>::from(const Json& j, cli::service::ClaimList& out) {
  // Decodes into a separate list first, so a failure leaves out unchanged.
  std::vector<claims::claim::Claim> list;
  if (auto r = Codec<std::vector<claims::claim::Claim>>::from(j, list); !r) return r;
  out.assign(list.begin(), list.end());
  return {};
}

}  // namespace tess::json

/*
 * Turns the platform's verification record of a file into timestamps, claims, issuer identities
 * and the legacy response. Requests go through fetchVerificationResult, which fills the three
 * caches after each record it could read. ByFileHash skips the response cache and so refreshes it,
 * while the image and legacy lookups go through getOrFetch and request only on a miss. ByHash and
 * ByID read just the caches, so they find nothing until a record has been fetched.
 */
#include "claims/timestamp/api/api.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "claims/fetcher/body.hpp"
#include "net/url.hpp"
#include "servicekit/console_logger.hpp"
#include "servicekit/tracing.hpp"

namespace tess::claims::timestamp::api {

namespace log = servicekit::log::legacy;
namespace tracing = servicekit::tracing::legacy;

// Callers recognise this marker with Is and turn it into an empty result, so a 404 has to stay
// distinguishable from other failures.
const Err ErrNotFound = Err::marker("not found");

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// 401 and 404 get fixed errors; other statuses from 400 up carry the status and the whole body in
// the text, e.g. 500 with "boom" ends in "status: 500, body: boom".
Result<void> statusCodeToError(const net::Response& resp) {
  if (resp.status == 401) return fail("unauthorized");
  if (resp.status == 404) return fail(ErrNotFound);
  if (resp.status < 400) return {};
  return fail(fmt::format("error response from the server status: {}, body: {}", resp.status, resp.body));
}

// Files the timestamp under its storage's priority, then its claim hash. A storage missing from
// the map gets 0: "ipfs" lands at 0, "db" at 10.
void addTimestamp(const std::map<std::string, Priority>& priorities, TimestampsByPriority& m, Timestamp ts) {
  auto it = priorities.find(ts.Storage.Name);
  const Priority prio = it == priorities.end() ? 0 : it->second;
  // Copied first, because the move on the next line may empty ts.ClaimHash while it serves as the
  // key.
  const std::string claimHash = ts.ClaimHash;
  m[prio].insert_or_assign(claimHash, std::move(ts));  // a later one replaces an earlier one
}

}  // namespace

identity::Identity IdentityFromIssuer(const IssuerRecord& issuer) {
  identity::Identity id;
  id.ID = issuer.ID;
  id.Title = issuer.Title;
  id.Name = issuer.Name;
  id.NameVerified = issuer.NameVerified;
  id.Email = issuer.Email;
  id.EmailVerified = issuer.EmailVerified;
  id.Verified = issuer.Verified;
  // Image and VerifiedBy describe the verifying party, so both stay empty for an issuer without
  // one.
  if (issuer.VerifiedBy) {
    id.Image = issuer.VerifiedBy->Image;
    id.VerifiedBy = issuer.VerifiedBy->Name;
  }
  return id;
}

Result<std::shared_ptr<Fetcher>> NewFetcher(std::string baseURL, std::string authHeader, FetcherOptions opts) {
  auto claims = fetcher::cache::LRU<std::string, Fetcher::ClaimEntry>::New(kClaimCacheSize);
  auto responses = fetcher::cache::LRU<std::string, FileVerification>::New(kResponseCacheSize);
  auto ids = fetcher::cache::LRU<std::string, identity::Identity>::New(kIdentityCacheSize);
  // Reports the first cache that could not be created; the dereferences below rely on all three
  // having passed.
  for (const Err* e : {claims ? nullptr : &claims.error(), responses ? nullptr : &responses.error(),
                       ids ? nullptr : &ids.error()})
    if (e) return fail(errorf("failed to create API fetcher, err: {}", *e));
  // The constructor is private and open only to this friend, which rules out make_shared.
  std::shared_ptr<Fetcher> f(new Fetcher());
  f->baseURL_ = std::move(baseURL);
  f->opts_ = std::move(opts);
  f->claimCache_ = std::move(*claims);
  f->responseCache_ = std::move(*responses);
  f->idCache_ = std::move(*ids);
  f->authHeader_ = std::move(authHeader);
  f->priorityStorageMap_ = {{std::string(kStorageDB), 10}, {std::string(kStorageEthereum), 20}};
  return f;
}

Result<FileVerification> Fetcher::fetchVerificationResult(const Context& ctx, const std::string& fileHash) const {
  auto traced = tracing::UpdateTraceContext(ctx, *opts_.random);
  if (!traced) return fail(traced.error());
  Context rctx = *traced;
  Context::CancelFunc cancel;
  // A deadline set by the caller is kept as it is; defaultTimeout applies only where there is
  // none.
  if (!rctx.Deadline()) std::tie(rctx, cancel) = rctx.WithTimeout(opts_.defaultTimeout);
  // Releases the time-out on every return path. With a caller's deadline the function is empty and
  // must not be called.
  struct Cancel {
    Context::CancelFunc& f;
    ~Cancel() {
      if (f) f();
    }
  } cancelAtEnd{cancel};

  // Escaped before the URL is built, so slashes or a "?" in the hash cannot change the route; a
  // hash such as ".." fails here, before any request.
  auto segment = net::PathSegment(fileHash, "file hash");
  if (!segment) return fail(segment.error());
  net::Request req;
  req.method = "GET";
  req.url = fmt::format("{}/file/{}/verify", baseURL_, *segment);
  req.ctx = rctx;
  tracing::InjectTracingHeaders(rctx, req.headers);
  req.headers.Set("Authorization", authHeader_);

  auto resp = fetcher::DoCapped(opts_.client, std::move(req), opts_.maxBody);
  if (!resp) return fail(resp.error());
  if (auto st = statusCodeToError(*resp); !st) return fail(st.error());
  auto record = json::Unmarshal<FileVerification>(resp->body);
  if (!record) return fail(record.error());
  // Reached only with a good status and a parsed body, so errors and 404s are never cached and the
  // next lookup asks again.
  fillCache(rctx, *record);
  return record;
}

void Fetcher::fillCache(const Context& ctx, const FileVerification& record) const {
  // Keyed by the hash inside the record, not the one requested; getOrFetch hits only on exactly
  // that spelling.
  responseCache_->Add(record.File.Hash, record);
  // Holds pointers into record.Claims, valid because the record outlives this map and is not
  // changed here.
  std::map<std::string, const claim::Claim*> byHash;
  for (const auto& c : record.Claims) {
    // One claim that cannot be hashed is logged and left out; the rest of the record is still
    // cached.
    auto h = c.Hash(ctx);
    if (!h) {
      log::ErrorCtx(ctx, "unable to calculate claim hash", h.error());
      continue;
    }
    byHash[*h] = &c;
  }
  for (const auto& e : record.Events) {
    ClaimEntry entry;
    // An event whose claim is not in the record is stored without one, and ByHash then answers
    // with an empty optional, as for an unknown hash.
    if (auto it = byHash.find(e.Ref); it != byHash.end()) entry.Claim = *it->second;
    entry.Event = e;
    claimCache_->Add(e.Ref, std::move(entry));
    // ByID lowers its argument the same way; both sides must agree, or "0xAbCdEf" would not be
    // found as "0xABCDEF".
    if (e.Issuer) idCache_->Add(lower(e.Issuer->ID), IdentityFromIssuer(*e.Issuer));
  }
}

Result<FileVerification> Fetcher::getOrFetch(const Context& ctx, const std::string& fileHash) const {
  if (auto hit = responseCache_->Get(fileHash)) return std::move(*hit);
  auto r = fetchVerificationResult(ctx, fileHash);
  // An unknown file becomes a default record, so callers see no events and no image instead of an
  // error.
  if (!r && Is(r.error(), ErrNotFound)) return FileVerification{};
  return r;
}

Result<TimestampsByPriority> Fetcher::ByFileHash(const Context& ctx, const std::string& fileHash) const {
  auto record = fetchVerificationResult(ctx, fileHash);
  if (!record) {
    if (Is(record.error(), ErrNotFound)) return TimestampsByPriority{};
    return fail(record.error());
  }
  TimestampsByPriority out;
  for (const auto& e : record->Events) {
    if (e.Ref.empty()) continue;
    Timestamp first;
    first.FileHash = record->File.Hash;
    first.ClaimHash = e.Ref;
    first.Date = e.Date;
    // An event gives one or two timestamps. No chain entry: "db" at the event date. Entry without
    // date: the entry's storage at the event date. Dated entry: "db" at the event date, plus the
    // entry's storage at its own date, e.g. "db" on January 1 under 10 and "ethereum" on January 2
    // under 20.
    const bool entryDated = e.OnBlockchain && e.OnBlockchain->Date.has_value();
    if (!e.OnBlockchain || entryDated)
      first.Storage = Storage{std::string(kStorageDB), "", ""};
    else
      first.Storage = Storage{e.OnBlockchain->Type, e.OnBlockchain->ContractAddress, e.OnBlockchain->TxHash};
    addTimestamp(priorityStorageMap_, out, std::move(first));
    if (entryDated) {
      Timestamp chain;
      chain.FileHash = record->File.Hash;
      chain.ClaimHash = e.Ref;
      chain.Date = *e.OnBlockchain->Date;
      chain.Storage = Storage{e.OnBlockchain->Type, e.OnBlockchain->ContractAddress, e.OnBlockchain->TxHash};
      addTimestamp(priorityStorageMap_, out, std::move(chain));
    }
  }
  return out;
}

Result<std::optional<claim::Claim>> Fetcher::ByHash(const Context&, const std::string& claimHash) const {
  if (auto hit = claimCache_->Get(claimHash)) return std::move(hit->Claim);
  return std::optional<claim::Claim>();
}

std::expected<identity::Identity, identity::FetchError> Fetcher::ByID(const Context&, const std::string& id) const {
  if (auto hit = idCache_->Get(lower(id))) return std::move(*hit);
  return std::unexpected(identity::FetchError::NotFoundError());
}

Result<std::string> Fetcher::IssuerImageByFileHash(const Context& ctx, const std::string& fileHash) const {
  auto record = getOrFetch(ctx, fileHash);
  if (!record) return fail(record.error());
  // Empty both for a record without an image and for a file the platform does not know.
  return record->IssuerImg.value_or("");
}

Result<VerificationResponse> Fetcher::LegacyVerificationResult(const Context& ctx, const std::string& fileHash) const {
  auto record = getOrFetch(ctx, fileHash);
  if (!record) return fail(record.error());
  VerificationResponse resp;
  resp.IssuerVerified = record->IssuerVerified;
  // Revoked and Authentic may be absent from the record; absent counts as false.
  resp.Revoked = record->Revoked.value_or(false);
  resp.OnBlockchain = record->OnBlockchain;
  resp.Encrypted = record->Encrypted;
  resp.Authentic = record->Authentic.value_or(false);
  resp.Verified = record->Verified;
  resp.FileHash = record->File.Hash;
  for (const auto& e : record->Events) {
    // Only events without a claim reference make up the legacy result; those without an issuer are
    // dropped as well.
    if (!e.Ref.empty()) {
      log::DebugfCtx(ctx, "found claim hash({}) , skipping because not an legacy event", e.Ref);
      continue;
    }
    if (!e.Issuer) continue;
    Event ev;
    ev.Issuer = IdentityFromIssuer(*e.Issuer);
    ev.Scope = e.Scope;
    ev.Encrypted = e.Encrypted;
    // Taken from the file's transaction hash, not the event's own chain entry, so all events of a
    // file get the same value.
    ev.OnBlockchain = !record->File.TxHash.empty();
    if (e.Signature) {
      ev.Signature.Jurisdiction.Value = e.Signature->Jurisdiction;
      ev.Signature.Level.Value = e.Signature->Level;
    }
    // The copy has to come before the move below, which gives up ev.
    resp.AllEvents.push_back(ev);
    resp.Events.push_back(std::move(ev));
  }
  // Also the outcome for an unknown file, whose empty record has no events.
  if (resp.Events.empty()) return fail(ErrInvalid);
  // Set only once at least one legacy event was found.
  resp.Registered = true;
  return resp;
}

std::shared_ptr<LegacyApiVerifier> NewLegacyApiVerifier(std::shared_ptr<const Fetcher> fetcher) {
  return std::make_shared<LegacyApiVerifier>(std::move(fetcher));
}

}  // namespace tess::claims::timestamp::api

/*
 * Verifies a file hash by gathering its timestamps from several sources at once, checking the
 * claims they point to and turning those that pass into a response. DecryptAndVerify drives the
 * work: timestamps first, grouped by priority, then a claim lookup and signature check per
 * timestamp, then sorting and enrich, which reads the typed fields and settles issuers through
 * fetchAndMergeIdentity. A timestamp source that fails or runs late leaves the data partial, while
 * a failed claim fetch or decryption ends the call with an error. Worker threads start and end
 * within the timestamp step and share one locked queue.
 */
#include "claims/claim_verifier.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include "claims/claim/schema.hpp"
#include "servicekit/console_logger.hpp"

namespace tess::claims {

namespace log = servicekit::log::legacy;

namespace {

// Compares byte by byte after a length check, so "0xAB" equals "0xab". The casts matter:
// std::tolower is undefined for negative values, which a plain char may hold.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// What one timestamp task hands back.
struct job {
  // Travels with the result so that the collector can name the source when the fetch failed.
  std::shared_ptr<const timestamp::Fetcher> fetcher;
  std::size_t position = 0;
  Result<timestamp::TimestampsByPriority> result;
};

}  // namespace

std::shared_ptr<ClaimVerifier> NewClaimVerifier(std::vector<std::shared_ptr<const timestamp::Fetcher>> timestampFetchers,
                                                std::vector<std::shared_ptr<const fetcher::Fetcher>> claimFetchers,
                                                std::shared_ptr<const identity::Fetcher> identityFetcher,
                                                std::string rootCAIssuerKey) {
  return newClaimVerifierWithTimeout(std::move(timestampFetchers), std::move(claimFetchers), std::move(identityFetcher),
                                     std::move(rootCAIssuerKey), kTimestampFetchTimeout);
}

// Installs the default decryptor and validator; the root CA issuer key goes to the validator.
// NewClaimVerifier ends up here with the standard time-out.
std::shared_ptr<ClaimVerifier> newClaimVerifierWithTimeout(
    std::vector<std::shared_ptr<const timestamp::Fetcher>> timestampFetchers,
    std::vector<std::shared_ptr<const fetcher::Fetcher>> claimFetchers,
    std::shared_ptr<const identity::Fetcher> identityFetcher, std::string rootCAIssuerKey,
    std::chrono::nanoseconds timestampFetchTimeout) {
  return std::make_shared<ClaimVerifier>(std::move(timestampFetchers), std::move(claimFetchers),
                                         std::move(identityFetcher), decryptor::NewDefaultClaimDecryptor(),
                                         validator::NewDefaultClaimValidator(std::move(rootCAIssuerKey)),
                                         timestampFetchTimeout);
}

// Starts one thread per fetcher, collects results from the queue until all have answered or the
// time is up, and merges them by priority and claim hash. Errors don't end the call: they clear
// complete, and the first one is kept in failure.
ClaimVerifier::AvailableTimestamps ClaimVerifier::fetchAvailableTimestampsByPriority(const Context& ctx,
                                                                                    const std::string& fileHash) const {
  log::DebugfCtx(ctx, "Fetching available timestamps by priority for file hash {}", fileHash);
  // The fetchers get this derived context, so the time-out and the cancel below both reach them.
  // Logging on the collecting side stays on the caller's ctx.
  auto [fetchCtx, cancel] = ctx.WithTimeout(timestampFetchTimeout_);
  const auto deadline = *fetchCtx.Deadline();

  // Room for one result per fetcher: a task never waits on the queue, even after collection stopped.
  struct Queue {
    std::mutex mu;
    // The _any variant is needed because waiting with a stop token is not offered by
    // std::condition_variable.
    std::condition_variable_any cv;
    std::deque<job> jobs;
  } queue;

  log::DebugfCtx(ctx, "About to go through {} timestamp fetchers and retrieve timestamps concurrently",
                 timestampFetchers_.size());
  // Declared after queue, so that if an exception leaves the function the threads are joined
  // before the queue they write to is destroyed.
  std::vector<std::jthread> tasks;
  tasks.reserve(timestampFetchers_.size());
  for (std::size_t i = 0; i < timestampFetchers_.size(); ++i) {
    // The queue and fileHash are captured by reference, which holds because the threads are joined
    // before this function returns. The context and the fetcher pointer are copied into each task.
    tasks.emplace_back([&queue, &fileHash, fetchCtx = fetchCtx, f = timestampFetchers_[i], i] {
      log::DebugfCtx(fetchCtx, "Retrieving {} timestamps from timestamp fetcher prio {}", fileHash, i);
      const auto start = std::chrono::steady_clock::now();
      auto r = f->ByFileHash(fetchCtx, fileHash);
      const auto took =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      log::DebugfCtx(fetchCtx, "Retrieved {} timestamps for {} from fetcher {} priority {} took={}",
                     r ? r->size() : 0, fileHash, f->Name(), i, took);
      {
        // The fetch has finished by now, so the lock covers just the push and a slow fetcher never
        // blocks the others.
        std::lock_guard lock(queue.mu);
        queue.jobs.push_back(job{f, i, std::move(r)});
      }
      queue.cv.notify_all();
    });
  }

  AvailableTimestamps out;
  timestamp::TimestampsByPriority merged;
  std::size_t collected = 0;
  {
    // The lock ends with this block, before the joins. Holding it while joining would deadlock
    // with a task that is waiting to push its result.
    std::unique_lock lock(queue.mu);
    while (collected < timestampFetchers_.size()) {
      // Wakes on a result, on the deadline or on a stop request, and returns whether the queue has
      // something. A result that is already queued is therefore still collected after the
      // deadline; the loop gives up when the queue is empty.
      const bool ready = queue.cv.wait_until(lock, fetchCtx.StopToken(), deadline, [&] { return !queue.jobs.empty(); });
      if (!ready) {
        log::ErrorfCtx(ctx, "Timeout when fetching {} timestamps.  Returning partial results.", fileHash);
        out.complete = false;
        if (!out.failure) {
          auto done = ctx.Check();  // the caller's own end, else the fetch's time-out
          out.failure = errorf("fetching the timestamps of file hash {}: {}", fileHash,
                               done ? ErrDeadlineExceeded : done.error());
        }
        break;
      }
      job j = std::move(queue.jobs.front());
      queue.jobs.pop_front();
      ++collected;
      if (!j.result) {
        log::ErrorfCtx(ctx, "Retrieval of {} timestamp from {}: {}", fileHash, j.fetcher->Name(), j.result.error());
        // One failing fetcher doesn't stop the collection. With three fetchers and one error, the
        // other two are still merged and the outcome is marked partial.
        out.complete = false;
        if (!out.failure) out.failure = j.result.error();
        continue;
      }
      for (auto& [prio, byClaim] : *j.result) {
        auto& filed = merged[prio];
        for (auto& [claimHash, ts] : byClaim) filed.try_emplace(claimHash, std::move(ts));  // the first arrival wins
      }
    }
  }
  cancel();  // ends the fetches still running; their results are dropped
  // Joining waits for each fetch to return, so a fetcher that ignores its cancelled context holds
  // up this call beyond the time-out.
  for (auto& t : tasks) t.join();

  // Walks the priorities from the last key to the first. DecryptAndVerify relies on this order:
  // the first timestamp it sees for a claim creates the event, later ones are appended.
  for (auto it = merged.rbegin(); it != merged.rend(); ++it) {
    std::vector<timestamp::Timestamp> list;
    list.reserve(it->second.size());
    for (auto& [_, ts] : it->second) list.push_back(std::move(ts));
    out.byPriority.push_back(std::move(list));
  }
  if (out.complete)
    log::DebugfCtx(ctx, "Successfully fetched all timestamps by priority for file hash {}", fileHash);
  else
    log::DebugfCtx(ctx, "Successfully fetched partial timestamps by priority for file hash {}", fileHash);
  return out;
}

// Asks the fetchers in order. A found claim is returned at once, an empty answer moves on to the
// next fetcher, and an error ends the search without asking the rest.
Result<claim::Claim> ClaimVerifier::fetchClaim(const Context& ctx, const std::string& claimHash) const {
  for (const auto& f : claimFetchers_) {
    auto got = f->ByHash(ctx, claimHash);
    if (!got) {
      log::ErrorfCtx(ctx, "Fetch claim hash {}: {}", claimHash, got.error());
      return fail(got.error());
    }
    if (*got) return std::move(**got);
  }
  return fail("claim not found");
}

// A claim that fails its signature check is left out of the events but makes the whole response
// not authentic. A mismatched file hash, a failed claim fetch or a failed decryption ends the call
// instead.
Result<VerificationResponse> ClaimVerifier::DecryptAndVerify(const Context& ctx, const std::string& fileHash,
                                                             std::string_view key) const {
  log::InfofCtx(ctx, "Attempt to verify file hash {}", fileHash);
  if (timestampFetchers_.empty()) return fail("expected at least a timestamp fetcher, found none");

  auto available = fetchAvailableTimestampsByPriority(ctx, fileHash);
  if (!available.complete)
    log::ErrorfCtx(ctx, "Could not get all timestamps for File hash {}. Building partial response ", fileHash);

  // The map is ordered by claim hash, so eventOrder keeps the order in which events were created.
  std::map<std::string, Event> events;
  std::vector<std::string> eventOrder;  // claim hashes in order of creation
  std::vector<claim::Claim> claims;
  std::set<std::string> listed;
  bool authentic = true;
  for (const auto& list : available.byPriority) {
    for (const auto& ts : list) {
      // Letter case is ignored, but a timestamp for another file is not skipped: it fails the
      // verification.
      if (!equalFold(ts.FileHash, fileHash)) {
        log::ErrorfCtx(ctx, "File hash {} differ from given {}", ts.FileHash, fileHash);
        return fail("file hash differ from given");
      }
      auto c = fetchClaim(ctx, ts.ClaimHash);
      if (!c) return fail(c.error());
      // Listed before any check, so a claim that fails its checks is listed too (once).
      if (!events.contains(ts.ClaimHash) && listed.insert(ts.ClaimHash).second) claims.push_back(*c);

      auto check = claimValidator_->ValidateSignatures(ctx, fileHash, *c);
      if (!check.result) {
        authentic = false;
        continue;
      }
      // With a key, the decrypted claim must pass the same check as its envelope. Without one,
      // only the envelope is checked here, and enrich later clears Authentic.
      if (check.encrypted && claimDecryptor_ && !key.empty()) {
        auto inner = claimDecryptor_->Decrypt(ctx, *c, key);
        if (!inner) return fail(inner.error());
        auto innerCheck = claimValidator_->ValidateSignatures(ctx, fileHash, *inner);
        if (!innerCheck.result) {
          authentic = false;
          continue;
        }
      }
      // Reached again when another priority reports the same claim. The event gains a timestamp,
      // while its claim and OnBlockchain stay as the first timestamp set them.
      if (auto it = events.find(ts.ClaimHash); it != events.end()) {
        log::DebugfCtx(ctx,
                       "Claim hash {} has been detected already by an higher prio timestamp fetcher. Just append "
                       "timestamp.",
                       ts.ClaimHash);
        it->second.Timestamps.push_back(ts);
        continue;
      }
      Event e;
      e.Timestamps.push_back(ts);
      // The claim can be moved because the list above took its own copy.
      e.Claim = std::move(*c);
      e.Encrypted = check.encrypted;
      e.OnBlockchain = !ts.Storage.TxHash.empty();
      events.emplace(ts.ClaimHash, std::move(e));
      eventOrder.push_back(ts.ClaimHash);
    }
  }

  Events sorted;
  for (const auto& h : eventOrder) sorted.push_back(events.at(h));
  SortEvents(sorted);

  VerificationResponse resp;
  resp.Partial = !available.complete;
  // Needs at least one event and no failed claim. With two claims of which one fails, one event
  // remains but Authentic is false.
  resp.Authentic = authentic && !sorted.empty();
  resp.FileHash = fileHash;
  // Counts failed claims too, and must be read before claims is moved into the response below.
  resp.Registered = !claims.empty();
  // Starting from "not empty" keeps the result false when there are no events; after that, one
  // event off the chain is enough to clear it.
  resp.OnBlockchain = !sorted.empty();
  for (const auto& e : sorted) resp.OnBlockchain = resp.OnBlockchain && e.OnBlockchain;
  resp.Claims = std::move(claims);

  // "Not registered" or "not authentic" only when every fetcher answered: a fetcher that failed
  // or timed out may hold the registration, or the claim, that the others do not.
  if (available.failure && !resp.Authentic) return fail(*available.failure);

  if (sorted.empty()) {
    if (!resp.Registered) return fail(ErrInvalid);
    // Claims were registered for the file but none passed its checks: the document is
    // registered and not authentic. Answering ErrInvalid here would report it as unknown, or
    // let the next verifier vouch for it from flags no signature backs.
    log::WarnfCtx(ctx, "No claim registered for file hash {} passed its checks", fileHash);
    return resp;
  }

  // Copied before enrich takes the list, because enrich cuts it after a revocation. AllEvents thus
  // keeps every event, without the fields enrich fills in.
  Events all = sorted;
  if (auto r = enrich(ctx, resp, std::move(sorted), key); !r) return fail(r.error());
  resp.AllEvents = std::move(all);
  log::InfofCtx(ctx, "Successfully verified file hash {}. Response: {}", fileHash, Summary(resp));
  return resp;
}

// Goes through the events in sorted order and fills in scope, note, signature and issuer, stopping
// at the first revocation. The flags in resp are written once the loop is done, except Authentic,
// which a claim that can't be decrypted clears on the way.
Result<void> ClaimVerifier::enrich(const Context& ctx, VerificationResponse& resp, Events sorted,
                                   std::string_view key) const {
  log::DebugCtx(ctx, "Attempt to build verification response");
  bool revoked = false, retracted = false, encrypted = false;
  std::size_t looked = 0;
  for (auto& e : sorted) {
    // Counted before any check, so skipped events and the revoking event itself stay in the list.
    ++looked;
    auto ctxIt = e.Claim.Members.find("@context");
    // A skipped event stays listed without an issuer, which makes Verified false at the end. The
    // same goes for an unknown schema.
    if (ctxIt == e.Claim.Members.end() || !ctxIt->second.is_string()) {
      log::WarnCtx(ctx, "Unable to parse Claim Schema");
      continue;
    }
    const std::string schema = ctxIt->second.get<std::string>();
    if (schema != claim::ClaimV1Schema() && schema != claim::ClaimV2Schema() &&
        schema != claim::EncryptedClaimV1Schema()) {
      log::WarnfCtx(ctx, "Found a schema we don't know: {}. Ignoring", schema);
      continue;
    }
    auto typed = claim::NewClaimV2FromClaim(ctx, e.Claim);
    if (!typed) return fail(typed.error());
    if (e.Claim.IsEncrypted()) {
      // Without a key or decryptor the content can't be read, so the response is marked encrypted
      // and loses its Authentic flag, but the other events are still handled.
      if (!claimDecryptor_ || key.empty()) {
        resp.Authentic = false;
        encrypted = true;
        continue;
      }
      auto inner = claimDecryptor_->Decrypt(ctx, e.Claim, key);
      if (!inner) return fail(inner.error());
      // Replaces the typed envelope, so that everything below reads the decrypted claim.
      typed = claim::NewClaimV2FromClaim(ctx, *inner);
      if (!typed) return fail(typed.error());
      encrypted = true;
    }

    e.Scope = typed->Scope;
    e.Note = typed->Note;
    e.Signature.Level = typed->Level;
    e.Signature.Jurisdiction = typed->Jurisdiction;
    // Builds the proof type to look for: level "QES" and jurisdiction "eIDAS" give "QES-eIDAS". If
    // several proofs match, the last one's value stays.
    const std::string sigType = fmt::format("{}-{}", typed->Level.Value, typed->Jurisdiction.Value);
    for (const auto& p : typed->Proof)
      if (p.Type == sigType) e.Signature.Pkcs7Data = p.Value;

    const auto ecdsa = typed->Proof.FirstECDSA();
    // Empty when there is no ECDSA proof; the identity lookup is then made with an empty address.
    const std::string creator = ecdsa ? ecdsa->Creator : std::string();
    // More than one attached id claim leaves the issuer ambiguous, so the whole verification
    // fails.
    if (typed->AttachedIdClaims.size() > 1) return fail(ErrInvalid);
    if (typed->AttachedIdClaims.size() == 1) {
      log::DebugCtx(ctx, "Found one attached and valid id claim, setting that as issuer name");
      const auto& id = typed->AttachedIdClaims.front();
      identity::Identity issuer;
      // The id is the creator from the ECDSA proof; the names and flags come from the attached id
      // claim.
      issuer.ID = creator;
      issuer.Name = id.Name;
      issuer.NameVerified = id.NameVerified;
      issuer.Email = id.Email;
      issuer.EmailVerified = id.EmailVerified;
      issuer.VerifiedBy = id.VerifiedBy;
      issuer.Verified = !id.VerifiedBy.empty();
      e.Issuer = std::move(issuer);
    }
    // Also runs without an attached id claim; the issuer is then empty and the fetched identity is
    // used whole.
    auto merged = fetchAndMergeIdentity(ctx, std::move(e.Issuer), creator);
    if (!merged) return fail(merged.error());
    e.Issuer = std::move(*merged);

    // A revocation ends the walk, while a retraction below just sets its flag and lets later
    // events be read.
    if (e.Scope == "revoke") {
      log::InfoCtx(ctx, "Ignore any possible additional events, this one is revoked");
      revoked = true;
      break;
    }
    if (e.Scope == "retract") retracted = true;
  }
  // Drops what follows a revocation: with five events and the second one revoking, looked is 2 and
  // two remain.
  sorted.resize(looked);
  resp.Verified = !sorted.empty();
  // One event without a verified issuer is enough to clear the flag for the response.
  for (const auto& e : sorted) resp.Verified = resp.Verified && e.Issuer && e.Issuer->Verified;
  resp.Revoked = revoked;
  resp.Retracted = retracted;
  resp.Encrypted = encrypted;
  resp.Events = std::move(sorted);
  // Set whenever the loop ends without an error, also for a revoked or unverified document, which
  // the other flags report.
  resp.Valid = true;
  log::DebugCtx(ctx, "Successfully built verification response");
  return {};
}

// Fills the gaps of the attached issuer from the identity fetcher. Without a fetcher, or when the
// address is not found, the issuer comes back unchanged and may be empty.
Result<std::optional<identity::Identity>> ClaimVerifier::fetchAndMergeIdentity(
    const Context& ctx, std::optional<identity::Identity> issuer, const std::string& address) const {
  log::DebugCtx(ctx, "Attempt to fetch an issuer to merge from identity fetcher");
  if (!identityFetcher_) {
    log::DebugCtx(ctx, "Identity fetcher not set (optional), ignoring fetch and merge");
    return issuer;
  }
  auto fetched = identityFetcher_->ByID(ctx, address);
  if (!fetched) {
    if (fetched.error().NotFound()) {
      log::WarnfCtx(ctx, "Identity can not be found for creator {} on external fetcher", address);
      return issuer;
    }
    log::ErrorfCtx(ctx, "Fetch identity: {}", fetched.error().Error());
    // Passes on the wrapped error where there is one, so the caller gets the cause itself;
    // otherwise just the text is kept.
    if (const auto& inner = fetched.error().Inner()) return fail(*inner);
    return fail(fetched.error().Error());
  }
  if (!issuer) return std::optional<identity::Identity>(std::move(*fetched));
  // Values from the attached id claim win. With Name "A" and no Title, a fetched Name "B" and
  // Title "T" give "A" and "T".
  if (issuer->Title.empty()) issuer->Title = fetched->Title;
  if (issuer->Name.empty()) issuer->Name = fetched->Name;
  if (issuer->VerifiedBy.empty()) issuer->VerifiedBy = fetched->VerifiedBy;
  if (issuer->Image.empty()) issuer->Image = fetched->Image;
  // The fetched identity can raise this flag but never clear it.
  if (!issuer->Verified) issuer->Verified = fetched->Verified;
  log::DebugCtx(ctx, "Successfully fetched and merged idClaims issuer with fetched identity");
  return issuer;
}

}  // namespace tess::claims

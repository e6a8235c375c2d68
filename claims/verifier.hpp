#pragma once
// What a verification answers: the events of a file (one per registered claim, with all its
// timestamps), the flags derived from them, and the verifier interface that turns a file hash
// into that answer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"
#include "claims/claim/claim.hpp"
#include "claims/identity/identity.hpp"
#include "claims/timestamp/timestamp.hpp"

namespace tess::claims {

struct SignatureType {
  claim::Jurisdiction Jurisdiction;
  claim::Level Level;
  std::string Pkcs7Data;
  friend bool operator==(const SignatureType&, const SignatureType&) = default;
};

// One claim of the file with all its timestamps, the most preferred storage first.
struct Event {
  std::optional<identity::Identity> Issuer;
  timestamp::Timestamps Timestamps;
  claim::Claim Claim;  // as fetched (for an encrypted claim, the encrypted document)
  claim::Scope Scope;
  bool Encrypted = false;
  bool OnBlockchain = false;  // the first timestamp carries a blockchain transaction
  SignatureType Signature;
  claim::Note Note;
};

// The ordering of events: by the date of their first timestamp; events whose first timestamps
// are at the same instant and that both have a "db" timestamp, by the date of that one.
bool EventLess(const Event& a, const Event& b);
using Events = std::vector<Event>;
// Sorts with EventLess (insertion sort: the ordering is not a strict weak order for every mix
// of events, and lists are short).
void SortEvents(Events& events);

struct VerificationResponse {
  bool Partial = false;         // a timestamp fetcher failed or did not answer in time
  bool Valid = false;
  bool IssuerVerified = false;  // set by the legacy verifier only
  bool Revoked = false;
  bool Retracted = false;
  bool OnBlockchain = false;
  bool Encrypted = false;
  bool Authentic = false;
  bool Verified = false;
  // The platform holds a registration for the file (at least one claim was found for it),
  // whether or not its claims passed their checks. A response with Registered set and
  // Authentic clear is "registered but not authentic", never "no registration found".
  bool Registered = false;
  std::string FileHash;
  claims::Events Events;
  claims::Events AllEvents;
  std::vector<claim::Claim> Claims;
};

// What a verifier returns when it found no registration at all; compare with Is(err, ErrInvalid).
extern const Err ErrInvalid;

class Verifier {
 public:
  virtual ~Verifier() = default;
  // key: the bytes of the document's claim key text (may be empty).
  virtual Result<VerificationResponse> DecryptAndVerify(const Context& ctx, const std::string& fileHash,
                                                        std::string_view key) const = 0;
  virtual Result<VerificationResponse> Verify(const Context& ctx, const std::string& fileHash) const = 0;
};

// A loggable summary of a response: flags and counts, never claim contents or identities.
std::string Summary(const VerificationResponse& r);

}  // namespace tess::claims

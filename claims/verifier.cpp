/*
 * Puts a file's events into date order by swapping neighbours for which EventLess holds, and
 * renders a response as one line of flags and counts.
 */
#include "claims/verifier.hpp"

#include <fmt/format.h>

namespace tess::claims {

const Err ErrInvalid = Err::marker("invalid");

bool EventLess(const Event& a, const Event& b) {
  // Both events must hold at least one timestamp, as front() is taken without a check.
  const auto& ta = a.Timestamps.front().Date;
  const auto& tb = b.Timestamps.front().Date;
  if (ta.Equal(tb)) {
    auto da = a.Timestamps.FindDBTimestamp();
    auto db = b.Timestamps.FindDBTimestamp();
    if (da && db) return da->Date.Compare(db->Date) < 0;
  }
  return ta.Compare(tb) < 0;
}

void SortEvents(Events& events) {
  for (std::size_t i = 1; i < events.size(); ++i) {
    // Swaps only on strictly less, so neighbours that compare equal keep their order.
    for (std::size_t j = i; j > 0 && EventLess(events[j], events[j - 1]); --j) std::swap(events[j], events[j - 1]);
  }
}

std::string Summary(const VerificationResponse& r) {
  return fmt::format(
      "{{FileHash:{} Registered:{} Valid:{} Authentic:{} Verified:{} OnBlockchain:{} Encrypted:{} Revoked:{} "
      "Retracted:{} Partial:{} IssuerVerified:{} Events:{} AllEvents:{} Claims:{}}}",
      r.FileHash, r.Registered, r.Valid, r.Authentic, r.Verified, r.OnBlockchain, r.Encrypted, r.Revoked, r.Retracted,
      r.Partial, r.IssuerVerified, r.Events.size(), r.AllEvents.size(), r.Claims.size());
}

}  // namespace tess::claims

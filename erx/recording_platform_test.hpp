/*
 * Lets a test set answers in public fields, pass the object to code that takes an ERxPlatform and
 * then read back what was asked. The interface's methods are const, so the records they append to
 * are mutable. Each override records its call before it answers, which keeps failed calls visible
 * too. The event operations share one answer and leave the stored documents alone, so a version
 * stays as it is until the test changes it.
 */
#pragma once
// A fake of the ePrescription platform calls that answers from its fields and records every
// call as one line ("Name(arg, arg, ...)"), so tests assert the exact calls made.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "erx/platform.hpp"
#include "erx/testutil_test.hpp"
#include "pdf/client/packets.hpp"

namespace tess::erx::testing {

// The records grow until the test clears them, so a test that reuses one object must clear calls
// before it counts them.
class RecordingPlatform final : public ERxPlatform {
 public:
  // Storage documents by URL; an unknown URL answers 404.
  std::map<std::string, Result<StorageDocument>> documents;
  // This and the next two fields start as successful but empty answers; a test can assign a value
  // or a failure.
  Result<std::vector<std::string>> keys = std::vector<std::string>{};
  Result<std::vector<std::string>> roots = std::vector<std::string>{};
  Result<PrescriptionDetail> detail = PrescriptionDetail{};
  // The answer of the event operations.
  std::optional<Err> operationError;

  // Arguments are joined as they are, without quoting or escaping, and the context is left out.
  mutable std::vector<std::string> calls;
  // The dispense lists received, in order.
  mutable std::vector<std::optional<std::vector<Dispense>>> dispensed;

  Result<StorageDocument> FetchDocument(const Context&, const std::string& url) const override {
    calls.push_back("FetchDocument(" + url + ")");
    auto it = documents.find(url);
    if (it == documents.end()) return fail(apiFailure(404));
    // The entry may itself hold a failure, which is how a test sets up a 401 or 500 from the
    // storage.
    return it->second;
  }
  Result<std::vector<std::string>> FetchERxKeys(const Context&) const override {
    calls.push_back("FetchERxKeys()");
    return keys;
  }
  Result<std::vector<std::string>> FetchERxRootSigningCertificate(const Context&) const override {
    calls.push_back("FetchERxRootSigningCertificate()");
    return roots;
  }
  Result<PrescriptionDetail> FetchPrescriptionDetail(const Context&, ERxAuthTarget target,
                                                     const std::string& id) const override {
    // The target is an 8-bit integer that to_string takes as an int, so the partner target is
    // written as "1".
    calls.push_back("FetchPrescriptionDetail(" + std::to_string(target) + ", " + id + ")");
    return detail;
  }
  Result<void> RevokeERx(const Context&, const std::string& id, const std::string& version,
                         bool useMainApi) const override {
    calls.push_back("RevokeERx(" + id + ", " + version + ", " + api(useMainApi) + ")");
    return answer();
  }
  Result<void> CancelERx(const Context&, const std::string& version, const std::string& id,
                         const std::string& eventID, bool useMainApi) const override {
    // The version leads here, as in the interface, unlike in the other event operations.
    calls.push_back("CancelERx(" + version + ", " + id + ", " + eventID + ", " + api(useMainApi) + ")");
    return answer();
  }
  Result<void> DispenseERx(const Context&, const std::string& id, const std::string& version,
                           const std::optional<std::vector<Dispense>>& dispenses, bool force) const override {
    calls.push_back("DispenseERx(" + id + ", " + version + ", " +
                    (dispenses ? std::to_string(dispenses->size()) + " items" : std::string("full")) + ", " +
                    (force ? "force" : "no force") + ")");
    // Kept before the answer is made, so the list is there even when the call fails.
    dispensed.push_back(dispenses);
    return answer();
  }
  Result<void> LockERx(const Context&, const std::string& id, const std::string& version,
                       const std::string& reason) const override {
    calls.push_back("LockERx(" + id + ", " + version + ", " + reason + ")");
    return answer();
  }
  Result<void> UnlockERx(const Context&, const std::string& id, const std::string& version,
                         const std::string& reason) const override {
    calls.push_back("UnlockERx(" + id + ", " + version + ", " + reason + ")");
    return answer();
  }

  // Stores a log of events under its URL with the given version.
  void storeLog(const std::string& url, const std::vector<Event>& events, const std::string& version) {
    // Each event becomes one JSON payload, in the order given. The version is stored as passed and
    // is not derived from the events, and an earlier document under the same URL is replaced.
    std::vector<std::string> payloads;
    for (const auto& e : events) payloads.push_back(json::ToJson(e).dump());
    documents[url] = StorageDocument{*pdf::client::EncodeChunks(payloads), version};
  }

 private:
  static std::string api(bool main) { return main ? "main" : "partner"; }
  // The error is not used up: each later event operation fails the same way until the test resets
  // it. The reads do not consult it.
  Result<void> answer() const {
    if (operationError) return fail(*operationError);
    return {};
  }
};

}  // namespace tess::erx::testing

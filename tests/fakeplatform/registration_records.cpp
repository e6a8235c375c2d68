/*
 * Turns the document routes' register and revoke hooks into writes to the verification routes'
 * records. Each hook takes the hash from the request body, has the signer make a claim for it,
 * wraps the claim's hash in an event and stores both under the verification routes' Set. A
 * registration creates the record that a later revocation of the same hash extends.
 */
#include "tests/fakeplatform/registration_records.hpp"

#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace tess::fakeplatform {

namespace {

std::string now() {
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}",
                     std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

// The "hash" of a file record, "" when there is none.
std::string hashOf(const Json& file) {
  if (!file.is_object()) return "";
  auto it = file.find("hash");
  return it != file.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

void RegistrationRecords::Install(FakePlatform& platform, DocumentRoutes& documents,
                                  VerificationRoutes& verification) {
  Json cfg = FakePlatform::DefaultConfig();
  cfg["root_ca_key"] = signer.RootAddress();
  platform.On("GET", "/config", Answer::JSON(cfg));

  documents.onRegister = [this, &verification](const Recorded& r) {
    auto body = r.BodyJSON();
    const std::string hash = body ? hashOf(*body) : "";
    if (hash.empty()) return;
    const Json claim = signer.DocumentClaim(hash, "register", r.Param("note"), true);
    const std::string date = now();
    Json event = VerificationEvent(ClaimSigner::ClaimHash(claim), "register", date, signer.IssuerAddress(), date);
    // Assigning the whole record means that registering the same hash again starts it afresh, with
    // one event and one claim and without earlier revocations.
    verification.Set([&](VerificationRoutes& v) {
      v.records[hash] = VerificationRecord(hash, Json::array({event}), Json::array({claim}));
    });
  };
  documents.onRevoke = [this, &verification](const Recorded& r) {
    auto body = r.BodyJSON();
    if (!body || !body->is_array()) return;
    for (const auto& file : *body) {
      const std::string hash = hashOf(file);
      const Json claim = signer.DocumentClaim(hash, "revoke", "revoked", true);
      const std::string date = now();
      Json event = VerificationEvent(ClaimSigner::ClaimHash(claim), "revoke", date, signer.IssuerAddress(), date);
      verification.Set([&](VerificationRoutes& v) {
        auto it = v.records.find(hash);
        // This return leaves only the inner lambda, so a hash without a record changes nothing and
        // the loop goes on with the next file.
        if (it == v.records.end()) return;
        it->second["events"].push_back(event);
        it->second["claims"].push_back(claim);
      });
    }
  };
}

}  // namespace tess::fakeplatform

#pragma once
// The ePrescription and COVID certificate calls of the platform, for tests. Install it on a
// FakePlatform after InstallDefaults; every request stays in the platform's request record.
// The main API answers at the platform's root, the partner network's endpoints under "/zuv"
// (pass URL() + "/zuv" as the partner API), the prescription storage under "/erx".
//
// Routes (each also under "/zuv"):
//   POST /eprescription/sign/<id>             the issuer signature (ECDSA P-256 over the SHA-256 of
//                                             hash + signer + timestamp, DER, hex); 409 for an id
//                                             signed before
//   GET  /eprescription/keys                  the issuer's public key
//   GET  /eprescription/.well-known/event-signing-root-keys.json   the event-signing roots
//   GET  /eprescription/<id>                  the prescription detail (`details`, else an empty one)
//   POST /eprescription/revoke/<id>, /eprescription/cancel/<id>/event/<event>,
//        /eprescription/dispense/<id>, /eprescription/lock/<id>, /eprescription/unlock/<id>
//                                             200, or the status in `failing` under "revoke",
//                                             "cancel", "dispense", "lock", "unlock"
//   GET  /erx/bucket/eprescription/document/<id>   the event log (`logs`) with "Tslm-Version";
//                                             404 for an unknown one, `storageStatus` when set
//   POST /covid/sign                          {"signature_value", "algorithm": "ES256", "kid"}: the
//                                             raw 64-byte ECDSA P-256 signature of the hash;
//                                             `covidSignatureBytes` cuts or pads it

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::fakeplatform {

class MedicalRoutes {
 public:
  MedicalRoutes();
  ~MedicalRoutes();
  MedicalRoutes(const MedicalRoutes&) = delete;
  MedicalRoutes& operator=(const MedicalRoutes&) = delete;

  struct StoredLog {
    std::string body;  // the chunk container of the events
    std::string version;
  };

  // Set before the calls they shape.
  std::string signer = "Dr. Jane Doe & Partner";
  std::int64_t timestamp = 1700000000;
  std::map<std::string, Json> details;    // prescription id -> detail
  std::map<std::string, StoredLog> logs;  // prescription id -> event log
  std::optional<int> storageStatus;
  std::map<std::string, int> failing;     // operation -> status
  std::string covidKid = "0a1b2c3d";
  std::optional<std::size_t> covidSignatureBytes;

  // Installs the routes; the object must outlive the platform's server.
  void Install(FakePlatform& platform);

  // The issuer key and the COVID signing key, as SubjectPublicKeyInfo PEM.
  std::string IssuerKeyPEM() const;
  std::string CovidKeyPEM() const;
  // The prescription hash sent with each signed id.
  std::map<std::string, std::string> SignedHashes() const;

 private:
  struct Keys;
  std::unique_ptr<Keys> k_;
  mutable std::mutex mu_;
  std::set<std::string> signed_;
  std::map<std::string, std::string> hashes_;
};

}  // namespace tess::fakeplatform

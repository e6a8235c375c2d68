#pragma once
// Verification records that follow what the fake platform was given: each registration
// (POST /file/register) leaves the record of the registered hash, with a "register" claim signed
// by the fake's test issuer (its identity claim attached, signed by the fake's root CA) and an
// event anchored at once; each revocation (PUT /file/revoke) adds an anchored "revoke" claim to
// the record of each revoked hash. GET /config names the fake's root CA as "root_ca_key", so
// `verify` of a document registered here answers verified and authentic.
//
// Install after DocumentRoutes and VerificationRoutes (it sets the document routes' hooks and
// writes the verification routes' records); all three must outlive the platform's server.

#include "tests/fakeplatform/claim_records.hpp"
#include "tests/fakeplatform/document_routes.hpp"
#include "tests/fakeplatform/fake_platform.hpp"
#include "tests/fakeplatform/verification_routes.hpp"

namespace tess::fakeplatform {

class RegistrationRecords {
 public:
  void Install(FakePlatform& platform, DocumentRoutes& documents, VerificationRoutes& verification);

  ClaimSigner signer;
};

}  // namespace tess::fakeplatform

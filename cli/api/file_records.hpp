#pragma once
// Records of the file, registration and claim calls: claim metadata, file hashes, the file record
// to create and the registration request.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/duration.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "claims/claim/claim.hpp"
#include "pdf/model/model.hpp"

namespace tess::cli::api {

using json::Json;

// The claim document of the claim validation; decoded here and handed on, never read.
using Claim = claims::claim::Claim;

// One claim of the user.
struct ClaimMetadata {
  std::string UserUID, ClaimHash, FileHash, Scope;
  friend bool operator==(const ClaimMetadata&, const ClaimMetadata&) = default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = ClaimMetadata;
    return std::tuple{field("user_uid", &T::UserUID, OmitEmpty), field("claim_hash", &T::ClaimHash, OmitEmpty),
                      field("file_hash", &T::FileHash, OmitEmpty), field("scope", &T::Scope, OmitEmpty)};
  }
};

// A hash of a file record to create.
struct Hash {
  std::string Algorithm, Value;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("algorithm", &Hash::Algorithm), field("value", &Hash::Value)};
  }
};

// The form state of a created file record; the document service sends "active".
using FormStatus = std::string;

// One file record to create; every key is always written.
struct CreateFileParams {
  std::vector<Hash> Hashes;
  std::string Name;
  std::string ClaimKey;  // the public claim-encryption key
  bool DigitalTwin = false;
  api::FormStatus FormStatus;
  std::string Id;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = CreateFileParams;
    return std::tuple{field("hashes", &T::Hashes),          field("name", &T::Name),
                      field("claim_key", &T::ClaimKey),     field("digital_twin", &T::DigitalTwin),
                      field("form_status", &T::FormStatus), field("id", &T::Id)};
  }
};

// The input of Register: the file record (the body) and the query values.
struct RegisterRequest {
  pdf::model::File File;
  std::string Scope, SignatureType, Note, LegalWeight, Jurisdiction;
  bool DigitalArchive = false;  // sent as "digital_twin"
  bool Retrospective = false;
};

}  // namespace tess::cli::api

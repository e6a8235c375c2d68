/*
 * Plain value records for the legacy document module. Those exchanged as JSON list their wire
 * names in jsonFields, which pairs each name with a member pointer; the others have no such list
 * and stay inside the program. Renaming a C++ member is therefore harmless to the wire format,
 * while changing a quoted name is not.
 */
#pragma once
// Records the legacy document module exchanges with the platform and keeps while signing. They
// carry the same names as the current module's records but are types of their own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.hpp"

namespace tess::pdflegacy::model {

using HashSource = std::string;
using HashAlgorithm = std::string;
using Jurisdiction = std::string;
using LegalWeight = std::string;

inline constexpr std::string_view SourceWholeDocument = "whole_document";
inline constexpr std::string_view SourcePades = "pades";
inline constexpr std::string_view AlgorithmKeccak256 = "Keccak256";
inline constexpr std::string_view AlgorithmSHA512 = "SHA-512";

// Has no JSON mapping; AdditionalFileHash carries the same three values when they go over the
// wire.
struct Hash {
  HashSource Source;
  HashAlgorithm Algorithm;
  std::string Value;  // "0x" and lowercase hex
  // Equal only when source, algorithm and value all match, letter case included.
  friend bool operator==(const Hash&, const Hash&) = default;
};

// Inherits the vector's constructors, so a braced list of entries works. Duplicates are allowed
// and order matters, because GetHash returns the first match. std::vector has no virtual
// destructor, so never delete one of these through a vector pointer.
struct Hashes : std::vector<Hash> {
  using std::vector<Hash>::vector;
  // The value of the first entry with exactly this algorithm and source; "" when none.
  std::string GetHash(std::string_view algorithm, std::string_view source) const;
};

struct AdditionalFileHash {
  std::string Source;
  std::string Algorithm;
  std::string Value;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = AdditionalFileHash;
    return std::tuple{field("source", &T::Source), field("algorithm", &T::Algorithm), field("value", &T::Value)};
  }
};

struct ErrorRepresentation {
  std::string Message;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("message", &ErrorRepresentation::Message)};
  }
};

struct SolicitationResponseSignature {
  std::string FileHash;
  std::string SignatureValue;  // standard Base64
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = SolicitationResponseSignature;
    return std::tuple{field("file_hash", &T::FileHash), field("signature_value", &T::SignatureValue)};
  }
};

struct FileSignResponse {
  std::string RequestID;
  std::string Status;
  std::vector<SolicitationResponseSignature> Signatures;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = FileSignResponse;
    return std::tuple{field("request_id", &T::RequestID), field("status", &T::Status),
                      field("signatures", &T::Signatures)};
  }
};

struct FileSignRequest {
  std::string ID;
  // Optional so that absent and 0 stay distinct: nullopt leaves the key out, while 0 is written as
  // "collection_id":0.
  std::optional<std::int64_t> CollectionID;
  std::string Hash;
  // An empty list leaves out the "hashes" key instead of writing [].
  std::vector<AdditionalFileHash> Hashes;
  std::string Name;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = FileSignRequest;
    return std::tuple{field("id", &T::ID), field("collection_id", &T::CollectionID, OmitEmpty),
                      field("hash", &T::Hash), field("hashes", &T::Hashes, OmitEmpty), field("name", &T::Name)};
  }
};

struct ShortenerRequest {
  std::string Identifier;
  std::string FileURL;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = ShortenerRequest;
    // "fileURL" is camel case, unlike the snake case names of the other records; it is the wire
    // name and has to stay as written.
    return std::tuple{field("identifier", &T::Identifier), field("fileURL", &T::FileURL)};
  }
};

struct AcquireLockResponse {
  std::string AccessToken;
  // The initialisers give both times a defined value in a record that was never filled in.
  std::int64_t ExpiresAt = 0;
  std::int64_t IssuedAt = 0;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = AcquireLockResponse;
    return std::tuple{field("access_token", &T::AccessToken), field("expires_at", &T::ExpiresAt),
                      field("issued_at", &T::IssuedAt)};
  }
};

struct DocumentStore {
  std::string DownloadBaseUrl;
  std::string StoreBaseUrl;
};

struct SignaturePosition {
  int PageNo = 0;
  // Position and height only; there is no width field.
  double Llx = 0, Lly = 0, Height = 0;
  std::int64_t Rotate = 0;
};

struct PdfMetadata {
  std::string Salt;
  std::string Locale;
  std::string EncryptionPublicKey;
  std::string EncryptionPrivateKey;
  std::string DigitalArchiveUri;
  std::string FileUID;
  // The model:: prefix is needed because the member has the same name as its type, and a class may
  // not change what a name means partway through.
  model::Hashes Hashes;
};

}  // namespace tess::pdflegacy::model

/*
 * Describes a user and the settings around it as plain values with a JSON mapping. User is the
 * root and holds the organisations, identities, theme and features; Identity also travels alone,
 * in the identity calls. Most records are mapped field by field through jsonFields(). Features
 * differs: its Codec keeps the JSON object whole, and the getters work out typed views from it on
 * request, so members unknown to this code survive decoding and encoding.
 */
#pragma once
// Records of the user calls: the user with its organisation, theme and identities, its features
// (e-signing, digital archive, document store) and the entity settings.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/duration.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "pdf/model/model.hpp"

namespace tess::cli::api {

using json::Json;

struct Organization {
  // Written even when empty, unlike the other members of the record.
  std::string ID;
  std::string Name;
  std::string BaseURL;
  std::string SubscriptionType;
  // Optional, so that after decoding a missing quota differs from a quota of 0.
  std::optional<std::int64_t> Quota;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = Organization;
    return std::tuple{field("id", &T::ID), field("name", &T::Name, OmitEmpty), field("base_url", &T::BaseURL, OmitEmpty),
                      field("subscription_type", &T::SubscriptionType, OmitEmpty),
                      field("quota", &T::Quota, OmitEmpty)};
  }
};

struct Theme {
  std::string Name;
  static constexpr auto jsonFields() { return std::tuple{json::field("name", &Theme::Name)}; }
};

struct Identity {
  // These members are written even when empty, so an Identity sent by VerifyIdentity carries all
  // their keys. Birthday and Status are kept as text, with no parsing or check here.
  std::string UID, UserUID, Issuer, Status, VerificationUrl, VerificationId, EvidenceUrl, Proof, Name, GivenName,
      FamilyName, Birthday;
  // These six carry OmitEmpty and leave the body when they are empty.
  std::string Email, PhoneNumber, SignatureLevel, SignatureJurisdiction, DocumentType, Reason;
  // Back to the first rule: this key is written even when the text is empty.
  std::string IdentificationMethod;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = Identity;
    return std::tuple{field("uid", &T::UID),
                      field("user_uid", &T::UserUID),
                      field("issuer", &T::Issuer),
                      field("status", &T::Status),
                      field("verification_url", &T::VerificationUrl),
                      field("verification_id", &T::VerificationId),
                      field("evidence_url", &T::EvidenceUrl),
                      field("proof", &T::Proof),
                      field("name", &T::Name),
                      field("given_name", &T::GivenName),
                      field("family_name", &T::FamilyName),
                      field("birthday", &T::Birthday),
                      field("email", &T::Email, OmitEmpty),
                      field("phone_number", &T::PhoneNumber, OmitEmpty),
                      field("signature_level", &T::SignatureLevel, OmitEmpty),
                      field("signature_jurisdiction", &T::SignatureJurisdiction, OmitEmpty),
                      field("document_type", &T::DocumentType, OmitEmpty),
                      field("reason", &T::Reason, OmitEmpty),
                      field("identification_method", &T::IdentificationMethod)};
  }
};

// Has no jsonFields(), as it is not a wire record: GetEsigning derives it from the feature map.
struct Esigning {
  bool CanSign = false, CanCertify = false, QESSignature = false, PAdESSign = false, PAdESCertify = false;
  // Compares all five flags; a flag added to the struct joins the comparison by itself.
  friend bool operator==(const Esigning&, const Esigning&) = default;
};

struct DigitalArchive {
  std::string ShortenerURL;
  static constexpr auto jsonFields() { return std::tuple{json::field("shortener_url", &DigitalArchive::ShortenerURL)}; }
};

// The user's free-form feature map, as the platform sent it.
struct Features {
  // Starts as an empty object, since a default-made Json would be null. Decoding keeps it an
  // object, but the member is public, so other code can still assign something else.
  Json Map = Json::object();

  // Each flag is true exactly when its member is the JSON value true.
  Esigning GetEsigning() const;
  // Asks GetEsigning on each call instead of caching, so a change to Map shows at once.
  bool PAdESSignEnabled() const { return GetEsigning().PAdESSign; }
  // "shortener_url" with one trailing "/" removed (when at least two characters long).
  DigitalArchive GetDigitalArchive() const;
  pdf::model::DocumentStore GetDocumentStore() const;
};

}  // namespace tess::cli::api

namespace tess::json {
// Stands between the two parts of the api namespace for a reason: a specialization must be
// declared before the first use that would instantiate the general template, and User below has a
// Features member.
template <>
struct Codec<tess::cli::api::Features> {
  static void to(Json& j, const tess::cli::api::Features& v) { j = v.Map; }
  static Result<void> from(const Json& j, tess::cli::api::Features& v) {
    // A JSON null succeeds and leaves v as it was, so a "features" key holding null does not erase
    // a map already present.
    if (j.is_null()) return {};
    // Arrays, strings, numbers and booleans are refused, and v stays unchanged.
    if (!j.is_object()) return fail(fmt::format("json: cannot unmarshal {} into an object", typeName(j)));
    // Replaces the map and does not merge: {"a":1} followed by {"b":2} leaves just {"b":2}.
    v.Map = j;
    return {};
  }
  // Lets OmitEmpty drop the key for a null as well as for {}. The null test covers a Map assigned
  // directly, as decoding never stores one.
  static bool empty(const tess::cli::api::Features& v) { return v.Map.is_null() || v.Map.empty(); }
};
}  // namespace tess::json

namespace tess::cli::api {

struct User {
  std::int64_t Id = 0;
  // The member names differ from the wire: UUID travels as "uid" and ExternalAccountId as
  // "external_id".
  std::string UUID, ExternalAccountId;
  std::string Email, Title, Name, FirstName, MiddleNames, LastName, Affiliation, Address, PostalCode, Location;
  std::string EthAddress;
  std::optional<std::int64_t> Quota;
  // With OmitEmpty a false flag is left out when encoding, so a missing key has to be read as
  // false.
  bool Disabled = false;
  std::string FileSuffix;
  std::vector<std::string> Permissions;
  std::string SubscriptionType;
  bool EncryptClaims = false;
  std::string VerifiedBy;
  // The trailing underscore keeps the member apart from its type's name; Theme_ does the same. The
  // JSON keys are plain "features" and "theme".
  Features Features_;
  std::vector<Organization> Organizations;
  std::vector<Identity> Identities;
  std::optional<Theme> Theme_;
  bool NameVerified = false;

  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = User;
    // Every field has OmitEmpty, so encoding a User gives just the members that are set. An empty
    // text therefore cannot be sent as a request to clear a value.
    return std::tuple{field("id", &T::Id, OmitEmpty),
                      field("uid", &T::UUID, OmitEmpty),
                      field("external_id", &T::ExternalAccountId, OmitEmpty),
                      field("email", &T::Email, OmitEmpty),
                      field("title", &T::Title, OmitEmpty),
                      field("name", &T::Name, OmitEmpty),
                      field("first_name", &T::FirstName, OmitEmpty),
                      field("middle_names", &T::MiddleNames, OmitEmpty),
                      field("last_name", &T::LastName, OmitEmpty),
                      field("affiliation", &T::Affiliation, OmitEmpty),
                      field("address", &T::Address, OmitEmpty),
                      field("postalcode", &T::PostalCode, OmitEmpty),
                      field("location", &T::Location, OmitEmpty),
                      field("eth_address", &T::EthAddress, OmitEmpty),
                      field("quota", &T::Quota, OmitEmpty),
                      field("disabled", &T::Disabled, OmitEmpty),
                      field("file_suffix", &T::FileSuffix, OmitEmpty),
                      field("permissions", &T::Permissions, OmitEmpty),
                      field("subscription_type", &T::SubscriptionType, OmitEmpty),
                      field("encrypt_claims", &T::EncryptClaims, OmitEmpty),
                      field("verified_by", &T::VerifiedBy, OmitEmpty),
                      field("features", &T::Features_, OmitEmpty),
                      field("organizations", &T::Organizations, OmitEmpty),
                      field("identities", &T::Identities, OmitEmpty),
                      field("theme", &T::Theme_, OmitEmpty),
                      field("name_verified", &T::NameVerified, OmitEmpty)};
  }
};

using SettingKey = std::string;
// No field has OmitEmpty: an empty value or default is still written, which keeps a setting that
// is set to "" visible.
struct EntitySetting {
  SettingKey ID;
  std::string Value;
  // Only carried beside Value; nothing in this record falls back from an empty Value to it.
  std::string Default;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("id", &EntitySetting::ID), field("value", &EntitySetting::Value),
                      field("default", &EntitySetting::Default)};
  }
};
using EntitySettings = std::vector<EntitySetting>;

}  // namespace tess::cli::api

/*
 * Keeps a claim as a map of JSON members and derives from it the claim hash, the digest an issuer
 * signs, the proof and the typed records. FromJson turns numbers into doubles, and they become
 * integers again only on the way to a typed record. The "@context" text selects the hashing rules,
 * so hashing fails without it. Members unknown to a schema still enter the hashes, and removals
 * and defaults are applied to copies.
 */
#include "claims/claim/claim.hpp"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "claims/claim/schema.hpp"
#include "servicekit/console_logger.hpp"

namespace tess::claims::claim {
namespace {

// Integers beyond 2^53 may be rounded here: 9007199254740993 becomes 9007199254740992, and the
// hashes are then computed over the rounded number. Text, booleans and null are returned
// unchanged.
json::Json asDoubles(const json::Json& v) {
  if (v.is_number()) return json::Json(v.get<double>());
  if (v.is_array()) {
    json::Json out = json::Json::array();
    for (const auto& e : v) out.push_back(asDoubles(e));
    return out;
  }
  if (v.is_object()) {
    json::Json out = json::Json::object();
    for (const auto& [k, e] : v.items()) out[k] = asDoubles(e);
    return out;
  }
  return v;
}

}  // namespace

json::Json Claim::ToJson() const {
  json::Json j = json::Json::object();
  for (const auto& [k, v] : Members) j[k] = v;
  return j;
}

Result<Claim> Claim::FromJson(const json::Json& j) {
  if (!j.is_object()) return fail(fmt::format("json: cannot unmarshal {} into a claim", json::typeName(j)));
  Claim c;
  for (const auto& [k, v] : j.items()) c.Members[k] = asDoubles(v);
  return c;
}

}  // namespace tess::claims::claim

namespace tess::claims::claim {
namespace log = servicekit::log::legacy;

namespace {

// Returns a pointer into the claim's own map, valid only while that member is neither changed nor
// removed. Null stands both for an absent "@context" and for one that is not text.
const std::string* contextText(const Claim& c) {
  auto it = c.Members.find("@context");
  if (it == c.Members.end() || !it->second.is_string()) return nullptr;
  return &it->second.get_ref<const std::string&>();
}

// Expects an object, which the callers check first. Erasing an absent "signatureValue" does
// nothing, so an unsigned proof and the same proof once signed give the same result.
json::Json withoutSignature(const json::Json& proof) {
  json::Json copy = proof;
  copy.erase("signatureValue");
  return copy;
}

// Ordinary JSON writing of held doubles: integral values become integers, so typed readers of
// integers ("exp") accept them as the platform's own writer would give them.
json::Json ordinaryNumbers(const json::Json& v) {
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // The upper bound is exclusive because 2^63 does not fit in an int64, while -2^63 does. So
    // 1600000000.0 becomes 1600000000, and 0.5, infinities and NaN stay doubles.
    if (d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
      return json::Json(static_cast<std::int64_t>(d));
    return v;
  }
  if (v.is_array()) {
    json::Json out = json::Json::array();
    for (const auto& e : v) out.push_back(ordinaryNumbers(e));
    return out;
  }
  if (v.is_object()) {
    json::Json out = json::Json::object();
    for (const auto& [k, e] : v.items()) out[k] = ordinaryNumbers(e);
    return out;
  }
  return v;
}

// Each byte gives two digits, with a leading zero where needed, so a 32-byte digest is 66
// characters long with its prefix.
std::string hex0x(const Digest& d) {
  std::string out = "0x";
  for (auto b : d) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace

bool Claim::IsEncrypted() const {
  const std::string* ctx = contextText(*this);
  if (ctx == nullptr) {
    // Only the identifier: a claim may carry personal fields.
    log::Warn("Conversion  @context to string failed on claim:", GetId());
    return false;
  }
  return *ctx == EncryptedClaimV1Schema();
}

std::string Claim::GetId() const {
  auto it = Members.find("@id");
  if (it == Members.end() || !it->second.is_string()) return "";
  return it->second.get<std::string>();
}

Result<std::string> Claim::Hash(const tess::Context& ctx) const {
  const std::string* schema = contextText(*this);
  if (schema == nullptr) return fail("conversion @context to string failed");
  // The defaults and the removal below work on this copy. "proof" and "idclaims" stay in, so
  // unlike the digest of HashUnsigned this hash changes when a signature is added.
  std::map<std::string, json::Json> copy = Members;
  if (*schema == ClaimV1Schema() || *schema == ClaimV2Schema()) {
    copy.erase("metadata");
    // A claim without "exp" hashes like one with {"value": 0}. This agrees with ClaimV2, which
    // writes its expiration even when it is zero.
    if (!copy.contains("exp")) copy["exp"] = json::Json{{"value", 0}};
  } else if (*schema == EncryptedClaimV1Schema()) {
    // EncryptedClaimV1 writes both of these fields even when empty, and its conversion sets
    // "ECIES", so absent members are filled in to match.
    if (!copy.contains("algorithm")) copy["algorithm"] = "ECIES";
    if (!copy.contains("claim")) copy["claim"] = "";
  } else {
    return fail(fmt::format("unsupported claim schema: {}", *schema));
  }
  json::Json j = json::Json::object();
  for (auto& [k, v] : copy) j[k] = std::move(v);
  auto d = CanonicalDigest(j);
  if (!d) {
    log::ErrorfCtx(ctx, "Error hashing claim {}, {}", GetId(), d.error());
    return fail(d.error());
  }
  return hex0x(*d);
}

// Accepts identity claims but not encrypted ones, the reverse of Hash. No defaults are filled in:
// a member absent from the claim is absent from the digest.
Result<Digest> Claim::HashUnsigned(const tess::Context& ctx) const {
  const std::string* schema = contextText(*this);
  if (schema == nullptr) return fail("conversion @context to string failed");
  if (*schema != ClaimV1Schema() && *schema != ClaimV2Schema() && *schema != IdClaimV1Schema())
    return fail(fmt::format("unsupported claim schema: {}", *schema));
  log::InfofCtx(ctx, "Attempt to hash without signature");
  json::Json j = json::Json::object();
  for (const auto& [k, v] : Members) {
    // Leaving these out means that metadata and attached identity claims can be added or changed
    // without altering what the issuer signed.
    if (k == "metadata" || k == "idclaims") continue;
    if (k == "proof" && v.is_object()) {
      // Only the signature is removed, since it cannot be part of what it signs. The proof's type,
      // nonce and creator remain covered by the digest.
      j[k] = withoutSignature(v);
    } else if (k == "proof" && v.is_array()) {
      json::Json list = json::Json::array();
      for (const auto& e : v)
        if (e.is_object()) list.push_back(withoutSignature(e));
      j[k] = std::move(list);
    } else {
      j[k] = v;
    }
  }
  auto d = CanonicalDigest(j);
  if (!d) {
    log::ErrorfCtx(ctx, "hashing claim {}", d.error());
    return fail(d.error());
  }
  log::InfofCtx(ctx, "Successfully hashed");
  return *d;
}

// A single object is taken whatever its type; in a list the type decides, so with types "X" and
// "ECDSA" the second entry is chosen. If the chosen entry cannot be read as a Proof, no later
// entry is tried.
std::optional<Proof> Claim::GetProof() const {
  auto it = Members.find("proof");
  if (it == Members.end()) return std::nullopt;
  const json::Json* chosen = nullptr;
  if (it->second.is_object()) {
    chosen = &it->second;
  } else if (it->second.is_array()) {
    for (const auto& e : it->second) {
      if (!e.is_object()) continue;
      auto t = e.find("type");
      if (t != e.end() && t->is_string() && t->get_ref<const std::string&>() == "ECDSA") {
        chosen = &e;
        break;
      }
    }
  }
  if (chosen == nullptr) return std::nullopt;
  auto p = json::FromJson<Proof>(*chosen);
  if (!p) return std::nullopt;
  return *p;
}

// An absent list is an error, while an empty one gives an empty result. One entry that is not an
// object fails the whole call, and the message gives its zero-based position.
Result<std::vector<Claim>> Claim::GetIDClaims() const {
  auto it = Members.find("idclaims");
  if (it == Members.end() || !it->second.is_array()) return fail("unable to get idClaimsList");
  std::vector<Claim> out;
  size_t i = 0;
  for (const auto& e : it->second) {
    if (!e.is_object()) return fail(fmt::format("unable to convert idClaim {} to map", i));
    Claim c;
    // Copied without asDoubles, because FromJson has already converted numbers at every depth of
    // the enclosing claim.
    for (const auto& [k, v] : e.items()) c.Members[k] = v;
    out.push_back(std::move(c));
    ++i;
  }
  return out;
}

Result<ClaimV2> NewClaimV2FromClaim(const tess::Context& ctx, const Claim& c) {
  auto typed = json::FromJson<ClaimV2>(ordinaryNumbers(c.ToJson()));
  if (!typed) {
    log::ErrorfCtx(ctx, "json to claimV2 {}", typed.error());
    return fail(typed.error());
  }
  return std::move(*typed);
}

Result<EncryptedClaimV1> NewEncryptedClaimV1FromClaim(const tess::Context& ctx, const Claim& c) {
  auto typed = json::FromJson<EncryptedClaimV1>(ordinaryNumbers(c.ToJson()));
  if (!typed) {
    log::ErrorfCtx(ctx, "json to encryptedClaimV1 {}", typed.error());
    return fail(typed.error());
  }
  // Checked on the generic claim because the typed record's plain string cannot tell an absent id
  // from an empty one. Empty text is accepted.
  auto id = c.Members.find("@id");
  if (id == c.Members.end() || !id->second.is_string()) {
    log::ErrorfCtx(ctx, "Claim doesn't have a valid id field");
    return fail("missing valid id field");
  }
  // Algorithm and context are set whatever the claim held, so a successful conversion does not
  // show that the claim was an encrypted one. IsEncrypted answers that.
  typed->Algorithm = "ECIES";
  typed->Context = EncryptedClaimV1Schema();
  typed->Id = id->second.get<std::string>();
  return std::move(*typed);
}

}  // namespace tess::claims::claim

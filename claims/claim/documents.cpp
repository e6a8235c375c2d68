/*
 * Hashes the typed claim records and converts their parts to and from JSON. Where fields must stay
 * out of a hash, the record is copied, those fields are emptied in the copy, and its JSON goes
 * through CanonicalDigest. This relies on the OmitEmpty marks in the field declarations: an
 * emptied field disappears instead of being written as empty, so changing a mark changes hashes.
 * The codecs at the end fix the JSON shapes of proof lists and times, which therefore also affect
 * the hashes.
 */
#include "claims/claim/documents.hpp"

#include <cctype>
#include <cmath>
#include <cstdint>

#include "claims/claim/canonical.hpp"
#include "pdf/crypt/keccak.hpp"
#include "servicekit/console_logger.hpp"

namespace tess::claims::claim {
namespace log = servicekit::log::legacy;

std::optional<Proof> Proofs::FirstECDSA() const {
  for (const auto& p : *this)
    if (p.Type == "ECDSA") return p;
  return std::nullopt;
}

std::string Proofs::MarshalJSON() const { return json::MarshalNoEscape(json::ToJson(*this)); }

Result<Proofs> Proofs::UnmarshalJSON(std::string_view text) { return json::Unmarshal<Proofs>(text); }

// Doubled braces are fmt's escape for a single one, so 5 seconds gives { "value": 5 }. The spaces
// do not reach the hashes, which are computed from the JSON value and not from this text.
std::string HashableTime::MarshalJSON() const { return fmt::format("{{ \"value\": {} }}", Seconds); }

Result<HashableTime> HashableTime::UnmarshalJSON(std::string_view text) { return json::Unmarshal<HashableTime>(text); }

std::string AddressToCertId(std::string_view address) {
  std::string out = "cert:addr:";
  // The cast matters because tolower is undefined for negative char values. "0xAB" gives
  // "cert:addr:0xab", so differently cased spellings of one address share an id.
  for (char c : address) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

Result<Digest> CanonicalDigest(const json::Json& value) {
  auto text = WriteCanonical(value);
  if (!text) return fail(text.error());
  return pdf::crypt::Keccak256::Sum(*text);
}

namespace {
std::string hex0x(const Digest& d) {
  std::string out = "0x";
  for (auto b : d) out += fmt::format("{:02x}", b);
  return out;
}
}  // namespace

Result<Digest> IdClaimV1::HashUnsigned(const tess::Context& ctx) const {
  log::InfofCtx(ctx, "Attempt to hash idclaim without signature");
  IdClaimV1 copy = *this;
  // An empty Value is omitted, so "signatureValue" vanishes from the hashed text. Type, nonce and
  // creator stay, and so must be set before signing.
  for (auto& p : copy.Proof) p.Value.clear();
  auto d = CanonicalDigest(json::ToJson(copy));
  if (!d) {
    log::ErrorfCtx(ctx, "hashing idclaim {}", d.error());
    return fail(d.error());
  }
  log::InfofCtx(ctx, "Successfully hashed idclaim");
  return *d;
}

Result<std::string> ClaimV2::Hash(const tess::Context& ctx) const {
  ClaimV2 copy = *this;
  // Only the metadata is dropped. Proofs with their signatures and attached identity claims remain
  // part of this hash.
  copy.Metadata.reset();
  auto d = CanonicalDigest(json::ToJson(copy));
  if (!d) {
    log::ErrorfCtx(ctx, "Error hashing claim {}, {}", Id, d.error());
    return fail(d.error());
  }
  return hex0x(*d);
}

Result<Digest> ClaimV2::HashUnsigned(const tess::Context& ctx) const {
  log::InfofCtx(ctx, "Attempt to hash without signature");
  ClaimV2 copy = *this;
  // Attached identity claims are outside the issuer's digest, so they can be added after signing
  // without invalidating the signature.
  copy.AttachedIdClaims.clear();
  copy.Metadata.reset();
  for (auto& p : copy.Proof) p.Value.clear();
  auto d = CanonicalDigest(json::ToJson(copy));
  if (!d) {
    log::ErrorfCtx(ctx, "hashing claim {}", d.error());
    return fail(d.error());
  }
  log::InfofCtx(ctx, "Successfully hashed");
  return *d;
}

Result<std::string> EncryptedClaimV1::Hash(const tess::Context& ctx) const {
  // Nothing is left out here: all four fields are declared without OmitEmpty, so even empty ones
  // are written and hashed.
  auto d = CanonicalDigest(json::ToJson(*this));
  if (!d) {
    log::ErrorfCtx(ctx, "hashing claim {}", d.error());
    return fail(d.error());
  }
  return hex0x(*d);
}

}  // namespace tess::claims::claim

namespace tess::json {

void Codec<claims::claim::Proofs>::to(Json& j, const claims::claim::Proofs& v) {
  // A list of one is written as the bare object, so a record read from [p] and one read from p
  // give the same JSON and the same hash. An empty list becomes [] here, but the records omit the
  // field altogether.
  if (v.size() == 1) {
    j = ToJson(v.front());
    return;
  }
  j = Json::array();
  for (const auto& p : v) j.push_back(ToJson(p));
}

Result<void> Codec<claims::claim::Proofs>::from(const Json& j, claims::claim::Proofs& v) {
  if (j.is_null()) {
    v.clear();
    return {};
  }
  // Filled separately and moved into v only at the end, so a proof that cannot be read leaves v as
  // it was.
  claims::claim::Proofs out;
  if (j.is_array()) {
    for (const auto& e : j) {
      auto p = FromJson<claims::claim::Proof>(e);
      if (!p) return fail(p.error());
      out.push_back(std::move(*p));
    }
  } else {
    auto p = FromJson<claims::claim::Proof>(j);
    if (!p) return fail(p.error());
    out.push_back(std::move(*p));
  }
  v = std::move(out);
  return {};
}

Result<void> Codec<claims::claim::HashableTime>::from(const Json& j, claims::claim::HashableTime& v) {
  // Exactly one member is allowed: {"value": 5} is read, while {} and {"value": 5, "x": 1} are
  // refused.
  if (!j.is_object() || j.size() != 1 || !j.contains("value")) return fail("expecting only one value in JSON");
  const Json& value = j["value"];
  if (value.is_number_integer()) {
    v.Seconds = value.get<std::int64_t>();
    return {};
  }
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    v.Seconds = static_cast<std::int64_t>(value.get<std::uint64_t>());
    return {};
  }
  // Claims hold numbers as doubles: an integral one within range reads as that integer.
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // 1600000000.0 is read as 1600000000, while 1.5 falls through to the error below. The range is
    // tested before the cast, which is undefined for a double outside int64.
    if (d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      v.Seconds = static_cast<std::int64_t>(d);
      return {};
    }
  }
  return fail(fmt::format("json: cannot unmarshal {} into an integer", typeName(value)));
}

}  // namespace tess::json

/*
 * Builds signed claims and verification records as JSON for tests. A claim is first filled in,
 * then reduced to the text its issuer vouches for, brought to canonical form, hashed with
 * Keccak-256 and signed, and the signature is written back into its first proof. The signer's two
 * keys and the addresses derived from them are fixed at construction, so equal arguments give
 * equal claims. Hash a claim only once it is finished, since its hash covers the signature and any
 * attached identity claim.
 */
#include "tests/fakeplatform/claim_records.hpp"

#include <cctype>
#include <memory>
#include <stdexcept>

#include <botan/hash.h>
#include <fmt/format.h>
#include <secp256k1.h>
#include <secp256k1_recovery.h>

namespace tess::fakeplatform {

namespace {

// pattern(32, start, step) of tests/vectors/generate.mjs.
ClaimSigner::Key pattern(int start, int step) {
  ClaimSigner::Key k{};
  // The mask wraps each value into one byte: with start 0x31 and step 7, byte 29 is 49 + 203 = 252
  // (0xfc) and byte 30 is 259, which becomes 0x03.
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>((start + int(i) * step) & 0xff);
  return k;
}

std::string hex(const std::uint8_t* p, std::size_t n) {
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) out += fmt::format("{:02x}", p[i]);
  return out;
}

std::array<std::uint8_t, 32> keccak(std::string_view bytes) {
  auto h = Botan::HashFunction::create_or_throw("Keccak-1600(256)");
  h->update(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  std::array<std::uint8_t, 32> out{};
  h->final(out.data());
  return out;
}

struct CurveDeleter {
  void operator()(secp256k1_context* c) const { secp256k1_context_destroy(c); }
};

const secp256k1_context* curve() {
  // A function-local static is built once even when several threads arrive together, and the
  // deleter releases it at program exit; callers borrow the pointer and must not destroy it.
  static const std::unique_ptr<secp256k1_context, CurveDeleter> ctx(
      secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY));
  return ctx.get();
}

std::string addressOf(const ClaimSigner::Key& key) {
  secp256k1_pubkey pub;
  // Key creation fails for a zero key or one not below the curve's order, so a bad key passed to
  // the constructor throws there and not at the first signature.
  if (!secp256k1_ec_pubkey_create(curve(), &pub, key.data())) throw std::runtime_error("bad test key");
  std::uint8_t raw[65];
  std::size_t len = sizeof raw;
  secp256k1_ec_pubkey_serialize(curve(), raw, &len, &pub, SECP256K1_EC_UNCOMPRESSED);
  // The uncompressed form is a 0x04 marker followed by 64 bytes of X and Y. The address is the
  // last 20 of the 32 hash bytes of X and Y alone, hence the skips of 1 and 12.
  const auto h = keccak(std::string_view(reinterpret_cast<const char*>(raw + 1), 64));
  const std::string lower = hex(h.data() + 12, 20);
  // EIP-55: a letter is upper case where the Keccak-256 of the lowercase text has a nibble >= 8.
  const auto check = keccak(lower);
  std::string out = "0x";
  for (std::size_t i = 0; i < lower.size(); ++i) {
    // Each hash byte serves two characters, high half first: if check[0] is 0x9c, character 0 sees
    // 9 and character 1 sees 12, so both become upper case if they are letters. Digits pass
    // through toupper unchanged.
    const int nibble = (check[i / 2] >> (i % 2 == 0 ? 4 : 0)) & 0xf;
    out += nibble >= 8 ? static_cast<char>(std::toupper(static_cast<unsigned char>(lower[i]))) : lower[i];
  }
  return out;
}

std::string lowered(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The canonical text: members sorted by name, no white space.
std::string canonical(const Json& j) { return nlohmann::json::parse(j.dump()).dump(); }

}  // namespace

std::string ClaimSchema(const std::string& name) { return fmt::format("{}/{}", TESS_CLAIM_SCHEMA_BASE_URL, name); }

ClaimSigner::ClaimSigner() : ClaimSigner(pattern(0x31, 7), pattern(0x77, 5)) {}

ClaimSigner::ClaimSigner(const Key& issuerKey, const Key& rootKey)
    : issuerKey_(issuerKey), rootKey_(rootKey), issuer_(addressOf(issuerKey)), root_(addressOf(rootKey)) {}

std::string ClaimSigner::Keccak256Hex(std::string_view bytes) {
  const auto h = keccak(bytes);
  return "0x" + hex(h.data(), h.size());
}

std::string ClaimSigner::ClaimHash(const Json& claim) {
  Json c = claim;
  c.erase("metadata");
  // A claim without an expiry hashes the same as one that states the value 0, because the default
  // is filled into the copy before hashing.
  if (!c.contains("exp")) c["exp"] = {{"value", 0}};
  return Keccak256Hex(canonical(c));
}

std::string ClaimSigner::sign(const Json& claim, const Key& key) const {
  // What the issuer signs: the claim without "metadata", "idclaims" and the proofs' signatures.
  Json unsigned_ = claim;
  // Whatever is dropped here can be added or changed after signing without breaking the signature;
  // every other member must be final before the call.
  unsigned_.erase("metadata");
  unsigned_.erase("idclaims");
  if (unsigned_["proof"].is_object()) {
    unsigned_["proof"].erase("signatureValue");
  } else {
    // A proof list loses the signature of each entry, so the digest is the same before and after
    // signatures are filled in.
    for (auto& p : unsigned_["proof"]) p.erase("signatureValue");
  }
  const auto digest = keccak(canonical(unsigned_));
  secp256k1_ecdsa_recoverable_signature sig;
  // The null nonce arguments select the library's deterministic nonces, so signing the same claim
  // with the same key repeats the same signature.
  if (!secp256k1_ecdsa_sign_recoverable(curve(), &sig, digest.data(), key.data(), nullptr, nullptr))
    throw std::runtime_error("signing failed");
  std::uint8_t compact[64];
  int recovery = 0;
  secp256k1_ecdsa_recoverable_signature_serialize_compact(curve(), compact, &recovery, &sig);
  // The 64 compact bytes give 128 digits and the recovery id two more: 130 hex digits, with no
  // "0x" in front.
  return hex(compact, sizeof compact) + fmt::format("{:02x}", recovery);
}

Json ClaimSigner::IdentityClaim() const {
  Json id = {{"@context", ClaimSchema("idclaim/v1")},
             {"@id", "cert:addr:" + lowered(issuer_)},
             {"name", "Jane Example"},
             {"name_verified", true},
             {"email", "jane@example.org"},
             {"verifiedBy", "Identity Partner"},
             {"proof", {{"type", "ECDSA"}, {"creator", root_}}}};
  // The creator is already in place because it is part of the signed text; only the signature
  // itself comes last.
  id["proof"]["signatureValue"] = sign(id, rootKey_);
  return id;
}

Json ClaimSigner::DocumentClaim(const std::string& fileHash, const std::string& scope, const std::string& note,
                                bool withIdentity) const {
  Json c = {{"@context", ClaimSchema("claim/v2")},
            {"@id", "cert:hash:" + fileHash},
            {"scope", scope},
            {"level", "AES"},
            {"jurisdiction", "ZertES"},
            {"exp", {{"value", 1700000000}}},
            {"proof", Json::array({{{"type", "ECDSA"}, {"creator", issuer_}, {"nonce", "abc"}}, {{"type", "AES-ZertES"}}})},
            {"note", note}};
  if (withIdentity) c["idclaims"] = Json::array({IdentityClaim()});
  // Only the first proof gets a signature; the second names just its type. Both are covered by the
  // digest, as is the note.
  c["proof"][0]["signatureValue"] = sign(c, issuerKey_);
  return c;
}

Json VerificationEvent(const std::string& claimHash, const std::string& scope, const std::string& date,
                       const std::string& issuer, const std::string& anchoredAt) {
  Json e = {{"ref", claimHash},
            {"scope", scope},
            {"date", date},
            {"encrypted", false},
            {"issuer", {{"id", issuer}, {"title", "Notary"}, {"name", "Issuer AG"}, {"verified", true}}}};
  // Without an anchoring date the member is left out altogether, not set to null or false.
  if (!anchoredAt.empty())
    e["on_blockchain"] = {{"type", "ethereum"}, {"contract_address", "0xc0"}, {"tx_hash", "0xt1"}, {"date", anchoredAt}};
  return e;
}

Json VerificationRecord(const std::string& fileHash, Json events, Json claims) {
  // The flags are constants and are not worked out from the events: "on_blockchain" stays false
  // here even when an event carries its own anchoring entry.
  return {{"verified", true},
          {"authentic", true},
          {"on_blockchain", false},
          {"issuer_verified", true},
          {"issuer_title", ""},
          {"issuer_img", "platform.png"},
          {"encrypted", false},
          {"file", {{"hash", fileHash}, {"tx_hash", ""}}},
          {"events", std::move(events)},
          {"claims", std::move(claims)}};
}

}  // namespace tess::fakeplatform

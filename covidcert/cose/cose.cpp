/*
 * Builds and reads signed certificates while leaving the signing itself to the caller.
 * EncodeClaims makes the payload, PrepareCWTHashToSign returns the digest to sign together with
 * the header bytes it covers, and BuildCWT joins both with the finished signature. The same
 * payload and header bytes have to go into both steps, because a verifier rebuilds the
 * Sig_structure from the message. ParseSign1 takes a message apart and checks its shape, not its
 * signature.
 */
#include "covidcert/cose/cose.hpp"

#include <openssl/evp.h>

namespace tess::covidcert::cose {

Result<std::string> EncodeClaims(const Claims& c) {
  std::vector<std::pair<Item, Item>> hcert;
  hcert.emplace_back(Item::Int(1), Item::FromJSON(c.certificate));
  std::vector<std::pair<Item, Item>> claims;
  claims.emplace_back(Item::Int(kClaimIssuer), Item::Text(c.issuer));
  claims.emplace_back(Item::Int(kClaimExpiry), Item::Int(c.expiry));
  claims.emplace_back(Item::Int(kClaimIssuedAt), Item::Int(c.issuedAt));
  // Members are written in the order added; 1, 4, 6, -260 (01, 04, 06, 390103) is also the
  // bytewise order of the encoded keys.
  claims.emplace_back(Item::Int(kClaimHealthCertificate), Item::Map(std::move(hcert)));
  return Item::Map(std::move(claims)).Encode();
}

Result<std::string> ProtectedHeader() {
  std::vector<std::pair<Item, Item>> h;
  h.emplace_back(Item::Int(kHeaderAlgorithm), Item::Int(kAlgorithmES256));
  h.emplace_back(Item::Int(kHeaderContentType), Item::Int(kContentTypeCWT));
  return Item::Map(std::move(h)).Encode();
}

Result<std::string> SigStructure(std::string_view protectedHeader, std::string_view payload) {
  std::vector<Item> s;
  s.push_back(Item::Text("Signature1"));
  s.push_back(Item::Bytes(protectedHeader));
  // The empty external data still takes its slot: its byte 40 is part of what gets hashed.
  s.push_back(Item::Bytes(""));
  s.push_back(Item::Bytes(payload));
  return Item::Array(std::move(s)).Encode();
}

Result<HashToSign> PrepareCWTHashToSign(std::string_view payload) {
  auto header = ProtectedHeader();
  if (!header) return fail(header.error());
  auto sig = SigStructure(*header, payload);
  if (!sig) return fail(sig.error());
  HashToSign out;
  out.protectedHeader = std::move(*header);
  unsigned int n = 0;
  if (EVP_Digest(sig->data(), sig->size(), out.digest.data(), &n, EVP_sha256(), nullptr) != 1 || n != 32) {
    return fail("sha-256 of the signature structure failed");
  }
  return out;
}

Result<std::string> BuildCWT(std::string_view payload, std::string_view protectedHeader, std::string_view signature,
                             std::string_view keyID) {
  std::vector<std::pair<Item, Item>> unprotected;
  // The key id stays outside the Sig_structure, so the digest does not depend on it.
  unprotected.emplace_back(Item::Int(kHeaderKeyID), Item::Bytes(keyID));
  std::vector<Item> msg;
  msg.push_back(Item::Bytes(protectedHeader));
  msg.push_back(Item::Map(std::move(unprotected)));
  msg.push_back(Item::Bytes(payload));
  msg.push_back(Item::Bytes(signature));
  return Item::Tag(kTagSign1, Item::Array(std::move(msg))).Encode();
}

Result<Sign1> ParseSign1(std::string_view bytes) {
  auto v = Decode(bytes);
  if (!v) return fail(v.error());
  const Value* cur = &*v;
  // Tag 61 is peeled off only when outermost; a bare array without tags passes too.
  if (cur->kind == Value::Kind::Tag && cur->number == kTagCWT) cur = &cur->items[0];
  if (cur->kind == Value::Kind::Tag) {
    if (cur->number != kTagSign1) return fail("cose: not a COSE_Sign1 message");
    cur = &cur->items[0];
  }
  if (cur->kind != Value::Kind::Array || cur->items.size() != 4) return fail("cose: COSE_Sign1 is not an array of four");
  const auto& it = cur->items;
  if (it[0].kind != Value::Kind::Bytes || it[1].kind != Value::Kind::Map || it[2].kind != Value::Kind::Bytes ||
      it[3].kind != Value::Kind::Bytes) {
    return fail("cose: malformed COSE_Sign1");
  }
  return Sign1{it[0].bytes, it[1], it[2].bytes, it[3].bytes};
}

}  // namespace tess::covidcert::cose

/*
 * Decides whether a claim belongs to a given file hash and was signed by the creator its proof
 * names and, separately, whether its JSON fits the schema that its @context names. The signature
 * path compares the identifier first, then recovers the signer from the signature; with an
 * identity claim attached, it repeats the recovery on that claim and compares the signer with the
 * root key. The schema path accepts only listed URLs and keeps a parsed schema in a cache that
 * lives as long as the validator. Neither path calls the other, so a caller that wants both must
 * run both.
 */
#include "claims/validator/validator.hpp"

#include <cctype>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <re2/re2.h>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

#include "claims/claim/schema.hpp"

namespace tess::claims::validator {
namespace log = servicekit::log::legacy;

namespace {

// Compares byte by byte without regard to case, so "cert:hash:0xAB" equals "cert:hash:0xab". The
// casts to unsigned char are needed because std::tolower is undefined for negative values, which a
// plain char can hold.
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A JSON pointer token: "~" as "~0", "/" as "~1".
std::string pointerToken(std::string_view key) {
  // One pass replaces both characters, so a "~1" already in the key can't be mistaken for an
  // escaped slash: "a/b~1" gives "a~1b~01".
  std::string out;
  for (char c : key) {
    if (c == '~')
      out += "~0";
    else if (c == '/')
      out += "~1";
    else
      out += c;
  }
  return out;
}

// The JSON pointer of a reference's fragment ("#/definitions/a%20b" -> "/definitions/a b").
std::string fragmentPointer(std::string_view fragment) {
  // "~0" and "~1" are left as they are, since the map keys this result is compared with carry the
  // same escapes.
  std::string out;
  for (size_t i = 0; i < fragment.size(); ++i) {
    // A "%" without two hex digits after it is copied as it stands, which also keeps std::stoi
    // from throwing. In "a%20b" the "%" is at i = 1; 0x20 becomes a space, i moves to 3, and the
    // loop goes on with "b".
    if (fragment[i] == '%' && i + 2 < fragment.size() && std::isxdigit(static_cast<unsigned char>(fragment[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(fragment[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(fragment.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += fragment[i];
    }
  }
  return out;
}

// valijson follows "$ref" and the keywords that apply other schemas to the same value (allOf,
// anyOf, oneOf, not, if, then, else, dependencies) one step at a time without remembering where
// it has been, so a loop of them ({"$ref": "#"}, two definitions that name each other) never
// ends, while the schema is parsed or while a value is checked. Such loops are refused before
// valijson sees the schema. A loop through a keyword over members or items (properties, items,
// ...) ends with the depth of the value checked.
Result<void> checkReferenceLoops(const nlohmann::json& doc) {
  // Every object of the document by its JSON pointer, with the schemas it applies in place.
  std::map<std::string, std::vector<std::string>> inPlace;
  // An explicit stack, so the nesting depth of the document doesn't use up the call stack here.
  std::vector<std::pair<const nlohmann::json*, std::string>> todo{{&doc, ""}};
  while (!todo.empty()) {
    // Moved out before pop_back destroys the entry; the loops below also grow the vector, which
    // would invalidate a reference into it.
    auto [node, at] = std::move(todo.back());
    todo.pop_back();
    if (node->is_array()) {
      for (size_t i = 0; i < node->size(); ++i) todo.emplace_back(&(*node)[i], at + "/" + std::to_string(i));
      continue;
    }
    if (!node->is_object()) continue;
    // Objects that nothing refers to are recorded too, so a loop confined to an unused definition
    // is refused as well.
    auto& steps = inPlace[at];
    for (const auto& [key, value] : node->items()) {
      const std::string child = at + "/" + pointerToken(key);
      todo.emplace_back(&value, child);
      if (key == "$ref" && value.is_string()) {
        const auto& ref = value.get_ref<const std::string&>();
        // "#" gives the empty pointer, which is the root's key in inPlace. A reference to another
        // document adds no step.
        if (ref.starts_with("#")) steps.push_back(fragmentPointer(std::string_view(ref).substr(1)));
      } else if ((key == "allOf" || key == "anyOf" || key == "oneOf") && value.is_array()) {
        for (size_t i = 0; i < value.size(); ++i) steps.push_back(child + "/" + std::to_string(i));
      } else if (key == "not" || key == "if" || key == "then" || key == "else") {
        steps.push_back(child);
      } else if ((key == "dependencies" || key == "dependentSchemas") && value.is_object()) {
        // Where a dependency is a plain list of names, the step leads to an array, which has no
        // entry in inPlace and so ends the walk there.
        for (const auto& [name, _] : value.items()) steps.push_back(child + "/" + pointerToken(name));
      }
    }
  }
  // A depth-first walk without recursion: 1 on the current path, 2 done.
  std::map<std::string, int> state;
  for (const auto& [start, _] : inPlace) {
    if (state[start] != 0) continue;
    state[start] = 1;
    // Each entry holds a pointer and the index of the next step to take from it.
    std::vector<std::pair<std::string, size_t>> path{{start, 0}};
    while (!path.empty()) {
      auto it = inPlace.find(path.back().first);
      // A target without an entry, such as "#/nope" or a boolean schema, is a dead end and not an
      // error here; a reference that can't be resolved is left for valijson to report.
      if (it == inPlace.end() || path.back().second >= it->second.size()) {
        state[path.back().first] = 2;
        path.pop_back();
        continue;
      }
      const std::string to = it->second[path.back().second++];
      int& s = state[to];
      // A pointer still on the path closes a loop. For {"$ref":"#"} the walk starts at "" with
      // state 1 and its only step is "" again, so the message names "#". A pointer in state 2 is
      // skipped: two paths may share a definition without forming a loop.
      if (s == 1) return fail(fmt::format("schema reference loop at \"#{}\"", to));
      if (s == 0) {
        s = 1;
        path.emplace_back(to, 0);
      }
    }
  }
  return {};
}

}  // namespace

DefaultClaimValidator::DefaultClaimValidator(std::vector<std::string> validSchemaURLs, std::string rootCAIssuerKey,
                                             SchemaLoader loader)
    : validSchemaURLs_(std::move(validSchemaURLs)), rootCAIssuerKey_(std::move(rootCAIssuerKey)), loader_(std::move(loader)) {}

DefaultClaimValidator::~DefaultClaimValidator() = default;

std::unique_ptr<DefaultClaimValidator> NewDefaultClaimValidator(std::string rootCAIssuerKey) {
  // No loader is passed, so schemas are fetched with the constructor's default,
  // LoadSchemaOverHTTP.
  return std::make_unique<DefaultClaimValidator>(
      std::vector<std::string>{claim::ClaimV1Schema(), claim::ClaimV2Schema(), claim::EncryptedClaimV1Schema()},
      std::move(rootCAIssuerKey));
}

// The checks stop at the first failure, so a claim with both a foreign identifier and a bad
// signature reports the identifier. The encrypted flag is true on the failures of the encrypted
// branch too.
SignatureCheck DefaultClaimValidator::ValidateSignatures(const Context& ctx, const std::string& fileHash,
                                                         const claim::Claim& c) const {
  log::InfofCtx(ctx, "Attempt to validate claim for file hash {}", fileHash);
  // The hash goes in as given, prefix included: "0x01" gives "cert:hash:0x01".
  const std::string expectedId = "cert:hash:" + fileHash;
  if (c.IsEncrypted()) {
    auto enc = claim::NewEncryptedClaimV1FromClaim(ctx, c);
    if (!enc) {
      log::WarnfCtx(ctx, "Transform to EncryptedClaimV1: {}", enc.error());
      return {true, fail(enc.error())};
    }
    if (equalFold(enc->Id, expectedId)) {
      log::InfoCtx(ctx, "Encrypted claim's ID matches expected file hash", fileHash);
      return {true, {}};
    }
    log::WarnfCtx(ctx, "Claim's ID {} does not match with {}", enc->Id, fileHash);
    return {true, fail("claim ID doesn't match file hash")};
  }

  auto typed = claim::NewClaimV2FromClaim(ctx, c);
  if (!typed) {
    log::WarnfCtx(ctx, "Transform to ClaimV2: {}", typed.error());
    return {false, fail(typed.error())};
  }
  if (!equalFold(typed->Id, expectedId)) {
    log::WarnfCtx(ctx, "Claim's ID {} does not match with {}", typed->Id, fileHash);
    return {false, fail("claim ID doesn't match file hash")};
  }
  // The signature is checked on the claim as received, while the creator it is compared with comes
  // from the typed form.
  auto signer = verifySignatureAndGetPubkeySignedClaim(ctx, c);
  if (!signer) {
    log::WarnfCtx(ctx, "Signature of claim can't be verified: {}", signer.error());
    return {false, fail(signer.error())};
  }
  log::InfofCtx(ctx, "Checking creator & issuer address");
  const auto proof = typed->GetProof();
  if (!proof) return {false, fail("proof is nil")};
  // Unlike the identifier, this comparison is case-sensitive: the recovered address has EIP-55
  // mixed case, so a creator written in lower case fails.
  if (proof->Creator != *signer) {
    log::WarnfCtx(ctx, "Proof's creator ({}) doesn't match issuer address ({})", proof->Creator, *signer);
    return {false, fail("proof's created doesn't match issuer address")};
  }
  // A claim without an identity claim passes, so success alone doesn't mean that an identity was
  // confirmed.
  if (!typed->AttachedIdClaims.empty()) {
    if (auto r = validateIdClaim(ctx, c, *typed); !r) {
      log::WarnCtx(ctx, "Claim contains invalid id claim attached, err:", r.error());
      return {false, fail(r.error())};
    }
  }
  log::InfofCtx(ctx, "Successfully validated claim; signer address matches claim's creator");
  return {false, {}};
}

// Needs at least one attached identity claim, because front() is taken without a check;
// ValidateSignatures calls it only then. Three links must hold: the identity claim's id names the
// outer claim's creator, its signature comes from the creator in its own proof, and that signer is
// the root key.
Result<void> DefaultClaimValidator::validateIdClaim(const Context& ctx, const claim::Claim& c,
                                                    const claim::ClaimV2& typed) const {
  if (typed.AttachedIdClaims.size() > 1) {
    log::ErrorCtx(ctx, "Unable to validate idclaim, only single id claim is supported, got:", typed.AttachedIdClaims.size());
    return fail("too many id claims");
  }
  const claim::IdClaimV1& idClaim = typed.AttachedIdClaims.front();
  if (typed.Proof.empty()) {
    log::ErrorfCtx(ctx, "Unable to validate idclaim, Proof is not set. claim.id: {}, idclaim.id: {}", typed.Id, idClaim.Id);
    return fail("claim is missing proof");
  }
  const auto claimProof = typed.GetProof();
  if (!claimProof) return fail("proof is nil");
  const std::string expected = claim::AddressToCertId(claimProof->Creator);
  // Only the attached id is lowered, so a match relies on AddressToCertId returning lower case.
  std::string idLower;
  for (char ch : idClaim.Id) idLower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (idLower != expected) {
    log::WarnfCtx(ctx,
                  "id of idclaim and Claim creator do not match. Address of: AttachedIdClaimsId: {}, "
                  "claimV2.Proof.Creator: {}",
                  idClaim.Id, expected);
    return fail("invalid signature");
  }
  auto raw = c.GetIDClaims();
  if (!raw) {
    log::WarnfCtx(ctx, "Failed to get raw idclaim, err: {}", raw.error());
    return fail(raw.error());
  }
  auto issuer = verifySignatureAndGetPubkeySignedClaim(ctx, raw->front());
  if (!issuer) {
    log::WarnfCtx(ctx, "Failed to validate idclaim signature, err: {}", issuer.error());
    return fail(issuer.error());
  }
  const auto idProof = idClaim.GetProof();
  if (!idProof) return fail("proof is nil");
  // An empty signer is refused by itself, so it can't pass by equalling an empty creator.
  if (issuer->empty() || *issuer != idProof->Creator) {
    log::WarnfCtx(ctx,
                  "Signature of idclaim is invalid: issuerAddress: {}, AttachedIdClaimsId: {}, AttachedIdClaim Creator: {}",
                  *issuer, idClaim.Id, idProof->Creator);
    return fail("invalid signature");
  }
  // Up to here the identity claim is only shown to agree with itself; this comparison ties it to
  // the root.
  if (*issuer != rootCAIssuerKey_) {
    log::WarnfCtx(ctx, "Signature of idclaim does not match CA IssuerKey: rootCAIssuerKey: {}, issuerAddress: {}",
                  rootCAIssuerKey_, *issuer);
    return fail("invalid signature");
  }
  return {};
}

Result<void> DefaultClaimValidator::Validate(const Context& ctx, const claim::Claim& c) {
  log::DebugfCtx(ctx, "Attempt to validate claim");
  // Gathers the checks that need no schema, so nothing is loaded until the URL has been found in
  // the accepted list.
  auto initial = [&]() -> Result<std::string> {
    auto it = c.Members.find("@context");
    if (it == c.Members.end()) {
      log::ErrorfCtx(ctx, "@context not found in Claim");
      return fail("schema not found. please provide a @context");
    }
    if (!it->second.is_string()) {
      log::ErrorfCtx(ctx, "@context is not a string");
      return fail("given schema is not a valid one, an http(s) url is expected");
    }
    const std::string url = it->second.get<std::string>();
    static const RE2 pattern(R"(^(?:https?:\/\/)(?:[^@\/\n]+@)?(?:www\.)?([^:\/\n]+))");
    if (!RE2::PartialMatch(url, pattern)) {
      log::ErrorfCtx(ctx, "@context is not a valid url: {}", url);
      return fail("given schema is not a valid one, an http(s) url is expected");
    }
    // The whole text must match: an extra trailing slash or a different letter case is refused.
    if (std::find(validSchemaURLs_.begin(), validSchemaURLs_.end(), url) == validSchemaURLs_.end())
      return fail("schema not accepted. provide a url we accept");
    return url;
  }();
  if (!initial) {
    log::WarnCtx(ctx, "initial validation failed", initial.error());
    return fail(initial.error());
  }

  std::shared_ptr<const valijson::Schema> schema;
  if (auto it = schemaCache_.find(*initial); it != schemaCache_.end()) {
    schema = it->second;
  } else {
    auto doc = loader_(ctx, *initial);
    Result<std::shared_ptr<const valijson::Schema>> parsed = doc ? [&]() -> Result<std::shared_ptr<const valijson::Schema>> {
      try {
        // The detour through text turns the loaded document into the plain nlohmann::json type
        // that the valijson adapter reads.
        const nlohmann::json plain = nlohmann::json::parse(doc->dump());
        if (auto loops = checkReferenceLoops(plain); !loops)
          return fail(fmt::format("parsing JSON schema: {}", loops.error().text()));
        auto s = std::make_shared<valijson::Schema>();
        valijson::SchemaParser parser;
        valijson::adapters::NlohmannJsonAdapter adapter(plain);
        parser.populateSchema(adapter, *s);
        return std::shared_ptr<const valijson::Schema>(std::move(s));
      } catch (const std::exception& e) {
        return fail(fmt::format("parsing JSON schema: {}", e.what()));
      }
    }()
                                                                 : Result<std::shared_ptr<const valijson::Schema>>(fail(doc.error()));
    if (!parsed) {
      log::ErrorCtx(ctx, "getting new schema from structure loader", parsed.error());
      return fail(parsed.error());
    }
    schema = *parsed;
    // Reached only after a successful load and parse, so a failure is tried again on the next
    // call, while a stored schema is never fetched anew by this validator.
    schemaCache_[*initial] = schema;
  }

  valijson::ValidationResults results;
  bool valid = false;
  try {
    const nlohmann::json target = nlohmann::json::parse(c.ToJson().dump());
    valijson::Validator validator;
    valijson::adapters::NlohmannJsonAdapter adapter(target);
    // valijson can throw instead of reporting, for example for a date format applied to a list.
    // That becomes a "validating claim" error, not a finding.
    valid = validator.validate(*schema, adapter, &results);
  } catch (const std::exception& e) {
    log::ErrorCtx(ctx, "can't validate claim schema against given representation");
    return fail(fmt::format("validating claim: {}", e.what()));
  }
  if (!valid) {
    // Findings are joined on one line, each with a trailing space: two of them read "- a - b ".
    std::string findings;
    valijson::ValidationResults::Error err;
    while (results.popError(err)) findings += fmt::format("- {} ", err.description);
    log::WarnCtx(ctx, "schema validation failed: " + findings);
    return fail(findings);
  }
  log::DebugfCtx(ctx, "Successfully validated claim");
  return {};
}

}  // namespace tess::claims::validator

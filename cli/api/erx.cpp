// The ePrescription calls (signing, keys, detail, revocation, dispensing, cancellation of events,
// lock and unlock) and the signing of EU digital COVID certificates.
#include <cstdlib>

#include <fmt/format.h>

#include "cli/api/erx.hpp"
#include "net/url.hpp"
#include "platform/transport/support.hpp"

namespace tess::cli::api::detail {

using namespace platform::transport;

namespace {

// The COVID signature answered while MOCK_COVID_CERTIFICATE is "true": a fixed 65-byte value
// for tests, never a real signature.
constexpr std::string_view kTestCovidSignature =
    "04a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90"
    "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";
// Returned only together with the test signature above.
constexpr std::string_view kTestCovidKid = "6457";

// The result is a view into the caller's string, not a copy, so the storage behind the bases must
// outlive the call that formats the URL.
std::string_view mainOrPartner(const ERxBases& b, bool mainAPI) { return mainAPI ? b.main : b.partner; }

// HTTP's conditional-request header: the server is to apply the change only while the stored
// version still equals this one, so a caller with an outdated version does not overwrite a newer
// state.
net::Headers ifMatch(const std::string& version) { return net::Headers{{"If-Match", version}}; }

// Reduces a reply to success or failure for the calls whose body carries nothing the caller needs;
// the error passes through unchanged.
Result<void> discard(Result<net::Response> r) {
  if (!r) return fail(r.error());
  return {};
}

// The root keys arrive wrapped in an object, as {"data": ["k1", "k2"]}, whereas FetchERxKeys
// decodes a bare array.
struct rootKeysResponse {
  std::vector<std::string> Data;
  static constexpr auto jsonFields() { return std::tuple{json::field("data", &rootKeysResponse::Data)}; }
};

// None of the three fields is optional in the table, so an empty text is still sent under its key.
struct covidSignatureRequest {
  std::string Hash, CertificateType, CertificateID;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = covidSignatureRequest;
    return std::tuple{field("hash", &T::Hash), field("certificate_type", &T::CertificateType),
                      field("certificate_id", &T::CertificateID)};
  }
};

// The wire form of the signing reply. The member KeyIdentifier is read from the short key "kid";
// SignCovid copies it and the value into the public CovidSignature.
struct signatureResponse {
  std::string SignatureValue, Algorithm, KeyIdentifier;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = signatureResponse;
    return std::tuple{field("signature_value", &T::SignatureValue), field("algorithm", &T::Algorithm),
                      field("kid", &T::KeyIdentifier)};
  }
};

// Shared by locking and unlocking. The key is written even for an empty reason.
struct reasonBody {
  std::string Reason;
  static constexpr auto jsonFields() { return std::tuple{json::field("reason", &reasonBody::Reason)}; }
};

}  // namespace

Result<PrescriptionSignature> SignERx(const PlatformHTTP& h, const ERxBases& b, const Context& ctx,
                                      const std::string& hash, const std::string& prescriptionID) {
  // The id is checked and escaped before it enters the path, so a slash inside it cannot add a
  // path segment, and a bad id costs no request.
  auto id = net::PathSegment(prescriptionID, "prescription id");
  if (!id) return fail(id.error());
  // For the id "abc" the path becomes /eprescription/sign/abc. The hash travels in the body as
  // {"hash": ...}, not in the URL.
  auto resp = Call(h.client, ctx, "POST", fmt::format("{}/eprescription/sign/{}", b.main, *id),
                   EncodeBody(json::ToJson(SignRequestRepresentation{hash}), true));
  if (!resp) return fail(resp.error());
  return json::Unmarshal<PrescriptionSignature>(resp->body);
}

Result<std::vector<PublicKey>> FetchERxKeys(const PlatformHTTP& h, const ERxBases& b, const Context& ctx) {
  auto resp = Call(h.client, ctx, "GET", fmt::format("{}/eprescription/keys", b.main), std::nullopt);
  if (!resp) return fail(resp.error());
  return json::Unmarshal<std::vector<PublicKey>>(resp->body);
}

// Stricter than the other reads: a reply that decodes but lists no keys is an error, so a
// successful result holds at least one entry.
Result<std::vector<std::string>> FetchERxRootSigningCertificate(const PlatformHTTP& h, const ERxBases& b,
                                                                const Context& ctx) {
  auto resp = Call(h.client, ctx, "GET",
                   fmt::format("{}/eprescription/.well-known/event-signing-root-keys.json", b.main), std::nullopt,
                   net::Headers{{"Accept", "application/json"}});
  if (!resp) return fail(resp.error());
  auto keys = json::Unmarshal<rootKeysResponse>(resp->body);
  // Decoding errors get a prefix here, which tells them apart from the transport errors passed on
  // above.
  if (!keys) return fail(errorf("could not JSON-decode response body: {}", keys.error()));
  if (keys->Data.empty()) return fail("received empty response for root sigining certificate");
  // Moves the list out of the local reply object, which is not used afterwards.
  return std::move(keys->Data);
}

// Reads from the destination base, unlike the signing and key calls, which use the main one.
Result<PrescriptionDetail> FetchPrescriptionDetail(const PlatformHTTP& h, const ERxBases& b, const Context& ctx,
                                                   const std::string& prescriptionID) {
  auto id = net::PathSegment(prescriptionID, "prescription id");
  if (!id) return fail(id.error());
  auto resp = Call(h.client, ctx, "GET", fmt::format("{}/eprescription/{}", b.destination, *id), std::nullopt,
                   net::Headers{{"Accept", "application/json"}});
  if (!resp) return fail(resp.error());
  return json::Unmarshal<PrescriptionDetail>(resp->body);
}

// Builds and sends its request by hand instead of through Call, so the trace update, the URL
// check, the error logs and the status check are all steps of this function.
Result<void> RevokeERx(const PlatformHTTP& h, const ERxBases& b, const Context& ctx, const std::string& prescriptionID,
                       const std::string& prescriptionVersion, bool mainAPI) {
  // This comes first because the request and the later log entries carry the updated context; only
  // a failure of the update itself is logged with the caller's context.
  auto rctx = UpdateTraceContext(ctx);
  if (!rctx) {
    Log(Level::Error, ctx, "Could not update trace context", {{"error", rctx.error()}});
    return fail(rctx.error());
  }
  // Gathers both ways the address can fail, a refused id and an unparsable URL, so that they share
  // one log entry and one exit below.
  auto buildURL = [&]() -> Result<std::string> {
    auto id = net::PathSegment(prescriptionID, "prescription id");
    if (!id) return fail(id.error());
    auto url = fmt::format("{}/eprescription/revoke/{}", mainOrPartner(b, mainAPI), *id);
    // The parse result is discarded; it only proves that the finished text, base included, is a
    // valid URL.
    if (auto u = net::ParseURL(url); !u) return fail(u.error());
    return url;
  };
  auto built = buildURL();
  if (!built) {
    Log(Level::Error, *rctx, "Could not construct HTTP request", {{"error", built.error()}});
    return fail(built.error());
  }
  const std::string url = *built;
  net::Request req;
  req.ctx = *rctx;
  req.method = "POST";
  req.url = url;
  req.headers.Set("If-Match", prescriptionVersion);
  auto resp = h.client.Do(req);
  if (!resp) {
    Log(Level::Error, *rctx, "Could not read HTTP response body", {{"error", resp.error()}});
    return fail(resp.error());
  }
  // Do succeeds once a reply has arrived, even one with an error status, so the status needs its
  // own check before success is reported.
  if (auto e = StatusCodeToError(*rctx, *resp, url)) return fail(*e);
  return {};
}

// Here the version comes before the prescription id, the reverse of RevokeERx, DispenseERx and
// LockERx. All are strings, so swapped arguments would still compile.
Result<void> CancelERx(const PlatformHTTP& h, const ERxBases& b, const Context& ctx,
                       const std::string& prescriptionVersion, const std::string& prescriptionID,
                       const std::string& eventID, bool mainAPI) {
  auto id = net::PathSegment(prescriptionID, "prescription id");
  if (!id) return fail(id.error());
  // Both ids are checked before sending, and the prescription id's error wins when both are bad.
  auto ev = net::PathSegment(eventID, "event id");
  if (!ev) return fail(ev.error());
  return discard(Call(h.client, ctx, "POST",
                      fmt::format("{}/eprescription/cancel/{}/event/{}", mainOrPartner(b, mainAPI), *id, *ev),
                      std::nullopt, ifMatch(prescriptionVersion)));
}

Result<void> DispenseERx(const PlatformHTTP& h, const ERxBases& b, const Context& ctx,
                         const std::string& prescriptionID, const std::string& prescriptionVersion,
                         const std::optional<Dispenses>& dispenses, bool force) {
  auto id = net::PathSegment(prescriptionID, "prescription id");
  if (!id) return fail(id.error());
  // No dispenses means no body at all, while a present but empty list is still encoded and sent as
  // a list; callers must keep the two cases apart.
  std::optional<std::string> body;
  if (dispenses) body = EncodeBody(json::ToJson(*dispenses), false);
  return discard(Call(h.client, ctx, "POST",
                      fmt::format("{}/eprescription/dispense/{}?force={}", b.partner, *id, force ? "true" : "false"),
                      body, ifMatch(prescriptionVersion)));
}

// One function serves both directions: the flag picks the path word, so "abc" goes to
// /eprescription/unlock/abc when it is true and to /eprescription/lock/abc otherwise. The request
// goes to the partner base in both cases.
Result<void> LockERx(const PlatformHTTP& h, const ERxBases& b, const Context& ctx, const std::string& prescriptionID,
                     const std::string& prescriptionVersion, const std::string& reason, bool unlock) {
  auto id = net::PathSegment(prescriptionID, "prescription id");
  if (!id) return fail(id.error());
  return discard(Call(h.client, ctx, "POST",
                      fmt::format("{}/eprescription/{}/{}", b.partner, unlock ? "unlock" : "lock", *id),
                      EncodeBody(json::ToJson(reasonBody{reason}), false), ifMatch(prescriptionVersion)));
}

Result<CovidSignature> SignCovid(const PlatformHTTP& h, const ERxBases& b, const Context& ctx,
                                 const std::string& apiKey, const std::string& hash,
                                 const std::string& certificateType, const std::string& certificateID) {
  // The variable is read on every call, so a change in the environment takes effect at the next
  // signature.
  const char* mock = std::getenv("MOCK_COVID_CERTIFICATE");
  // Only the exact text "true" matches; "1", "TRUE" or an unset variable leads to the real
  // request. In the matching case nothing is sent and the arguments are ignored.
  if (mock != nullptr && std::string_view(mock) == "true") {
    Log(Level::Warn, ctx,
        "MOCK_COVID_CERTIFICATE is on: the COVID certificate signature is a built-in test value, not a real "
        "signature");
    return CovidSignature{std::string(kTestCovidSignature), std::string(kTestCovidKid)};
  }
  // This call identifies itself with the caller's key in the Api-Key header, next to the hash and
  // the certificate data in the body.
  auto resp = Call(h.client, ctx, "POST", fmt::format("{}/covid/sign", b.main),
                   EncodeBody(json::ToJson(covidSignatureRequest{hash, certificateType, certificateID}), true),
                   net::Headers{{"Api-Key", apiKey}});
  if (!resp) return fail(resp.error());
  auto sig = json::Unmarshal<signatureResponse>(resp->body);
  if (!sig) return fail(sig.error());
  return CovidSignature{std::move(sig->SignatureValue), std::move(sig->KeyIdentifier)};
}

}  // namespace tess::cli::api::detail

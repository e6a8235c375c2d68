// The signature-request calls: the creation batch and its four variants, editing, reminders,
// added documents, cancellation, listing, reading and comments.
#include <fmt/format.h>

#include "cli/api/signature_requests.hpp"
#include "net/url.hpp"
#include "platform/transport/support.hpp"

namespace tess::cli::api::detail {

using namespace platform::transport;

namespace {

// Turns a record into body text through its jsonFields(). The newline flag is handed on to
// EncodeBody; CreateSignatureRequest is the one caller that sets it.
template <typename T>
std::string body(const T& record, bool newline = false) {
  return EncodeBody(json::ToJson(record), newline);
}

// Sends no body and can fail twice, in the call and in the decoding; both errors reach the caller
// through the Result. T can't be deduced from the arguments and must be named at the call.
template <typename T>
Result<T> getJSON(const PlatformHTTP& h, const Context& ctx, std::string url) {
  auto resp = Call(h.client, ctx, "GET", std::move(url), std::nullopt);
  if (!resp) return fail(resp.error());
  return json::Unmarshal<T>(resp->body);
}

// Despite the name it takes any method, and the cancellation calls pass DELETE with a body. The
// response body is dropped, so use it only where success or failure is the whole answer.
Result<void> post(const PlatformHTTP& h, const Context& ctx, std::string method, std::string url,
                  std::optional<std::string> b) {
  auto resp = Call(h.client, ctx, std::move(method), std::move(url), b);
  if (!resp) return fail(resp.error());
  return {};
}

}  // namespace

// Sends the one signer as a batch of one and unwraps the single entry of the reply. Apart from a
// failed call or an undecodable reply, it fails on a signer count other than one and on an error
// message inside the signer entry.
Result<SignatureRequest> CreateSignatureRequest(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                                                const SignatureRequest& req, const std::optional<EncryptionParams>& enc,
                                                bool digitalTwin, bool individualProcess,
                                                const std::string& signingProcessID, bool sendEmail) {
  SignatureRequests batch;
  batch.SendEmail = sendEmail;
  batch.Signers = {req};
  // Template and reason are repeated at batch level and also stay in the signer entry copied
  // above.
  batch.SignatureCardTemplate = req.SignatureCardTemplate;
  batch.Reason = req.Reason;
  batch.EncryptionParams = enc;
  batch.SigningProcessID = signingProcessID;
  batch.SigningProcessIsIndividual = individualProcess;

  // The fixed "no-id" stands where ListSignatureRequests puts a file id. Being a literal, it needs
  // no PathSegment call.
  auto url = fmt::format("{}/signature/{}/request?digital_twin={}", base, "no-id", digitalTwin ? "true" : "false");
  auto resp = Call(h.client, ctx, "POST", std::move(url), body(batch, true));
  if (!resp) return fail(resp.error());
  auto reply = json::Unmarshal<SignatureRequests>(resp->body);
  if (!reply) return fail(reply.error());
  // Must come before front(), which is undefined on an empty list.
  if (reply->Signers.size() != 1) return fail("unexpected amount of signature requests");
  SignatureRequest out = std::move(reply->Signers.front());
  // A signer can be refused inside a reply that is otherwise successful, so a good HTTP result is
  // not enough.
  if (!out.Error.Message.empty())
    return fail(fmt::format("error while creating signing request: {}", out.Error.Message));
  // With sendEmail set the caller gets an empty token and must not build anything on it.
  if (sendEmail) out.SignerToken.clear();
  return out;
}

// Only name and email are taken from the identity data; changes to its other members are not sent.
// The id goes into the body, so no path check is needed.
Result<void> EditSignatureRequest(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                                  const std::string& signatureRequestID, const IdentityData& data) {
  EditSignatureRequestsRequest b{.SignatureID = signatureRequestID, .Name = data.Name, .Email = data.Email};
  return post(h, ctx, "POST", fmt::format("{}/signature/request", base), body(b));
}

// The id goes into the body here too, and an empty message leaves its key out.
Result<void> SendReminder(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                          const std::string& signatureRequestID, const std::string& message) {
  SendReminderRequest b{.SignatureRequestID = signatureRequestID, .Message = message};
  return post(h, ctx, "POST", fmt::format("{}/signing-processes/send-invitation", base), body(b));
}

namespace {
// Wraps the list in an object, so the body is {"new_envelope_items": [...]} and not a bare array.
struct addFilesDTO {
  std::vector<NewSignatureRequestFile> NewFiles;
  static constexpr auto jsonFields() { return std::tuple{json::field("new_envelope_items", &addFilesDTO::NewFiles)}; }
};
}  // namespace

Result<void> AddFiles(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                      const std::string& signatureRequestID, const std::vector<NewSignatureRequestFile>& files) {
  // The URL is built from what PathSegment returns, never from the raw argument, and a refusal
  // ends the call before anything is sent. The second argument names the value. The calls below
  // follow the same pattern.
  auto id = net::PathSegment(signatureRequestID, "signature request id");
  if (!id) return fail(id.error());
  return post(h, ctx, "POST", fmt::format("{}/signature/request/{}/envelopeitems", base, *id),
              body(addFilesDTO{files}));
}

// Addresses the file alone, without a signer, and so covers its requests as a whole;
// DeleteSignatureRequests narrows this to one signer.
Result<void> DeleteAllSignatureRequests(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                                        const std::string& fileID, const std::string& note) {
  auto id = net::PathSegment(fileID, "file id");
  if (!id) return fail(id.error());
  return post(h, ctx, "DELETE", fmt::format("{}/file/{}/signature/request", base, *id),
              body(DeleteSignatureRequestsRequest{note}));
}

Result<void> DeleteSignatureRequests(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                                     const std::string& fileID, const std::string& signerUID,
                                     const std::string& note) {
  auto id = net::PathSegment(fileID, "file id");
  if (!id) return fail(id.error());
  // Both segments are checked before the request goes out; if both are bad, the file id is the one
  // reported.
  auto uid = net::PathSegment(signerUID, "signer uid");
  if (!uid) return fail(uid.error());
  return post(h, ctx, "DELETE", fmt::format("{}/signature/{}/{}", base, *id, *uid),
              body(DeleteSignatureRequestsRequest{note}));
}

Result<std::vector<SignatureRequestResponse>> ListSignatureRequests(const PlatformHTTP& h, std::string_view base,
                                                                    const Context& ctx, const std::string& fileID) {
  auto id = net::PathSegment(fileID, "file id");
  if (!id) return fail(id.error());
  // The vector type makes the decoder expect a JSON array at the top level.
  return getJSON<std::vector<SignatureRequestResponse>>(h, ctx, fmt::format("{}/signature/{}/request", base, *id));
}

Result<SignatureRequestResponse> GetSignatureRequest(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                                                     const std::string& signatureRequestID) {
  auto id = net::PathSegment(signatureRequestID, "signature request id");
  if (!id) return fail(id.error());
  // Here the id follows "request", while the listing above has the file id before it. Swapping the
  // two forms would address something else.
  return getJSON<SignatureRequestResponse>(h, ctx, fmt::format("{}/signature/request/{}", base, *id));
}

// Reads the comments of one request; GetComments below reads those of a whole signing process into
// the same record type.
Result<std::vector<Comment>> GetSRComments(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                                           const std::string& signatureRequestID) {
  auto id = net::PathSegment(signatureRequestID, "signature request id");
  if (!id) return fail(id.error());
  return getJSON<std::vector<Comment>>(h, ctx, fmt::format("{}/signature/request/{}/comment", base, *id));
}

// Takes a signing process id, not a request id, and uses the "signing-processes" path. Both ids
// are plain strings, so the compiler won't catch a mix-up.
Result<std::vector<Comment>> GetComments(const PlatformHTTP& h, std::string_view base, const Context& ctx,
                                         const std::string& signingProcessID) {
  auto id = net::PathSegment(signingProcessID, "signing process id");
  if (!id) return fail(id.error());
  return getJSON<std::vector<Comment>>(h, ctx, fmt::format("{}/signing-processes/{}/comment", base, *id));
}

}  // namespace tess::cli::api::detail

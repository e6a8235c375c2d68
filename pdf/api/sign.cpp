/*
 * Submits files for signing, reads the state of a signing request, and waits until its signatures
 * are there. The reply to fileSignRequest is the input of pollSignatureResponse, which takes the
 * request id from it and calls the given status function until the request completes, fails or
 * runs out of time. A PollFlavour selects the log wording and whether a sign URL lengthens the
 * wait. Nothing is kept between calls: time comes from the clock passed in, and failures travel
 * back as results.
 */
#include "pdf/api/sign.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "base/json.hpp"
#include "net/url.hpp"
#include "platform/transport/support.hpp"
#include "platform/errors/errors.hpp"

namespace tess::pdf::api {

using namespace platform::transport;


void FileSignRequestOptions::writeToRequest(net::Request& req) const {
  std::map<std::string, std::string> query;  // encoded in key order
  if (!LegalWeight.empty()) query["legal_weight"] = LegalWeight;
  if (!Jurisdiction.empty()) query["jurisdiction"] = Jurisdiction;
  if (!FidentityRedirectURLs.FailureRedirect.empty()) query["failure_redirect"] = FidentityRedirectURLs.FailureRedirect;
  if (!FidentityRedirectURLs.SuccessRedirect.empty()) query["success_redirect"] = FidentityRedirectURLs.SuccessRedirect;
  std::string url = req.url;
  std::string fragment;
  // The fragment is cut off first because it may contain a "?" of its own, and because the new
  // query has to stand before the "#".
  if (auto hash = url.find('#'); hash != std::string::npos) {
    fragment = url.substr(hash);
    url.erase(hash);
  }
  if (auto q = url.find('?'); q != std::string::npos) url.erase(q);
  std::string encoded = net::EncodeQuery(query);
  if (!encoded.empty()) url += "?" + encoded;
  req.url = url + fragment;
  if (!SignerToken.empty()) req.headers.Set("Tessellarium-Signer-Token", SignerToken);
  if (!OTPReference.empty()) req.headers.Set("Tessellarium-OTP-Reference", OTPReference);
}

// In this flavour a reply with a sign URL gets the deadline kPollDeadlineWithSignURL.
PollFlavour fileSignPolling() {
  return PollFlavour{.immediateSuccessLog = "successful response from sign endpoint, no solicitation needed",
                     .signURLExtendsDeadline = true,
                     .sessionLogs = false};
}

// In this flavour the deadline stays kPollDeadline even when the reply has a sign URL.
PollFlavour sessionPolling() {
  return PollFlavour{.immediateSuccessLog = "successful response from sign endpoint, no polling needed",
                     .signURLExtendsDeadline = false,
                     .sessionLogs = true};
}

Result<model::FileSignResponse> fileSignRequest(const Context& ctx, const net::Client& client,
                                                std::string_view baseURL,
                                                const std::vector<model::FileSignRequest>& requests,
                                                const FileSignRequestOptions& options) {
  auto rctx = UpdateTraceContext(ctx);
  if (!rctx) return fail(rctx.error());
  net::Request req;
  req.ctx = *rctx;
  req.method = "POST";
  req.url = fmt::format("{}/file/sign", baseURL);
  req.body = json::Marshal(json::ToJson(requests));
  req.headers.Set("Content-Type", "application/json");
  // Must come after the URL is set, since it rebuilds req.url from the value it finds there.
  options.writeToRequest(req);
  // The request is moved into Do, so the URL needed for the error is copied beforehand.
  std::string url = req.url;
  auto resp = client.Do(std::move(req));
  if (!resp) return fail(resp.error());
  // The status is judged before the body is decoded, so an error reply is not parsed as a sign
  // response.
  if (auto e = DocumentStatusCodeToError(*rctx, *resp, url)) return fail(*e);
  return json::Unmarshal<model::FileSignResponse>(resp->body);
}

Result<model::FileSignResponse> fileStatus(const Context& ctx, const net::Client& client, std::string_view baseURL,
                                           const std::string& requestID) {
  // An id that cannot be a path segment fails here, before a request is made.
  auto id = net::PathSegment(requestID, "request id");
  if (!id) return fail(id.error());
  net::Request req;
  // The caller's context is used as it is, whereas fileSignRequest first derives one with an
  // updated trace.
  req.ctx = ctx;
  req.url = fmt::format("{}/file/sign/{}", baseURL, *id);
  std::string url = req.url;
  auto resp = client.Do(std::move(req));
  if (!resp) return fail(resp.error());
  if (auto e = DocumentStatusCodeToError(ctx, *resp, url)) return fail(*e);
  return json::Unmarshal<model::FileSignResponse>(resp->body);
}

namespace {

// True for an empty list as well, so a successful reply without signatures counts as finished.
bool complete(const model::FileSignResponse& r) {
  return std::all_of(r.Signatures.begin(), r.Signatures.end(),
                     [](const model::SolicitationResponseSignature& s) { return !s.SignatureValue.empty(); });
}

}  // namespace

// Polls at once, then after each period. With a limit of 5 s, a period of 2 s and instant replies,
// it polls at 0, 2 and 4 s, sleeps the last second and reports the timeout without polling again.
Result<model::FileSignResponse> pollSignatureResponse(const Context& ctx, const Clock& clock,
                                                      std::chrono::nanoseconds period,
                                                      const model::FileSignResponse& response,
                                                      const model::FileStatusHandler& handler,
                                                      const StatusCall& status, const PollFlavour& flavour) {
  // A reply that is already successful is returned unchanged: the handler is not called and the
  // signature values are not checked.
  if (response.Status == StatusSuccess) {
    Log(Level::Info, ctx, flavour.immediateSuccessLog);
    return response;
  }
  const std::string& id = response.RequestID;
  if (id.empty()) return fail(platform::errors::NewError(ctx, platform::errors::CodeUnknownError, "missing request ID"));

  Log(Level::Info, ctx, "got request id, trying to poll it", {{"request_id", id}});
  const std::chrono::nanoseconds limit =
      (flavour.signURLExtendsDeadline && !response.SignURL.empty()) ? std::chrono::nanoseconds(kPollDeadlineWithSignURL)
                                                                    : std::chrono::nanoseconds(kPollDeadline);
  // The deadline is on the monotonic reading: a step of the wall clock neither ends the poll
  // early nor makes it run on.
  const Clock::MonoTime deadline = clock.Monotonic() + std::chrono::duration_cast<Clock::MonoTime::duration>(limit);

  for (;;) {
    Log(Level::Debug, ctx, flavour.sessionLogs ? "Polling signature request" : "Solicitation of request",
        {{"request_id", id}});
    auto polled = status(ctx, id);
    if (!polled) return fail(platform::errors::HandleAPIError(ctx, polled.error()));
    if (flavour.sessionLogs) {
      Log(Level::Info, ctx, fmt::format("Polling of request {}, got status", id),
          {{"request_id,", id}, {"result_status", polled->Status}});
    } else {
      Log(Level::Info, ctx, "Solicitation of request", {{"request_id", id}, {"result_status", polled->Status}});
    }
    // The handler may be empty. It sees each reply before the status is judged, so also the last
    // one and one that ends in an error.
    if (handler) handler(*polled);

    const bool success = polled->Status == StatusSuccess;
    // Success with a signature value still empty is not the end: the code falls through to the
    // wait and polls again.
    if (success && complete(*polled)) return std::move(*polled);
    if (!success && polled->Status != StatusPending) {
      return fail(platform::errors::NewError(ctx, CodeSolicitationFailed,
                                   fmt::format("unsucessfull solicitation with status {}", polled->Status)));
    }

    // Wait for the next cycle, or for the deadline when it comes first.
    const auto remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - clock.Monotonic());
    // The comparison is strict: when exactly one period remains, the code below sleeps through it
    // and times out.
    if (remaining > period) {
      // A sleep that fails ends the poll with its own error, not with the timeout.
      if (auto slept = clock.Sleep(ctx, period); !slept) return fail(slept.error());
      continue;
    }
    // Nothing is left to wait for when the status call itself ran up to or past the deadline.
    if (remaining > std::chrono::nanoseconds::zero()) {
      if (auto slept = clock.Sleep(ctx, remaining); !slept) return fail(slept.error());
    }
    Log(Level::Warn, ctx, "timeout when soliciting request", {{"request_id", id}});
    return fail(platform::errors::NewError(ctx, CodeSolicitationFailed, fmt::format("timeout when soliciting request {}", id)));
  }
}

}  // namespace tess::pdf::api

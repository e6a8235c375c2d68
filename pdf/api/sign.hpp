#pragma once
// Sign requests and the polling of their result.
//
// A sign request carries a list of prepared files (their byte-range digests) to the platform,
// which answers with the request's state; polling then reads the state of the request until
// every signature value is there. The workflow-session client (workflow_session.hpp) has its
// own sign request and status call and polls by the same rules.
//
// Poll states: the sign reply, then per cycle "pending" or an incomplete "success" (wait one
// period and poll again), a complete "success" (done), any other status (failed), and the
// deadline passed (timed out). Waits go through the client's clock and end early when the
// request context ends.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/result.hpp"
#include "net/client.hpp"
#include "pdf/api/client.hpp"
#include "pdf/model/model.hpp"

namespace tess::pdf::api {

inline constexpr std::string_view StatusSuccess = "success";
inline constexpr std::string_view StatusPending = "pending";
inline constexpr std::string_view CodeSolicitationFailed = "solicitation_failed";

// How long polling goes on: 120 seconds, or an hour while the signer follows a sign URL.
inline constexpr std::chrono::seconds kPollDeadline{120};
inline constexpr std::chrono::hours kPollDeadlineWithSignURL{1};

// Reads the current state of a request.
using StatusCall = std::function<Result<model::FileSignResponse>(const Context& ctx, const std::string& requestID)>;

// What differs between the polling of the default client and that of a workflow session.
struct PollFlavour {
  std::string_view immediateSuccessLog;
  bool signURLExtendsDeadline = true;
  bool sessionLogs = false;  // the cycle's log lines of a workflow session
};
PollFlavour fileSignPolling();
PollFlavour sessionPolling();

// POST <baseURL>/file/sign with the JSON list of requests and the options' query and headers.
Result<model::FileSignResponse> fileSignRequest(const Context& ctx, const net::Client& client,
                                                std::string_view baseURL,
                                                const std::vector<model::FileSignRequest>& requests,
                                                const FileSignRequestOptions& options);

// GET <baseURL>/file/sign/<request id>.
Result<model::FileSignResponse> fileStatus(const Context& ctx, const net::Client& client,
                                           std::string_view baseURL, const std::string& requestID);

// Polls `status` every `period` until the request is complete, failed or past its deadline;
// the handler (when given) sees every polled state before the cycle's outcome is decided.
Result<model::FileSignResponse> pollSignatureResponse(const Context& ctx, const Clock& clock,
                                                      std::chrono::nanoseconds period,
                                                      const model::FileSignResponse& response,
                                                      const model::FileStatusHandler& handler,
                                                      const StatusCall& status, const PollFlavour& flavour);

}  // namespace tess::pdf::api

// The ePrescription and COVID certificate routes.
//
// The ePrescription routes read a prefix inside the bearer token of "Authorization": it decides
// the header handed on to the platform and whether an operation goes to the main platform API or
// to the partner network. A request whose "Authorization" is not a bearer header is refused with
// 401: it is never run with the operator's start-up credentials in its place.
#include "cli/service/service.hpp"

#include <charconv>
#include <sstream>

#include "cli/server/binder.hpp"
#include "cli/server/server.hpp"
#include "net/client.hpp"
#include "platform/errors/errors.hpp"
#include "servicekit/log.hpp"

namespace tess::cli::server {

namespace log = servicekit::log;
namespace errors = platform::errors;

namespace {

// Medical bodies (a CHMED16A1 text, a signed link, a dispense list, a certificate's JSON) are
// small; anything larger is refused before it is parsed.
constexpr std::size_t kMaxMedicalBodyBytes = std::size_t{1} << 20;
// Nesting depth of a JSON body; the records read here need three levels at most.
constexpr int kMaxJSONDepth = 32;

struct authRewrite {
  bool bearer = false;       // false: not a bearer header (the request is refused)
  bool useMainApi = true;
  erx::ERxAuthTarget target = erx::ERxTargetMainAPI;
  std::string header;        // the "Authorization" handed on
};

// The bearer rule: exactly two parts at single blanks, the first "bearer" in any letter case.
// The prefixes are looked for in the token in this order.
authRewrite rewriteAuthorization(const Context& ctx, const std::string& header) {
  authRewrite out;
  const auto blank = header.find(' ');
  if (blank == std::string::npos || header.find(' ', blank + 1) != std::string::npos) return out;
  if (!net::EqualFold(std::string_view(header).substr(0, blank), "bearer")) return out;
  out.bearer = true;
  const std::string token = header.substr(blank + 1);
  struct prefixRule {
    std::string_view prefix;
    bool strip;
    bool useMainApi;
    erx::ERxAuthTarget target;
    std::string_view record;
  };
  static constexpr prefixRule rules[] = {
      {"epdg:", true, true, erx::ERxTargetMainAPI, "Using EPDG authentication"},
      {"oauth:", false, true, erx::ERxTargetMainAPI, "Using OAUTH authentication"},
      {"acs:", true, false, erx::ERxTargetPartner, "Using ACS authentication"},
  };
  out.header = header;
  for (const auto& rule : rules) {
    if (!token.starts_with(rule.prefix)) continue;
    log::Info(ctx, rule.record);
    if (rule.strip) out.header = "Bearer " + token.substr(rule.prefix.size());
    out.useMainApi = rule.useMainApi;
    out.target = rule.target;
    break;
  }
  return out;
}

// Rewrites the request's "Authorization" for the ePrescription routes. Without a header the
// request runs with the start-up credentials (the credential guard has already checked that it
// may); a header that is not a bearer header is answered with 401 and nullopt is returned.
std::optional<authRewrite> handleERxAuthHeaders(Exchange& ex) {
  const std::string header = ex.Header("Authorization");
  if (header.empty()) return authRewrite{};
  authRewrite rw = rewriteAuthorization(ex.Ctx(), header);
  if (!rw.bearer) {
    // The header's value stays out of the log: it is a credential.
    log::Warn(ex.Ctx(), "Refused an ePrescription request whose Authorization is not a bearer token");
    errorResponse(ex, 401, errors::NewError(ex.Ctx(), errors::CodeUnauthorized, errors::MessageUnauthorized));
    return std::nullopt;
  }
  ex.ReplaceHeader("Authorization", rw.header);
  return rw;
}

// Go's strconv.Atoi: an optional sign and decimal digits, with its error texts.
Result<int> atoi(std::string_view s) {
  auto syntax = [&] { return fail(fmt::format("strconv.Atoi: parsing {}: invalid syntax", log::Quote(s))); };
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return syntax();
  for (char c : digits) {
    if (c < '0' || c > '9') return syntax();
  }
  std::string text = (s.front() == '-' ? "-" : "") + std::string(digits);
  int v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc::result_out_of_range) {
    return fail(fmt::format("strconv.Atoi: parsing {}: value out of range", log::Quote(s)));
  }
  if (ec != std::errc() || ptr != text.data() + text.size()) return syntax();
  return v;
}

// The "size" query: 0 when empty.
Result<int> sizeQuery(const Exchange& ex) {
  const std::string size = ex.Query("size");
  if (size.empty()) return 0;
  return atoi(size);
}

Result<void> checkBodySize(const Exchange& ex) {
  if (ex.Body().size() > kMaxMedicalBodyBytes) {
    return fail(NewHTTPError(413, fmt::format("request body larger than {} bytes", kMaxMedicalBodyBytes)));
  }
  return {};
}

// Refuses JSON text nested deeper than kMaxJSONDepth before it is parsed.
Result<void> checkJSONDepth(std::string_view text) {
  if (!json::CheckDepth(text, kMaxJSONDepth)) return fail(NewHTTPError(400, "JSON body nested too deeply"));
  return {};
}

std::shared_ptr<std::istringstream> bodyStream(const Exchange& ex) {
  return std::make_shared<std::istringstream>(ex.Body());
}

// Does the request declare a body length of 0? A request without Content-Length and
// Transfer-Encoding has no body and counts as 0; a chunked one has an undeclared length.
bool declaresEmptyBody(const Exchange& ex) {
  if (ex.HasHeader("Transfer-Encoding")) return false;
  const std::string length = ex.Header("Content-Length");
  return length.empty() || length == "0";
}

struct createResponse {
  std::string SignedPrescriptionData;
  static constexpr auto jsonFields() {
    return std::tuple{json::field("SignedPrescriptionData", &createResponse::SignedPrescriptionData)};
  }
};

Result<void> eRxSign(const State& st, Exchange& ex) {
  if (!handleERxAuthHeaders(ex)) return {};
  auto svc = getCmdService(st, ex);
  if (!svc) return handleCmdInitError(ex, svc.error()), Result<void>();
  std::string format = ex.Query("output-format");
  if (format.empty()) format = "qrcode";
  auto size = sizeQuery(ex);
  if (!size) {
    errorResponse(ex, 400,
                  errors::NewError(ex.Ctx(), errors::CodeUnknownError, "unable to parse size", size.error()));
    return {};
  }
  if (auto r = checkBodySize(ex); !r) return errorResponse(ex, 413, r.error()), Result<void>();
  auto body = bodyStream(ex);
  auto signedERx = svc->SignERx(ex.Ctx(), *body, format, *size, st.in.integratorKey);
  if (!signedERx) {
    errorResponse(ex, statusForErrorCode(signedERx.error(), {"prescription_already_exists"}), signedERx.error());
    return {};
  }
  if (format == "data") {
    ex.Record(200, json::ToJson(createResponse{std::move(*signedERx)}));
  } else {
    ex.Bytes(200, "application/octet-stream", std::move(*signedERx));
  }
  return {};
}

Result<void> eRxVerify(const State& st, Exchange& ex) {
  auto rw = handleERxAuthHeaders(ex);
  if (!rw) return {};
  auto svc = getCmdService(st, ex);
  if (!svc) return handleCmdInitError(ex, svc.error()), Result<void>();
  if (auto r = checkBodySize(ex); !r) return errorResponse(ex, 413, r.error()), Result<void>();
  auto body = bodyStream(ex);
  auto verified = svc->VerifyERx(ex.Ctx(), *body, rw->target);
  if (!verified) return errorResponse(ex, 500, verified.error()), Result<void>();
  ex.Record(200, json::ToJson(*verified));
  return {};
}

Result<void> eRxRevoke(const State& st, Exchange& ex) {
  auto rw = handleERxAuthHeaders(ex);
  if (!rw) return {};
  auto svc = getCmdService(st, ex);
  if (!svc) return handleCmdInitError(ex, svc.error()), Result<void>();
  if (auto r = svc->RevokeERx(ex.Ctx(), ex.Param("id"), rw->useMainApi); !r) {
    return errorResponse(ex, 500, r.error()), Result<void>();
  }
  ex.Empty(200);
  return {};
}

Result<void> eRxCancel(const State& st, Exchange& ex) {
  auto rw = handleERxAuthHeaders(ex);
  if (!rw) return {};
  auto svc = getCmdService(st, ex);
  if (!svc) return handleCmdInitError(ex, svc.error()), Result<void>();
  if (auto r = svc->CancelERx(ex.Ctx(), ex.Param("id"), ex.Param("eventID"), rw->useMainApi); !r) {
    return errorResponse(ex, 500, r.error()), Result<void>();
  }
  ex.Empty(200);
  return {};
}

Result<void> eRxDispense(const State& st, Exchange& ex) {
  if (!handleERxAuthHeaders(ex)) return {};
  auto svc = getCmdService(st, ex);
  if (!svc) return handleCmdInitError(ex, svc.error()), Result<void>();
  const std::string id = ex.Param("id");
  const bool force = exactTrue(ex.Query("force"));
  std::optional<std::vector<erx::Dispense>> dispenses;
  if (!declaresEmptyBody(ex)) {
    auto parse = [&]() -> Result<std::vector<erx::Dispense>> {
      if (auto r = checkBodySize(ex); !r) return fail(r.error());
      // An empty body of undeclared length is no JSON list.
      if (ex.Body().empty()) return fail(NewHTTPError(400, "EOF"));
      if (auto r = checkJSONDepth(ex.Body()); !r) return fail(r.error());
      std::vector<erx::Dispense> list;
      if (auto r = Bind(ex, list); !r) return fail(r.error());
      return list;
    };
    auto list = parse();
    if (!list) {
      log::Error(ex.Ctx(), "Unable to parse dispenses, prescription", log::String("eprescription_id", id),
                 log::String("error_position", JSONErrorPosition(list.error().text())));
      errorResponse(ex, 400, list.error());
      return {};
    }
    dispenses = std::move(*list);
  }
  if (auto r = svc->DispenseERx(ex.Ctx(), id, dispenses, force); !r) {
    return errorResponse(ex, 500, r.error()), Result<void>();
  }
  ex.Empty(200);
  return {};
}

// Lock and unlock go to the platform as the commands send them; the reason is medical
// information and is never logged.
Result<void> eRxLockOrUnlock(const State& st, Exchange& ex, bool lock) {
  if (!handleERxAuthHeaders(ex)) return {};
  auto svc = getCmdService(st, ex);
  if (!svc) return handleCmdInitError(ex, svc.error()), Result<void>();
  const std::string id = ex.Param("id");
  const std::string reason = ex.Query("reason");
  auto r = lock ? svc->LockERx(ex.Ctx(), id, reason) : svc->UnlockERx(ex.Ctx(), id, reason);
  if (!r) return errorResponse(ex, 500, r.error()), Result<void>();
  ex.Empty(200);
  return {};
}

Result<void> covidSign(const State& st, Exchange& ex) {
  auto svc = getCmdService(st, ex);
  if (!svc) return handleCmdInitError(ex, svc.error()), Result<void>();
  std::string format = ex.Query("type");
  if (format.empty()) format = "pdf";
  auto size = sizeQuery(ex);
  if (!size) return ex.JSONString(400, fmt::format("Unable to parse size: {}", size.error().text())), Result<void>();
  if (auto r = checkBodySize(ex); !r) return ex.JSONString(413, Top<HTTPError>(r.error())->Message), Result<void>();
  // A body that is no JSON is the caller's mistake, answered before the platform is asked.
  if (auto r = checkJSONDepth(ex.Body()); !r) {
    return ex.JSONString(400, Top<HTTPError>(r.error())->Message), Result<void>();
  }
  if (auto j = json::ParseText(ex.Body()); !j) return ex.JSONString(400, j.error().text()), Result<void>();
  auto body = bodyStream(ex);
  auto cert = svc->SignCovid(ex.Ctx(), *body, format, *size, st.in.integratorKey);
  if (!cert) return ex.JSONString(500, cert.error().text()), Result<void>();
  ex.Bytes(200, "application/octet-stream", std::move(*cert));
  return {};
}

}  // namespace

void addMedicalRoutes(Router& r, const StatePtr& st) {
  if (st->in.ePrescriptionEnabled) {
    r.Add("POST", "/ePrescription/create", [st](Exchange& ex) { return eRxSign(*st, ex); });
    r.Add("POST", "/ePrescription/verify", [st](Exchange& ex) { return eRxVerify(*st, ex); });
    r.Add("POST", "/ePrescription/revoke/:id", [st](Exchange& ex) { return eRxRevoke(*st, ex); });
    r.Add("POST", "/ePrescription/lock/:id", [st](Exchange& ex) { return eRxLockOrUnlock(*st, ex, true); });
    r.Add("POST", "/ePrescription/unlock/:id", [st](Exchange& ex) { return eRxLockOrUnlock(*st, ex, false); });
    r.Add("POST", "/ePrescription/cancel/:id/event/:eventID", [st](Exchange& ex) { return eRxCancel(*st, ex); });
    r.Add("POST", "/ePrescription/dispense/:id", [st](Exchange& ex) { return eRxDispense(*st, ex); });
  }
  if (st->in.covidCertificateEnabled) {
    r.Add("POST", "/covid/cert", [st](Exchange& ex) { return covidSign(*st, ex); });
  }
}

}  // namespace tess::cli::server

// The account, identity and signing-process routes.
#include "cli/service/service.hpp"

#include <charconv>

#include "base/redact.hpp"
#include "cli/archive/archive.hpp"
#include "cli/server/binder.hpp"
#include "cli/server/server.hpp"
#include "platform/errors/errors.hpp"
#include "servicekit/log.hpp"

namespace tess::cli::server {

namespace log = servicekit::log;
namespace errors = platform::errors;

namespace {

// The body of the identity creation route. The strings in jsonFields are the names clients send,
// so renaming a member is harmless but changing a string breaks them.
struct identifyRequest {
  std::string Email, FirstName, LastName, PhoneNumber, DocumentType, Jurisdiction;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = identifyRequest;
    return std::tuple{field("email", &T::Email),           field("first_name", &T::FirstName),
                      field("last_name", &T::LastName),     field("phone_number", &T::PhoneNumber),
                      field("document_type", &T::DocumentType), field("jurisdiction", &T::Jurisdiction)};
  }
};

// The answer of the same route, reduced to the id and the link. The link is the service's
// VerificationURL, sent out under the name identification_uri.
struct identifyResponse {
  std::string ID, IdentificationURI;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("id", &identifyResponse::ID), field("identification_uri", &identifyResponse::IdentificationURI)};
  }
};

// A decimal integer, 0 for anything else.
std::int64_t intOrZero(const std::string& s) {
  // The whole string must be a number: "12" gives 12 and "-3" gives -3, while "12a" stops early
  // and gives 0. An empty string, a leading "+" and a value too large for 64 bits give 0 as well,
  // so a bad page or size is not reported to the caller.
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return 0;
  return v;
}

}  // namespace

// The handlers outlive this call, so they capture st by value and not by reference. A handler that
// meets an error writes the answer itself and then returns a successful Result; the comma
// expressions do both in one statement.
void addAccountRoutes(Router& r, const StatePtr& st) {
  r.Add("GET", "/health", [st](Exchange& ex) -> Result<void> {
    auto client = getApiClient(*st, ex);
    if (!client) return ex.JSONString(500, client.error().text()), Result<void>();
    auto health = (*client)->Health(ex.Ctx());
    if (!health) return ex.JSONString(500, health.error().text()), Result<void>();
    ex.Record(200, json::ToJson(*health));
    return {};
  });

  r.Add("GET", "/ping", [st](Exchange& ex) -> Result<void> {
    auto client = getApiClient(*st, ex);
    if (!client) return ex.JSONString(500, client.error().text()), Result<void>();
    auto pong = (*client)->Ping(ex.Ctx());
    if (!pong) return ex.JSONString(500, pong.error().text()), Result<void>();
    // The reply is sent as a JSON string, while /health sends a whole record.
    ex.JSONString(200, *pong);
    return {};
  });

  r.Add("GET", "/user", [st](Exchange& ex) -> Result<void> {
    // Lets a caller tell rejected credentials from other failures: a 401 from the API stays a 401,
    // and everything else becomes a 500. It serves both the client setup and the user call.
    auto answerErr = [&](const Err& e) { ex.JSONString(errors::IsStatusCode(e, 401) ? 401 : 500, e.text()); };
    auto client = getApiClient(*st, ex);
    if (!client) return answerErr(client.error()), Result<void>();
    auto user = (*client)->User(ex.Ctx());
    if (!user) return answerErr(user.error()), Result<void>();
    ex.Record(200, json::ToJson(*user));
    return {};
  });

  r.Add("GET", "/qes/check", [st](Exchange& ex) -> Result<void> {
    auto client = getApiClient(*st, ex);
    if (!client) return ex.JSONString(500, client.error().text()), Result<void>();
    // The query value is passed on unchecked, so a missing number is left for the API to judge.
    auto status = (*client)->CheckQES(ex.Ctx(), api::CheckQESRequest{ex.Query("mobile-number")});
    if (!status) return ex.JSONString(500, status.error().text()), Result<void>();
    ex.Record(200, json::ToJson(*status));
    return {};
  });

  r.Add("POST", "/identity/create", [st](Exchange& ex) -> Result<void> {
    auto svc = getCmdService(*st, ex);
    if (!svc) return handleCmdInitError(ex, svc.error()), Result<void>();
    identifyRequest req;
    // The service is set up before the body is read, so with both at fault the caller sees the
    // setup error and not the 400.
    if (auto b = Bind(ex, req); !b) {
      log::Warn(ex.Ctx(), "Failed to parse request", log::ErrorAttr(b.error()));
      errorResponse(ex, 400, b.error());
      return {};
    }
    auto created = svc->CreateIdentity(ex.Ctx(), req.Email, req.FirstName, req.LastName, req.PhoneNumber,
                                       req.DocumentType, req.Jurisdiction);
    if (!created) {
      // Creation lists missing_parameter among its codes because the fields are not checked here.
      // The status route below leaves it out and tests its one parameter itself.
      errorResponse(ex, statusForErrorCode(created.error(), {"forbidden", "unauthorized", "missing_parameter"}),
                    created.error());
      return {};
    }
    log::Info(ex.Ctx(), "Identity created", log::String("id", created->ID));
    ex.Record(200, json::ToJson(identifyResponse{created->ID, created->VerificationURL}));
    return {};
  });

  r.Add("GET", "/identity/:id/status", [st](Exchange& ex) -> Result<void> {
    auto svc = getCmdService(*st, ex);
    if (!svc) return handleCmdInitError(ex, svc.error()), Result<void>();
    std::string id = ex.Param("id");
    if (id.empty()) {
      errorResponse(ex, 400, errors::NewError(ex.Ctx(), "missing_parameter", "Missing identity id"));
      return {};
    }
    auto status = svc->GetIdentityStatus(ex.Ctx(), id);
    if (!status) {
      errorResponse(ex, statusForErrorCode(status.error(), {"forbidden", "unauthorized"}), status.error());
      return {};
    }
    ex.Record(200, json::ToJson(*status));
    return {};
  });

  // Lets callers describe envelope items by archive link alone: missing file and document ids are
  // derived from the link before the request is forwarded.
  r.Add("POST", "/signing-process/create", [st](Exchange& ex) -> Result<void> {
    auto client = getApiClient(*st, ex);
    if (!client) return handleCmdInitError(ex, client.error()), Result<void>();
    api::CreateSigningProcessRequest req;
    if (auto b = Bind(ex, req); !b) return ex.Text(400, b.error().text()), Result<void>();
    // Both loops bind by reference, since the ids must be written into req itself, which is what
    // gets sent.
    for (auto& signer : req.Signers) {
      for (auto& item : signer.EnvelopeItems) {
        // An id supplied by the caller is kept and never replaced by the one in the link. If the
        // link yields none, the field stays empty.
        if (item.FileID.empty()) {
          if (std::string id = service::FileIDFromLink(item.DigitalArchiveLink); !id.empty()) item.FileID = id;
        }
        if (item.DocumentID.empty()) {
          // Needs the client, unlike the file id above, which comes from the link text alone. A
          // failure is only logged, with the link redacted, and the item goes on without a
          // document id, so one bad link does not stop the loop or the request.
          auto doc = archive::DocumentIDFromLink(ex.Ctx(), **client, item.DigitalArchiveLink);
          if (!doc) {
            log::Warn(ex.Ctx(), "Failed to derive document_id from link",
                      log::String("link", RedactURL(item.DigitalArchiveLink)), log::ErrorAttr(doc.error()));
          } else if (!doc->empty()) {
            item.DocumentID = *doc;
          }
        }
      }
    }
    auto created = (*client)->CreateSigningProcess(ex.Ctx(), req);
    if (!created) return ex.JSONString(500, created.error().text()), Result<void>();
    // Answers 201 because a process was created; the other successful routes here answer 200.
    ex.Record(201, json::ToJson(*created));
    return {};
  });

  // The pattern /signing-process/:id below would also fit this path, with "list" as the id, so
  // keep this route registered ahead of it.
  r.Add("GET", "/signing-process/list", [st](Exchange& ex) -> Result<void> {
    auto client = getApiClient(*st, ex);
    if (!client) return handleCmdInitError(ex, client.error()), Result<void>();
    api::ListSigningProcessParams p;
    // A missing or malformed number becomes 0 and is sent on as such, while sort and order go
    // through as plain text.
    p.Page = intOrZero(ex.Query("page"));
    p.Size = intOrZero(ex.Query("size"));
    p.IncludeEmpty = true;
    p.Sort = ex.Query("sort");
    p.Direction = ex.Query("order");
    auto list = (*client)->ListSigningProcesses(ex.Ctx(), p);
    if (!list) return ex.JSONString(500, list.error().text()), Result<void>();
    ex.Record(200, json::ToJson(*list));
    return {};
  });

  r.Add("GET", "/signing-process/:id", [st](Exchange& ex) -> Result<void> {
    std::string id = ex.Param("id");
    // Checked before the client is made, so a request without an id is answered without any client
    // setup.
    if (id.empty()) return ex.Text(400, "id param is required"), Result<void>();
    auto client = getApiClient(*st, ex);
    if (!client) return handleCmdInitError(ex, client.error()), Result<void>();
    auto process = (*client)->GetSigningProcess(ex.Ctx(), id);
    if (!process) return ex.JSONString(500, process.error().text()), Result<void>();
    ex.Record(200, json::ToJson(*process));
    return {};
  });

  r.Add("POST", "/signing-process/:id/cancel", [st](Exchange& ex) -> Result<void> {
    std::string id = ex.Param("id");
    if (id.empty()) return ex.Text(400, "id param is required"), Result<void>();
    auto client = getApiClient(*st, ex);
    if (!client) return handleCmdInitError(ex, client.error()), Result<void>();
    api::CancelSigningProcessRequest req;
    // The note comes from the body, the process id only from the path. A body that cannot be bound
    // is answered with 400, and nothing is cancelled.
    if (auto b = Bind(ex, req); !b) return ex.Text(400, b.error().text()), Result<void>();
    auto r2 = (*client)->CancelSigningProcess(ex.Ctx(), id, req.Note);
    if (!r2) return ex.JSONString(500, r2.error().text()), Result<void>();
    // Success has no body, so callers must go by the status code.
    ex.Empty(200);
    return {};
  });
}

}  // namespace tess::cli::server

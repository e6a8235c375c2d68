// The document routes: prepare, register (certify, sign, retract through the scope), seal,
// verify, revoke, delete-access, download and generate-keys.
#include "cli/service/service.hpp"
#include "cli/service/verify.hpp"

#include <iterator>
#include <sstream>

#include "cli/language/language.hpp"
#include "cli/server/server.hpp"
#include "platform/errors/errors.hpp"
#include "servicekit/log.hpp"

namespace tess::cli::server {

namespace log = servicekit::log;
namespace errors = platform::errors;

namespace {

// Copies the request body into a stream of its own, so the service can read and seek without
// touching the Exchange. Every call gives a new stream that starts at the first byte.
service::FileReference bodyDocument(const Exchange& ex) {
  service::FileReference f;
  f.Document = std::make_shared<std::istringstream>(ex.Body());
  return f;
}

// Reads from the stream's current position to its end. A null document counts as empty rather than
// as an error, so an operation that yields no document still succeeds. Only bad() is checked,
// because reaching the end is the normal way out.
Result<std::string> readAll(const service::DocumentPtr& doc) {
  if (!doc) return std::string();
  std::string out((std::istreambuf_iterator<char>(*doc)), std::istreambuf_iterator<char>());
  if (doc->bad()) return fail("reading the resulting document failed");
  return out;
}

// The preparation options without the document key, for log lines.
log::Attr prepareParamsAttr(const cli::pdf::PrepareParams& p) {
  return log::Group("prepare_params",
                    {log::String("Lang", p.Lang.String()), log::String("Scope", p.Scope),
                     log::Bool("DigitalArchive", p.DigitalArchive), log::Bool("PdfA", p.PdfA),
                     log::Bool("UseGS", p.UseGS), log::Bool("SignaturePage", p.SignaturePage),
                     log::String("PasswordEncryptionAlgorithm", p.PasswordEncryptionAlgorithm),
                     log::Bool("Upload", p.Upload), log::Bool("Placeholder", p.Placeholder), log::Bool("Form", p.Form)});
}

// JSON string 401 when the chain carries status 401, else `other`.
void answerOperationError(Exchange& ex, const Err& err, bool otherAsText, int otherStatus) {
  // The 401 check comes first, so that status keeps its JSON form even on routes that answer their
  // other errors as plain text.
  if (errors::IsStatusCode(err, 401)) return ex.JSONString(401, err.text());
  if (otherAsText) return ex.Text(otherStatus, err.text());
  ex.JSONString(otherStatus, err.text());
}

// Fills the options from the query, then obtains the key, the language and the service in that
// order; the first step that fails decides the answer. The resulting document is read into memory
// completely before any header is set, so a failed read can still be answered with 400.
Result<void> prepare(const State& st, Exchange& ex) {
  cli::pdf::PrepareParams p;
  p.Scope = ex.Query("scope");
  p.DigitalArchive = exactTrue(ex.Query("digital-twin"));
  p.PdfA = exactTrue(ex.Query("pdf-a"));
  p.UseGS = !exactTrue(ex.Query("no-gs"));
  // On unless the query says exactly "false": a missing value, "0" or "False" all keep the
  // signature page.
  p.SignaturePage = ex.Query("additional-page") != "false";
  p.PasswordEncryptionAlgorithm = ex.Query("password-encryption");
  p.Upload = exactTrue(ex.Query("upload"));
  p.Placeholder = exactTrue(ex.Query("placeholder"));
  p.Form = exactTrue(ex.Query("form"));
  auto key = getOrCreateEncryptionKey(st, ex);
  if (!key) return answerKeyError(ex, key.error()), Result<void>();
  p.EncryptionHexKey = *key;
  auto file = bodyDocument(ex);
  auto lang = language::ParseLang(ex.Ctx(), ex.Header("Accept-Language"));
  // The answer is already written here, so an empty, successful Result is returned. Returning the
  // error instead would also hand it to the middleware as a failure. The other early returns in
  // these handlers follow the same pattern.
  if (!lang) return ex.Text(400, lang.error().text()), Result<void>();
  p.Lang = *lang;
  auto svc = getCmdService(st, ex);
  if (!svc) return handleCmdInitError(ex, svc.error()), Result<void>();
  // A placeholder takes the place of the signature page, so this overrides whatever
  // additional-page asked for. It has to happen before Prepare receives the options.
  if (p.Placeholder) {
    log::Info(ex.Ctx(), "Placeholder mode enabled, disabling signature page", log::Bool("placeholder", true),
              log::Bool("signaturePage", false));
    p.SignaturePage = false;
  }
  if (auto r = setDigitalTwinOptions(ex, p); !r) return ex.JSONString(400, r.error().text()), Result<void>();
  auto prepared = svc->Prepare(ex.Ctx(), file, p);
  if (!prepared) return answerOperationError(ex, prepared.error(), true, 400), Result<void>();
  auto bytes = readAll(prepared->Document);
  if (!bytes) return ex.Text(400, bytes.error().text()), Result<void>();
  ex.SetHeader("File-ID", prepared->ID);
  ex.SetHeader("Location", prepared->Link);
  ex.Bytes(200, "application/pdf", std::move(*bytes));
  return {};
}

// Shared by /sign, /retract and /register, which differ only in the scope they pass. The scope
// goes into the preparation options, and the value "retract" also switches off preparation and the
// document in the answer. All request checks come before Register, so a request rejected by them
// registers nothing.
Result<void> registerFile(const State& st, Exchange& ex, std::string scope) {
  service::RegisterParams params;
  params.Hash = ex.Query("hash");
  params.Metadata = {.Filename = ex.Query("filename"),
                     .Note = ex.Query("note"),
                     .LegalWeight = ex.Query("legal-weight"),
                     .Jurisdiction = ex.Query("jurisdiction")};
  params.NameOverwrite = ex.Query("name-overwrite");
  // A retraction is never prepared, whatever no-prepare says; for other scopes the query decides.
  params.NoPrepare = scope == "retract" || exactTrue(ex.Query("no-prepare"));
  params.Retrospective = exactTrue(ex.Query("retrospective"));
  params.SignatureCard = ex.Query("signature-card");
  params.Reason = ex.Query("reason");
  // A reference into params, so everything set through p is part of what Register receives.
  cli::pdf::PrepareParams& p = params.PrepareParams;
  p.Scope = scope;
  p.DigitalArchive = exactTrue(ex.Query("digital-twin"));
  p.PdfA = exactTrue(ex.Query("pdf-a"));
  p.UseGS = !exactTrue(ex.Query("no-gs"));
  p.PasswordEncryptionAlgorithm = ex.Query("password-encryption");
  auto key = getOrCreateEncryptionKey(st, ex);
  if (!key) return answerKeyError(ex, key.error()), Result<void>();
  p.EncryptionHexKey = *key;

  auto position = parseSignaturePositionParams(ex);
  // Position errors are answered with a bare 400 and no text, unlike the other checks here.
  if (!position) return ex.Empty(400), Result<void>();
  params.SignaturePosition = *position;
  p.Placeholder = !position->Placeholder.empty();
  // The signature page needs both conditions: with a placeholder named it stays off even when
  // additional-page is "true".
  p.SignaturePage = ex.Query("additional-page") != "false" && !p.Placeholder;

  auto file = bodyDocument(ex);
  if (!position->Placeholder.empty()) {
    // Checks the uploaded document itself for the named placeholder, so a wrong name is reported
    // as 400 before the service is set up.
    auto v = cli::pdf::ValidatePlaceholderExists(ex.Ctx(), *file.Document, position->Placeholder);
    if (!v) return ex.Text(400, v.error().text()), Result<void>();
  }
  auto lang = language::ParseLang(ex.Ctx(), ex.Header("Accept-Language"));
  if (!lang) return ex.Text(400, lang.error().text()), Result<void>();
  p.Lang = *lang;
  auto svc = getCmdService(st, ex);
  if (!svc) return handleCmdInitError(ex, svc.error()), Result<void>();
  if (auto r = setDigitalTwinOptions(ex, p); !r) return ex.JSONString(400, r.error().text()), Result<void>();

  auto result = svc->Register(ex.Ctx(), file, params);
  if (!result) return answerOperationError(ex, result.error(), true, 400), Result<void>();
  auto bytes = readAll(*result);
  if (!bytes) return ex.Text(400, bytes.error().text()), Result<void>();
  // The result is read before this test, so a retraction whose document cannot be read gets 400,
  // not 200. Otherwise its content is discarded and only the status is sent.
  if (scope == "retract") return ex.Empty(200), Result<void>();
  ex.Bytes(200, "application/pdf", std::move(*bytes));
  return {};
}

// A seal is a registration with fixed choices: scope "sign", legal weight "seal" and a signature
// position on page 1. The query only supplies the file name, the digital twin switch and the
// password encryption; other options keep the defaults of their structs.
Result<void> seal(const State& st, Exchange& ex) {
  std::string filename = ex.Query("filename");
  cli::pdf::PrepareParams p;
  p.Scope = "sign";
  p.DigitalArchive = exactTrue(ex.Query("digital-twin"));
  auto key = getOrCreateEncryptionKey(st, ex);
  if (!key) return answerKeyError(ex, key.error()), Result<void>();
  p.EncryptionHexKey = *key;
  p.PasswordEncryptionAlgorithm = ex.Query("password-encryption");
  auto file = bodyDocument(ex);
  auto lang = language::ParseLang(ex.Ctx(), ex.Header("Accept-Language"));
  if (!lang) return ex.Text(400, lang.error().text()), Result<void>();
  p.Lang = *lang;
  auto svc = getCmdService(st, ex);
  if (!svc) return handleCmdInitError(ex, svc.error()), Result<void>();
  if (auto r = setDigitalTwinOptions(ex, p); !r) return ex.JSONString(400, r.error().text()), Result<void>();
  log::Debug(ex.Ctx(), "Sealing document", prepareParamsAttr(p));
  service::RegisterParams params;
  // The name falls back to "sealed.pdf" when the query has none or an empty one.
  params.Metadata = {.Filename = filename.empty() ? "sealed.pdf" : filename, .LegalWeight = "seal"};
  params.PrepareParams = p;
  params.SignaturePosition = service::SignaturePosition{.PageNo = 1};
  auto result = svc->Register(ex.Ctx(), file, params);
  // Every failed registration is answered here with 500 and plain text, whatever status the error
  // carries.
  if (!result) {
    log::Error(ex.Ctx(), "Failed to seal document", log::ErrorAttr(result.error()));
    ex.Text(500, result.error().text());
    return {};
  }
  log::Debug(ex.Ctx(), "Document sealed");
  auto bytes = readAll(*result);
  if (!bytes) return ex.Text(400, bytes.error().text()), Result<void>();
  ex.Bytes(200, "application/pdf", std::move(*bytes));
  return {};
}

Result<void> verify(const State& st, Exchange& ex) {
  auto svc = getCmdService(st, ex);
  if (!svc) return handleCmdInitError(ex, svc.error()), Result<void>();
  auto file = bodyDocument(ex);
  auto result = svc->Verify(ex.Ctx(), file);
  if (!result) {
    // A document without a registration is an expected outcome and gets 404; any other failure to
    // verify is a 500. Both carry the error text as a JSON string.
    if (Is(result.error(), service::ErrNoRegistration)) return ex.JSONString(404, result.error().text()), Result<void>();
    return ex.JSONString(500, result.error().text()), Result<void>();
  }
  ex.Record(200, json::ToJson(*result));
  return {};
}

Result<void> revoke(const State& st, Exchange& ex) {
  auto svc = getCmdService(st, ex);
  if (!svc) return handleCmdInitError(ex, svc.error()), Result<void>();
  auto file = bodyDocument(ex);
  auto r = svc->Revoke(ex.Ctx(), file, "");
  // Errors are JSON strings here, with 400 for everything but 401, while deleteAccess sends its
  // other errors as plain text.
  if (!r) return answerOperationError(ex, r.error(), false, 400), Result<void>();
  ex.Empty(200);
  return {};
}

Result<void> deleteAccess(const State& st, Exchange& ex) {
  auto file = bodyDocument(ex);
  auto svc = getCmdService(st, ex);
  if (!svc) return handleCmdInitError(ex, svc.error()), Result<void>();
  auto r = svc->Delete(ex.Ctx(), file);
  if (!r) return answerOperationError(ex, r.error(), true, 400), Result<void>();
  ex.Empty(200);
  return {};
}

// Passes the result on as a stream instead of reading it with readAll, so a large file is not
// collected in memory here. The price is that a read error shows up only after the answer has
// begun.
Result<void> download(const State& st, Exchange& ex) {
  auto svc = getCmdService(st, ex);
  if (!svc) return handleCmdInitError(ex, svc.error()), Result<void>();
  auto result = svc->Download(ex.Ctx(), ex.Query("file"), ex.Query("password"));
  if (!result) return answerOperationError(ex, result.error(), false, 500), Result<void>();
  // The archive wins when the result has one; otherwise the single document is sent, and a null
  // document becomes an empty body.
  if (result->Zip) return ex.Stream(200, "application/zip", std::move(result->Zip)), Result<void>();
  ex.Stream(200, "application/pdf", std::move(result->Document));
  return {};
}

Result<void> generateKeys(const State& st, Exchange& ex) {
  auto svc = getCmdService(st, ex);
  if (!svc) return handleCmdInitError(ex, svc.error()), Result<void>();
  auto keys = svc->GenerateEncryptionKeys(ex.Ctx(), ex.Query("password-algorithm"));
  // A failure is a 500 for any cause, as a JSON string.
  if (!keys) return ex.JSONString(500, keys.error().text()), Result<void>();
  ex.Record(200, json::ToJson(*keys));
  return {};
}

}  // namespace

void addDocumentRoutes(Router& r, const StatePtr& st) {
  // The reference to st is used only while this function runs, when bind is called. The lambdas
  // below outlive it, so they capture the shared pointer by value and keep the state alive as long
  // as the router holds them.
  auto bind = [&st](StateHandler h) { return withState(st, h); };
  r.Add("POST", "/prepare", bind(prepare));
  r.Add("POST", "/sign", [st](Exchange& ex) { return registerFile(*st, ex, "sign"); });
  r.Add("POST", "/retract", [st](Exchange& ex) { return registerFile(*st, ex, "retract"); });
  r.Add("POST", "/register", [st](Exchange& ex) {
    std::string scope = ex.Query("scope");
    // Here the client chooses the scope: scope=retract takes the same path as /retract, and a
    // missing or empty scope becomes "register".
    return registerFile(*st, ex, scope.empty() ? "register" : scope);
  });
  r.Add("POST", "/seal", bind(seal));
  r.Add("POST", "/verify", bind(verify));
  r.Add("POST", "/revoke", bind(revoke));
  r.Add("GET", "/download", bind(download));
  r.Add("POST", "/delete-access", bind(deleteAccess));
  r.Add("GET", "/generate-keys", bind(generateKeys));
}

}  // namespace tess::cli::server

// The signature-request routes: creation (a platform request or a one-shot request) from a PDF
// body, a JSON list of archive links, uploaded files or a form list of links, and the routes
// that act on existing requests (status, edit, cancel, cancel all, list, remind, added files,
// the file status and the signing evidence).
//
// Bodies are bounded by the listener (its body cap; the HTTP library refuses more than 1024
// multipart parts and URL-encoded forms over 8 KiB while parsing, and answers a malformed
// multipart body 400 itself). A request names at most kMaxRequestDocuments documents, since
// every uploaded part is held in memory and every listed link is fetched.
#include "cli/service/service.hpp"


#include <algorithm>
#include <cctype>
#include <optional>
#include <span>

#include "base/redact.hpp"
#include "cli/language/language.hpp"
#include "cli/pdf/processor.hpp"
#include "cli/runs/io.hpp"
#include "cli/server/binder.hpp"
#include "cli/server/server.hpp"
#include "cli/urlschemas/multidoc.hpp"
#include "net/client.hpp"
#include "net/url.hpp"
#include "platform/errors/errors.hpp"
#include "servicekit/log.hpp"

namespace tess::cli::server {

namespace log = servicekit::log;
namespace errors = platform::errors;

namespace {

// The checks against this use ">", so a request with exactly 100 documents still passes.
constexpr std::size_t kMaxRequestDocuments = 100;
constexpr std::string_view kUnableToOpenInputFile = "unable_to_open_input_file";
const std::vector<std::string> kAllowedPositioningValues = {"", "relative", "placeholder"};

// Used for "no-prepare" and "auto-sign" on the creation route, so "True" turns those on, while the
// same text leaves a flag read with exactTrue, such as "pdf-a", off.
bool anyCaseTrue(std::string_view v) { return net::EqualFold(v, "true"); }

bool allowedPositioning(std::string_view v) {
  return std::find(kAllowedPositioningValues.begin(), kAllowedPositioningValues.end(), v) !=
         kAllowedPositioningValues.end();
}

// Builds the logged list from the same vector that allowedPositioning searches, so the log cannot
// drift away from the values that are really accepted.
log::Attr allowedValuesAttr() {
  json::Json list = json::Json::array();
  for (const auto& v : kAllowedPositioningValues) list.push_back(v);
  return log::Any("allowed_values", std::move(list));
}

// A text in double quotes with backslash escapes, for messages that quote a value.
std::string goQuoted(std::string_view s) {
  std::string out = "\"";
  // The unsigned type matters: as a signed char, a byte from 0x80 up would be negative, fall under
  // the 0x20 test below and be escaped. As written, UTF-8 text passes through unchanged and only
  // control bytes become escapes, for example 0x1b becomes \x1b.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// ---- media types ----

bool isTokenChar(unsigned char c) {
  // The token characters of a media type: printable ASCII without the blank and the listed
  // separators. Since "/", ";", "=" and the double quote are excluded, consumeToken stops by
  // itself at each delimiter that parseMediaType looks for.
  return c > 0x20 && c < 0x7f && std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) == std::string_view::npos;
}

// The result is a view into the caller's text, not a copy, so it must not outlive that text.
std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Cuts the leading token off s and returns it. When s does not start with a token character the
// result is empty and s stays unchanged, which the callers use to detect a missing part.
std::string_view consumeToken(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && isTokenChar(static_cast<unsigned char>(s[n]))) ++n;
  std::string_view tok = s.substr(0, n);
  s.remove_prefix(n);
  return tok;
}

// The media type of a Content-Type value in lower case, its parameters checked and dropped.
Result<std::string> parseMediaType(std::string_view value) {
  // Without a ";" the position is npos, and substr(0, npos) then takes the whole value as the
  // type. An empty Content-Type ends at "no media type" below.
  std::size_t semi = value.find(';');
  std::string_view type = trimSpace(value.substr(0, semi));
  std::string_view rest = type;
  std::string_view main = consumeToken(rest);
  if (main.empty()) return fail("mime: no media type");
  // The subtype is optional, so a lone "text" is accepted. Once a slash is there, a token must
  // follow it and nothing may come after that token.
  if (!rest.empty()) {
    if (rest.front() != '/') return fail("mime: expected slash after first token");
    rest.remove_prefix(1);
    if (consumeToken(rest).empty()) return fail("mime: expected token after slash");
    if (!rest.empty()) return fail("mime: unexpected content after media subtype");
  }
  std::vector<std::string> names;
  std::string_view params = semi == std::string_view::npos ? std::string_view() : value.substr(semi + 1);
  // Each pass takes one name=value pair and the ";" behind it. For "a/b; x=1; y=2" the first pass
  // leaves " y=2" and the second leaves nothing. A single trailing ";" is accepted, because after
  // its removal only empty text remains.
  while (!trimSpace(params).empty()) {
    params = trimSpace(params);
    std::string_view name = consumeToken(params);
    if (name.empty() || params.empty() || params.front() != '=') return fail("mime: invalid media parameter");
    params.remove_prefix(1);
    if (!params.empty() && params.front() == '"') {
      std::size_t i = 1;
      // Starts behind the opening quote and looks for the closing one. A backslash skips the
      // character after it, so an escaped quote does not end the value. If the text ends in a
      // backslash, i runs one past the size, which is why the test below is ">=" and not "==".
      for (; i < params.size() && params[i] != '"'; ++i) {
        if (params[i] == '\\') ++i;
      }
      if (i >= params.size()) return fail("mime: invalid media parameter");
      params.remove_prefix(i + 1);
    } else if (consumeToken(params).empty()) {
      return fail("mime: invalid media parameter");
    }
    params = trimSpace(params);
    if (!params.empty()) {
      if (params.front() != ';') return fail("mime: invalid media parameter");
      params.remove_prefix(1);
    }
    // Parameter names are compared in lower case, so "Charset" and "charset" in one value count as
    // a duplicate and are refused.
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (std::find(names.begin(), names.end(), lower) != names.end()) return fail("mime: duplicate parameter name");
    names.push_back(lower);
  }
  std::string out(type);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// ---- form values ----

std::string rawQuery(const Exchange& ex) {
  // The text behind the first "?" is returned undecoded; its callers hand it to net::ParseQuery.
  const std::string& target = ex.Target();
  std::size_t q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

// Every value of `name` in the query string alone (not in a URL-encoded body).
std::vector<std::string> queryOnlyValues(const Exchange& ex, const std::string& name) {
  auto parsed = net::ParseQuery(rawQuery(ex));
  auto it = parsed.values.find(name);
  return it == parsed.values.end() ? std::vector<std::string>{} : it->second;
}

// A Content-Type that does not parse counts as "not a form" here, so formValue then goes on to the
// query string.
bool isURLEncodedForm(const Exchange& ex) {
  auto t = parseMediaType(ex.ContentType());
  return t && *t == "application/x-www-form-urlencoded";
}

// The first value of a form field: a URL-encoded body, then the query string, then a field (no
// file) of a multipart body.
std::string formValue(const Exchange& ex, const std::string& name) {
  // The test is on the list of values, not on the text: a field present in the body with empty
  // text still wins, and the query string is not consulted for it.
  if (isURLEncodedForm(ex)) {
    auto body = net::ParseQuery(ex.Body());
    if (auto it = body.values.find(name); it != body.values.end() && !it->second.empty()) return it->second.front();
  }
  if (auto q = queryOnlyValues(ex, name); !q.empty()) return q.front();
  // Parts with a file name are skipped, so the bytes of an upload are never returned as the value
  // of a text field.
  for (const FormPart* p : ex.FormParts(name)) {
    if (p->filename.empty()) return std::string(p->content);
  }
  return "";
}

const char* const kNotMultipart = "request Content-Type isn't multipart/form-data";

// The uploaded files of a multipart part name, in form order.
std::vector<const FormPart*> uploadedFiles(const Exchange& ex, const std::string& name) {
  // A part counts as a file only when it carries a non-empty file name. The result holds the
  // pointers that FormParts gave; no content is copied here.
  std::vector<const FormPart*> out;
  for (const FormPart* p : ex.FormParts(name)) {
    if (!p->filename.empty()) out.push_back(p);
  }
  return out;
}

service::DocumentPtr memoryDocument(std::string bytes) {
  return std::make_shared<cli::pdf::MemoryDocument>(std::move(bytes));
}

// Takes a shared buffer, so one PDF can be wrapped several times. getRequestDocuments makes a
// separate MemoryDocument for each placeholder check and another for the request, which keeps the
// reads of a check off the object that is handed on.
service::DocumentPtr memoryDocument(const std::shared_ptr<const std::string>& bytes) {
  return std::make_shared<cli::pdf::MemoryDocument>(bytes);
}

// The body as the document of a management route: a seekable reader over its bytes.
service::FileReference bodyDocument(const Exchange& ex) {
  // Neither the Content-Type nor the content of the body is looked at here; edit and cancel pass
  // on whatever was sent.
  return service::FileReference{.Document = memoryDocument(ex.Body())};
}

// The last path element of a link's text (a trailing "/" ignored), query included. The fragment
// holds the document key and never becomes part of a file name.
std::string lastPathElement(std::string_view link) {
  // The fragment has to go first: a "/" inside it would otherwise be taken as the last slash, and
  // part of the key would become the name. For "a/b/#k" the steps give "a/b/", then "a/b", then
  // "b"; "a/b?x=1#k" gives "b?x=1".
  link = link.substr(0, link.find('#'));
  if (!link.empty() && link.back() == '/') link.remove_suffix(1);
  std::size_t slash = link.rfind('/');
  return std::string(slash == std::string_view::npos ? link : link.substr(slash + 1));
}

// ---- readers ----

// The query parameter decoded once more as a path segment ("+" kept); on a malformed escape the
// value as read and the error.
std::pair<std::string, std::optional<Err>> pathUnescapeQueryParam(const Exchange& ex, std::string_view name) {
  std::string v = ex.Query(name);
  std::string out;
  // Only "%" starts an escape, so a "+" survives, which matters for phone numbers: both "+41" and
  // "%2B41" come out as "+41".
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '%') {
      out += v[i];
      continue;
    }
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    // An escape needs two hex digits behind the "%". In "ab%4" the "%" is at index 2, and 2 + 2
    // reaches the size of 4, so it is malformed and the message quotes "%4". Because both digits
    // are checked here, std::stoi below cannot throw.
    if (i + 2 >= v.size() || !hex(v[i + 1]) || !hex(v[i + 2])) {
      std::string bad = v.substr(i, std::min<std::size_t>(3, v.size() - i));
      // Returns the value as it was read, not the part decoded so far, so the caller's message
      // shows what was really sent.
      return {v, Err::text(fmt::format("invalid URL escape {}", goQuoted(bad)))};
    }
    out += static_cast<char>(std::stoi(v.substr(i + 1, 2), nullptr, 16));
    i += 2;
  }
  return {out, std::nullopt};
}

Result<std::vector<service::SignaturePosition>> parseSignaturePositionsParams(const Exchange& ex) {
  std::vector<service::SignaturePosition> out;
  // Counts from 1 for the messages: the increment comes before the first use, so the first list
  // entry is reported as position 1.
  std::int64_t index = 0;
  for (const auto& text : ex.QueryValues("signature-positions")) {
    ++index;
    // One entry that does not parse fails the whole list. The caller answers that with an empty
    // 400, so the log record is where the index and the place of the error can be found. Only the
    // error position is logged, not the entry itself.
    auto p = json::Unmarshal<service::SignaturePosition>(text);
    if (!p) {
      log::Error(ex.Ctx(), "invalid JSON in signature position", log::Int("position_index", index),
                 log::String("error_position", JSONErrorPosition(p.error().text())));
      return fail(errorf("invalid JSON in signature position {}: {}", index, p.error()));
    }
    // An unknown positioning is milder than bad JSON: it is logged and reset to empty, and the
    // entry is kept.
    if (!p->Positioning.empty() && !allowedPositioning(p->Positioning)) {
      log::Warn(ex.Ctx(), "unexpected positioning value in signature position, falling back to \"\"",
                log::Int("position_index", index), allowedValuesAttr());
      p->Positioning.clear();
    }
    out.push_back(std::move(*p));
  }
  return out;
}

// The JSON document form of a request body.
struct requestDocumentRep {
  // Of the values of "type", only "attachment" has an effect in getRequestDocuments: it replaces
  // the legal weight for that one file.
  std::string URL, Name, Type, Placeholder;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    using T = requestDocumentRep;
    return std::tuple{field("url", &T::URL), field("name", &T::Name), field("type", &T::Type),
                      field("placeholder", &T::Placeholder)};
  }
};
struct requestBodyRep {
  std::vector<requestDocumentRep> Files;
  static constexpr auto jsonFields() { return std::tuple{json::field("files", &requestBodyRep::Files)}; }
};

// Query values that apply to the documents of a creation body. The password is used only for
// opening the links of a form list. The one-shot route leaves the password and the list of
// positions empty.
struct DocumentDefaults {
  std::string filename;
  std::string password;
  std::string jurisdiction;
  std::string legalWeight;
  service::SignaturePosition position;
  std::vector<service::SignaturePosition> positions;
};

// The documents of a creation body. A failure that it has answered leaves ex written; one it has
// not answered (a malformed link of the form list) goes to the framework.
Result<std::vector<service::RequestDocument>> getRequestDocuments(Exchange& ex, const service::Service& svc,
                                                                  const DocumentDefaults& d) {
  const Context& ctx = ex.Ctx();
  // Writes the answer and also returns a failure, so that the caller stops. The caller tells this
  // case from an unanswered failure by ex.Written(); a new error path in this function must either
  // use this helper or leave ex unwritten.
  auto answered = [&](int status, std::string_view text) -> Result<std::vector<service::RequestDocument>> {
    ex.Text(status, text);
    return fail(std::string(text));
  };
  auto mediaType = parseMediaType(ex.ContentType());
  if (!mediaType) return answered(400, fmt::format("invalid content type: {}", goQuoted(mediaType.error().text())));
  const std::string positionText = d.position.String();
  // Builds a document with the shared defaults. withList decides whether the list from
  // "signature-positions" is attached: the PDF, JSON and link forms get it, while uploaded
  // multipart files get only the single position.
  auto document = [&](service::FileReference file, std::string filename, bool withList) {
    service::RequestDocument doc;
    doc.File = std::move(file);
    doc.Filename = std::move(filename);
    doc.Jurisdiction = d.jurisdiction;
    doc.LegalWeight = d.legalWeight;
    doc.SignaturePosition = positionText;
    if (withList) doc.SignaturePositions = d.positions;
    return doc;
  };
  std::vector<service::RequestDocument> out;

  if (*mediaType == "application/pdf") {
    // The body is held once and shared by the checks and by the document handed on, so the
    // placeholder checks need no further copies of the PDF.
    auto bytes = std::make_shared<const std::string>(ex.Body());
    if (!d.position.Placeholder.empty()) {
      auto reader = memoryDocument(bytes);
      if (auto v = cli::pdf::ValidatePlaceholderExists(ctx, *reader, d.position.Placeholder); !v)
        return answered(400, fmt::format("placeholder validation failed: {}", v.error().text()));
    }
    // Entries without a placeholder have nothing to look up in the PDF and are skipped. The
    // message counts from 1, like the index in parseSignaturePositionsParams.
    for (std::size_t i = 0; i < d.positions.size(); ++i) {
      if (d.positions[i].Placeholder.empty()) continue;
      auto reader = memoryDocument(bytes);
      if (auto v = cli::pdf::ValidatePlaceholderExists(ctx, *reader, d.positions[i].Placeholder); !v)
        return answered(400, fmt::format("placeholder validation failed for position {}: {}", i + 1, v.error().text()));
    }
    out.push_back(document(service::FileReference{.Document = memoryDocument(bytes)}, d.filename, true));
    return out;
  }

  if (*mediaType == "application/json") {
    requestBodyRep body;
    if (auto b = Bind(ex, body); !b) return answered(400, b.error().text());
    if (body.Files.size() > kMaxRequestDocuments)
      return answered(400, fmt::format("too many files in request (at most {})", kMaxRequestDocuments));
    // These files are only named by their URL and are not opened here, so this branch checks no
    // placeholder against a document.
    for (const auto& f : body.Files) {
      auto doc = document(service::FileReference{.URL = f.URL}, f.Name, true);
      if (f.Type == "attachment") doc.LegalWeight = "attachment";
      out.push_back(std::move(doc));
    }
    return out;
  }

  if (*mediaType == "multipart/form-data") {
    // The media type alone is not enough: the body must also be available as a parsed form before
    // its parts can be read.
    if (!ex.IsMultipartForm())
      return answered(400, fmt::format("could not read files from form: {}", kNotMultipart));
    auto files = uploadedFiles(ex, "files");
    if (files.empty()) return answered(400, "no files submitted in request form");
    if (files.size() > kMaxRequestDocuments)
      return answered(400, fmt::format("too many files in request form (at most {})", kMaxRequestDocuments));
    // The position list is not attached to uploads, so only the single placeholder is checked,
    // once per file. The first file that lacks it refuses the whole request, and the message names
    // that file.
    for (const auto* f : files) {
      auto bytes = std::make_shared<const std::string>(f->content);
      if (!d.position.Placeholder.empty()) {
        auto reader = memoryDocument(bytes);
        if (auto v = cli::pdf::ValidatePlaceholderExists(ctx, *reader, d.position.Placeholder); !v)
          return answered(400, fmt::format("placeholder validation failed for {}: {}", f->filename, v.error().text()));
      }
      out.push_back(document(service::FileReference{.Document = memoryDocument(bytes)}, f->filename, false));
    }
    return out;
  }

  if (*mediaType == "application/x-www-form-urlencoded") {
    auto body = net::ParseQuery(ex.Body());
    if (body.error) return answered(400, fmt::format("could not read form values: {}", body.error->text()));
    std::vector<std::string> values;
    if (auto it = body.values.find("files"); it != body.values.end()) values = it->second;
    // Links in the query string come after those of the body. Both sources count towards the limit
    // and are treated alike from here on.
    for (auto& v : queryOnlyValues(ex, "files")) values.push_back(std::move(v));
    if (values.empty()) return answered(400, "no files submitted in request form");
    std::vector<std::string> links;
    for (const auto& v : values) {
      // One value may stand for several documents: a multi-document link is expanded into one link
      // per file. When that parse fails but its error still carries a parsed URL, the value is
      // taken as a link to a single document.
      auto multi = urlschemas::ParseMultidocURL(v);
      if (multi) {
        for (auto& [id, url] : multi->GetDAFileURLs()) links.push_back(url);
      } else if (const net::URL* single = urlschemas::ParsedURLOf(multi.error())) {
        links.push_back(single->String());
      } else {
        // The one failure that is not answered here: ex stays unwritten, so the caller passes the
        // error on. The link is redacted because the error text may be shown or logged.
        return fail(errorf("invalid file URL {}: {}", goQuoted(RedactURL(v)), multi.error()));
      }
      // Counted after the expansion and inside the loop, because a single value can add many
      // links. A list that grows past the limit is refused as soon as it does.
      if (links.size() > kMaxRequestDocuments)
        return answered(400, fmt::format("too many files in request form (at most {})", kMaxRequestDocuments));
    }
    // A separate loop, so that every link has been parsed and counted before the first one is
    // opened. A bad link at the end of the list therefore costs no fetches.
    for (const auto& link : links) {
      // Links come from the request's sender: never a path on this machine.
      auto opened = runs::OpenInputFile(ctx, link, d.password, false, svc);
      if (!opened) return answered(400, fmt::format("could not load file {} err: {}", RedactURL(link), opened.error().text()));
      out.push_back(document(std::move(*opened), lastPathElement(link), true));
    }
    return out;
  }

  return answered(400, fmt::format("Unsupported content type {}", goQuoted(*mediaType)));
}

// ---- creation ----

// The JSON-string answer of a failed platform request: 401 and 409 as the platform gave them,
// 400 for a document that was not processed, else 500.
int requestFailureStatus(const Err& err) {
  // The status given by the platform is tested before the error code, so a 401 or 409 keeps its
  // status even if the error also carries the code "unprocessed_file".
  if (errors::IsStatusCode(err, 401)) return 401;
  if (errors::IsStatusCode(err, 409)) return 409;
  if (std::string(errors::GetErrorCode(err)) == "unprocessed_file") return 400;
  return 500;
}

// Creates a platform request in three stages: read and check the query, collect the documents from
// the body, then call Request. The service is built before the documents because opening links
// needs it. The simple parameter checks come first, so a bad query is refused before any link is
// opened.
Result<void> tessellariumSignatureRequest(const State& st, Exchange& ex) {
  const Context& ctx = ex.Ctx();
  const bool noPrepare = anyCaseTrue(ex.Query("no-prepare"));
  auto key = getOrCreateEncryptionKey(st, ex);
  // The comma operator runs the answer first and then returns an empty success, so the framework
  // has no error left to answer. The same form is used throughout these routes.
  if (!key) return answerKeyError(ex, key.error()), Result<void>();
  auto positions = parseSignaturePositionsParams(ex);
  if (!positions) return ex.Empty(400), Result<void>();
  auto position = parseSignaturePositionParams(ex);
  if (!position) return ex.Empty(400), Result<void>();
  const bool sendEmail = exactTrue(ex.Query("send-email"));
  const std::string email = ex.Query("email");
  // sendEmail comes from exactTrue, so "send-email=True" counts as off and does not make the
  // address mandatory.
  if (sendEmail && email.empty()) {
    ex.Text(400, "email param is required when used in conjunction with sendEmail");
    return {};
  }
  auto svc = getCmdService(st, ex);
  if (!svc) return handleCmdInitError(ex, svc.error()), Result<void>();
  auto lang = language::ParseLang(ctx, ex.Header("Accept-Language"));
  if (!lang) return ex.Text(400, lang.error().text()), Result<void>();

  const std::string placeholder = ex.Query("placeholder-id");
  // The extra page is on by default and only the exact text "false" turns it off; "False" or "0"
  // leaves it on. A placeholder below turns it off in any case.
  bool signaturePage = ex.Query("additional-page") != "false";
  if (!placeholder.empty()) {
    log::Info(ctx, "Placeholder detected, disabling signature page", log::String("placeholderID", placeholder),
              log::Bool("signaturePage", false));
    signaturePage = false;
  }
  service::RequestParams params;
  cli::pdf::PrepareParams& p = params.PrepareParams;
  p.Scope = "sign";
  p.Lang = *lang;
  p.DigitalArchive = exactTrue(ex.Query("digital-twin"));
  p.PdfA = exactTrue(ex.Query("pdf-a"));
  p.UseGS = !exactTrue(ex.Query("no-gs"));
  p.SignaturePage = signaturePage;
  p.EncryptionHexKey = *key;
  p.PasswordEncryptionAlgorithm = ex.Query("password-encryption");
  p.Upload = false;
  p.Placeholder = !placeholder.empty();
  p.Form = exactTrue(ex.Query("form"));
  // Must come after DigitalArchive and SignaturePage are set, because both decide whether the QR
  // parameters are required. For example, "digital-twin=true" with a placeholder id switches the
  // page off and so makes qr-llx, qr-lly, qr-height and qr-page mandatory.
  if (auto r = setDigitalTwinOptions(ex, p); !r) return ex.JSONString(400, r.error().text()), Result<void>();

  std::string card;
  if (std::string given = ex.Query("signature-card"); !given.empty()) {
    // The card is parsed and written out again, so text that is not JSON gets a 400 here, before
    // any document is opened or the platform is asked. Without the parameter the card stays empty.
    auto j = json::ParseText(given);
    if (!j) return ex.Text(400, fmt::format("failed to parse signature-card JSON: {}", j.error().text())), Result<void>();
    card = json::MarshalNoEscape(*j);
  }

  params.ForceIdentification = ex.Query("force-identification");
  params.SendEmail = sendEmail;
  params.AutoPassword = exactTrue(ex.Query("with-password"));
  params.CustomPassword = ex.Query("custom-password");
  auto& s = params.SignatureRequest;
  s.Name = ex.Query("name");
  s.FirstName = ex.Query("first-name");
  s.MiddleNames = ex.Query("middle-names");
  s.LastName = ex.Query("last-name");
  s.Email = email;
  s.MobilePhone = ex.Query("mobile-phone");
  s.Citizenship = ex.Query("citizenship");
  s.Birthday = ex.Query("birthday");
  s.Gender = ex.Query("gender");
  s.Domicile = ex.Query("domicile");
  s.WebhookUrl = ex.Query("webhook-url");
  // Taken from the parsed language, not from the raw Accept-Language header, so the request and
  // the document preparation use the same value.
  s.Language = lang->String();
  s.SignaturePosition = position->String();
  s.Message = ex.Query("message");
  s.TransactionID = ex.Query("transaction-id");
  s.AutoSign = anyCaseTrue(ex.Query("auto-sign"));
  s.SelectiveSigning = exactTrue(ex.Query("selective-sign"));
  s.EnforceAccountSigning = exactTrue(ex.Query("force-account"));
  s.ParticipationRole = ex.Query("role");
  s.SignatureCardTemplate = card;
  s.Reason = ex.Query("reason");
  params.SigningProcessID = ex.Query("signing-process-id");

  auto documents = getRequestDocuments(ex, *svc,
                                       DocumentDefaults{.filename = ex.Query("filename"),
                                                        .password = ex.Query("password"),
                                                        .jurisdiction = ex.Query("jurisdiction"),
                                                        .legalWeight = ex.Query("legal-weight"),
                                                        .position = *position,
                                                        .positions = *positions});
  if (!documents) {
    // A written exchange means that getRequestDocuments has already answered. Returning success
    // then avoids a second answer; an unwritten one still needs the framework to handle the error.
    if (ex.Written()) return {};
    return fail(documents.error());
  }
  // Both the documents and the parameters are moved away here and must not be read afterwards.
  auto result = svc->Request(ctx, noPrepare, std::move(*documents), std::move(params));
  if (!result) return ex.JSONString(requestFailureStatus(result.error()), result.error().text()), Result<void>();
  if (sendEmail) {
    ex.Record(200, json::ToJson(*result));
  } else {
    ex.UnescapedRecord(200, json::ToJson(*result));
  }
  return {};
}

// The one-shot counterpart of tessellariumSignatureRequest. It fixes several choices that the
// other route reads from the query: the digital archive is on, and the signature page and the form
// are off. It reads no "signature-positions" list and has no "send-email" option.
Result<void> oneShotSignatureRequest(const State& st, Exchange& ex) {
  const Context& ctx = ex.Ctx();
  log::Debug(ctx, "oneShotSignatureRequest Attempt to create new one-shot signature request");
  service::OneShotRequestParams params;
  cli::pdf::PrepareParams& p = params.PrepareParams;
  p.PdfA = exactTrue(ex.Query("pdf-a"));
  p.UseGS = !exactTrue(ex.Query("no-gs"));
  api::IdentityData& id = params.IdentityData;
  id.Name = ex.Query("name");
  id.FirstName = ex.Query("first-name");
  id.MiddleNames = ex.Query("middle-names");
  id.LastName = ex.Query("last-name");
  // These two values are decoded a second time, so a sender may have escaped them twice. A
  // malformed escape is refused with a 400 that names the parameter.
  for (auto [name, out] : {std::pair{"email", &id.Email}, std::pair{"mobile-phone", &id.MobilePhone}}) {
    auto [value, err] = pathUnescapeQueryParam(ex, name);
    if (err) {
      ex.Text(400, fmt::format("bad value {} for query parameter '{}': {}", goQuoted(value), name, err->text()));
      return {};
    }
    *out = value;
  }
  id.Citizenship = ex.Query("citizenship");
  id.Birthday = ex.Query("birthday");
  id.Gender = ex.Query("gender");
  id.Domicile = ex.Query("domicile");
  const std::string filename = ex.Query("filename");
  params.LegalWeight = ex.Query("legal-weight");
  params.Jurisdiction = ex.Query("jurisdiction");
  params.AcceptLanguage = ex.Header("Accept-Language");
  params.WebhookURL = ex.Query("webhook-url");
  params.RedirectSuccessURL = ex.Query("redirect-success-url");
  params.RedirectFailureURL = ex.Query("redirect-failure-url");
  auto key = getOrCreateEncryptionKey(st, ex);
  if (!key) return answerKeyError(ex, key.error()), Result<void>();
  params.TransactionID = ex.Query("transaction-id");
  params.RequireAMLCompliance = exactTrue(ex.Query("require-aml-compliance"));
  auto position = parseSignaturePositionParams(ex);
  if (!position) return ex.Empty(400), Result<void>();
  auto svc = getCmdService(st, ex);
  if (!svc) return handleCmdInitError(ex, svc.error()), Result<void>();
  // The password is empty here, so links of a form list are opened without one on this route.
  auto documents = getRequestDocuments(ex, *svc,
                                       DocumentDefaults{.filename = filename,
                                                        .password = "",
                                                        .jurisdiction = params.Jurisdiction,
                                                        .legalWeight = params.LegalWeight,
                                                        .position = *position,
                                                        .positions = {}});
  if (!documents) {
    if (ex.Written()) return {};
    return fail(documents.error());
  }
  // The language is parsed only after the documents are collected, so an unsupported
  // Accept-Language is reported after any links have been opened. The raw header goes to the
  // service as well, in AcceptLanguage.
  auto lang = language::ParseLang(ctx, params.AcceptLanguage);
  if (!lang) return ex.Text(400, lang.error().text()), Result<void>();
  p.Scope = "sign";
  p.Lang = *lang;
  p.DigitalArchive = true;
  p.SignaturePage = false;
  p.EncryptionHexKey = *key;
  p.Upload = false;
  // The position already holds the "placeholder-id" parameter, so this gives the same flag that
  // the platform route derives from the query itself.
  p.Placeholder = !position->Placeholder.empty();
  p.Form = false;
  auto result = svc->OneShotRequest(ctx, *documents, params);
  if (!result) return ex.JSONString(500, result.error().text()), Result<void>();
  ex.UnescapedRecord(200, json::ToJson(*result));
  return {};
}

Result<void> createSignatureRequest(const State& st, Exchange& ex) {
  // Needs the exact text "true"; any other value, and a missing one, leads to the platform route.
  if (ex.Query("one-shot") == "true") return oneShotSignatureRequest(st, ex);
  return tessellariumSignatureRequest(st, ex);
}

// ---- management ----

}  // namespace

// The codes each route answers with their own status; any other is a 500.
int cancelRouteStatus(const Err& err) {
  // This function and readRouteStatus stand outside the unnamed namespace, so they have external
  // linkage and can be called from other source files. The list here has one code more than the
  // reading one: "signer_not_found", as cancelling can name a single signer.
  return statusForErrorCode(err, {"forbidden", "unauthorized", "file_not_found", "signer_not_found",
                                  "unprocessed_file", "missing_parameter"});
}
int readRouteStatus(const Err& err) {
  return statusForErrorCode(err, {"forbidden", "unauthorized", "file_not_found", "unprocessed_file",
                                  "missing_parameter"});
}

namespace {

Result<void> getSignatureRequest(const State& st, Exchange& ex) {
  const std::string link = ex.Query("request_url");
  const std::string password = ex.Query("password");
  auto svc = getCmdService(st, ex);
  if (!svc) return handleCmdInitError(ex, svc.error()), Result<void>();
  auto r = svc->GetSignatureRequest(ex.Ctx(), link, password);
  if (!r) return errorResponse(ex, readRouteStatus(r.error()), r.error()), Result<void>();
  ex.Record(200, json::ToJson(*r));
  return {};
}

// The "email" parameter names the signer to change, and new-name and new-email are the new values.
// One of the two is enough; the other is passed on empty. These checks run before the service is
// built.
Result<void> editSignatureRequest(const State& st, Exchange& ex) {
  const std::string email = ex.Query("email");
  if (email.empty()) return ex.Text(400, "email param is required"), Result<void>();
  api::IdentityData identity;
  identity.Name = ex.Query("new-name");
  identity.Email = ex.Query("new-email");
  if (identity.Name.empty() && identity.Email.empty())
    return ex.Text(400, "either new-email or new-name param is required"), Result<void>();
  auto file = bodyDocument(ex);
  auto svc = getCmdService(st, ex);
  if (!svc) return handleCmdInitError(ex, svc.error()), Result<void>();
  auto r = svc->EditRequest(ex.Ctx(), file, email, identity);
  if (!r) return ex.JSONString(requestFailureStatus(r.error()), r.error().text()), Result<void>();
  ex.Empty(204);
  return {};
}

// Serves both cancel routes. With all set, "email" is not read from the query, and the call goes
// to CancelAllRequests, which takes no address.
Result<void> cancelSignatureRequest(const State& st, Exchange& ex, bool all) {
  const std::string email = all ? std::string() : ex.Query("email");
  const std::string note = ex.Query("note");
  auto file = bodyDocument(ex);
  auto svc = getCmdService(st, ex);
  if (!svc) return handleCmdInitError(ex, svc.error()), Result<void>();
  auto r = all ? svc->CancelAllRequests(ex.Ctx(), file, note) : svc->CancelRequest(ex.Ctx(), file, email, note);
  if (!r) return errorResponse(ex, cancelRouteStatus(r.error()), r.error()), Result<void>();
  ex.Empty(204);
  return {};
}

// The document of the list route: the link of the form value "url" (with "password"), else the
// uploaded part "file". Answers its own failures; nullopt then.
std::optional<service::FileReference> parseInputFileFromForm(Exchange& ex, const service::Service& svc) {
  const std::string url = formValue(ex, "url");
  const std::string password = formValue(ex, "password");
  // The link wins over an upload: when "url" has text, the part "file" is not looked at, even if
  // opening the link fails.
  if (!url.empty()) {
    auto opened = runs::OpenInputFile(ex.Ctx(), url, password, false, svc);
    if (!opened) return errorResponse(ex, 400, opened.error()), std::nullopt;
    return std::move(*opened);
  }
  if (!ex.IsMultipartForm()) return errorResponse(ex, 400, Err::text(kNotMultipart)), std::nullopt;
  auto files = uploadedFiles(ex, "file");
  if (files.empty()) return errorResponse(ex, 400, Err::text("http: no such file")), std::nullopt;
  // Only the first uploaded file is used, further ones are ignored. Its content is copied into a
  // string that the document then owns.
  return service::FileReference{.Document = memoryDocument(std::string(files.front()->content))};
}

Result<void> listSignatureRequest(const State& st, Exchange& ex) {
  auto svc = getCmdService(st, ex);
  if (!svc) return handleCmdInitError(ex, svc.error()), Result<void>();
  auto file = parseInputFileFromForm(ex, *svc);
  // The helper has already written its own answer, so there is nothing left to do but stop.
  if (!file) return {};
  auto r = svc->ListRequests(ex.Ctx(), *file);
  if (!r) return errorResponse(ex, readRouteStatus(r.error()), r.error()), Result<void>();
  // Sends only the list of requests, not the whole result of the service.
  ex.Record(200, json::ToJson(r->Requests));
  return {};
}

Result<void> remindSignatureRequest(const State& st, Exchange& ex) {
  const std::string link = ex.Query("request_url");
  if (link.empty()) return ex.Text(400, "request_url param is required"), Result<void>();
  auto svc = getCmdService(st, ex);
  if (!svc) return handleCmdInitError(ex, svc.error()), Result<void>();
  auto r = svc->SendReminder(ex.Ctx(), link, ex.Query("message"));
  if (!r) {
    // Starts from 500 and carries over only the three statuses of the loop. Another platform
    // status, such as 409, is still answered as 500.
    int status = 500;
    for (int carried : {401, 403, 404}) {
      if (errors::IsStatusCode(r.error(), carried)) status = carried;
    }
    ex.JSONString(status, r.error().text());
    return {};
  }
  ex.Empty(200);
  return {};
}

Result<void> signatureRequestFileStatus(const State& st, Exchange& ex) {
  const std::string link = formValue(ex, "file_url");
  const std::string password = formValue(ex, "password");
  auto svc = getCmdService(st, ex);
  if (!svc) return handleCmdInitError(ex, svc.error()), Result<void>();
  // This route takes a link only and has no upload as a fallback. The false is the same argument
  // as in getRequestDocuments, where links also come from the sender of the request.
  auto file = runs::OpenInputFile(ex.Ctx(), link, password, false, *svc);
  if (!file) return errorResponse(ex, 400, file.error()), Result<void>();
  auto r = svc->FileStatus(ex.Ctx(), *file);
  if (!r) return errorResponse(ex, readRouteStatus(r.error()), r.error()), Result<void>();
  ex.Record(200, json::ToJson(*r));
  return {};
}

// The query of the add-file route, bound by name (exactly, else ignoring case; the first value).
struct queryParams {
  std::string Filename, Password, RequestFileURL;
  bool DigitalTwin = false, PdfA = false, NoGS = false;
  // Optional because a missing parameter must differ from a false one: addFileToRequest uses true
  // when it is absent. A parameter that is present with empty text is bound as false by parseBool.
  std::optional<bool> AdditionalPage;
  bool NoPrepare = false;
};

// Wider than exactTrue, since "1" and "t" also count as true, but stricter about the rest: "yes"
// or "tRUE" is an error here, where exactTrue would simply give false.
Result<bool> parseBool(std::string_view v) {
  static const std::string_view on[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const std::string_view off[] = {"", "0", "f", "F", "FALSE", "false", "False"};
  if (std::find(std::begin(on), std::end(on), v) != std::end(on)) return true;
  if (std::find(std::begin(off), std::end(off), v) != std::end(off)) return false;
  return fail(fmt::format("strconv.ParseBool: parsing {}: invalid syntax", goQuoted(v)));
}

Result<queryParams> bindQueryParams(const Exchange& ex) {
  const auto values = net::ParseQuery(rawQuery(ex)).values;
  // Returns a pointer into values, which lives until bindQueryParams returns, or null when the
  // parameter is absent. An exact name is preferred: with both "PDF-A" and "pdf-a" in the query,
  // "pdf-a" decides.
  auto lookup = [&](std::string_view name) -> const std::string* {
    if (auto it = values.find(std::string(name)); it != values.end() && !it->second.empty()) return &it->second.front();
    for (const auto& [k, v] : values) {
      if (net::EqualFold(k, name) && !v.empty()) return &v.front();
    }
    return nullptr;
  };
  queryParams q;
  for (auto [name, out] : {std::pair{"filename", &q.Filename}, std::pair{"password", &q.Password},
                           std::pair{"request-url", &q.RequestFileURL}}) {
    if (const std::string* v = lookup(name)) *out = *v;
  }
  // A flag that is absent keeps its false default. The first value that parseBool refuses ends the
  // binding; the caller logs that error and answers with a general text.
  for (auto [name, out] : {std::pair{"digital-twin", &q.DigitalTwin}, std::pair{"pdf-a", &q.PdfA},
                           std::pair{"no-gs", &q.NoGS}, std::pair{"no-prepare", &q.NoPrepare}}) {
    if (const std::string* v = lookup(name)) {
      auto b = parseBool(*v);
      if (!b) return fail(NewHTTPError(400, b.error().text()));
      *out = *b;
    }
  }
  if (const std::string* v = lookup("additional-page")) {
    auto b = parseBool(*v);
    if (!b) return fail(NewHTTPError(400, b.error().text()));
    q.AdditionalPage = *b;
  }
  return q;
}

struct newFile {
  std::string Name, URL;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("name", &newFile::Name), field("url", &newFile::URL)};
  }
};
struct addFileRequest {
  std::vector<newFile> Files;
  static constexpr auto jsonFields() { return std::tuple{json::field("files", &addFileRequest::Files)}; }
};

// Adds documents to an existing request from a PDF body or a JSON list of links. Unlike creation
// it accepts neither multipart uploads nor form lists. The query is bound by bindQueryParams, so
// its flags follow the rules of parseBool and not those of exactTrue.
Result<void> addFileToRequest(const State& st, Exchange& ex) {
  const Context& ctx = ex.Ctx();
  auto svc = getCmdService(st, ex);
  if (!svc) return handleCmdInitError(ex, svc.error()), Result<void>();
  auto mediaType = parseMediaType(ex.ContentType());
  if (!mediaType)
    return ex.Text(400, fmt::format("invalid content type: {}", goQuoted(mediaType.error().text()))), Result<void>();
  auto q = bindQueryParams(ex);
  if (!q) {
    log::Error(ctx, "Could not decode query parameters", log::ErrorAttr(q.error()));
    return ex.Text(400, "Could not decode query parameters"), Result<void>();
  }
  std::vector<service::AddFileParams> files;
  if (*mediaType == "application/pdf") {
    // A PDF body is a single document, and its name and password can only come from the query. In
    // the JSON form below each file brings its own name, while the one password from the query
    // applies to all of them.
    service::AddFileParams f;
    f.Document = memoryDocument(ex.Body());
    f.Filename = q->Filename;
    f.Password = q->Password;
    files.push_back(std::move(f));
  } else if (*mediaType == "application/json") {
    addFileRequest body;
    if (auto b = Bind(ex, body); !b) {
      log::Error(ctx, "Could not decode request body",
                 log::String("error_position", JSONErrorPosition(b.error().text())));
      return ex.Text(400, "Could not decode request body"), Result<void>();
    }
    if (body.Files.size() > kMaxRequestDocuments)
      return ex.Text(400, fmt::format("too many files in request (at most {})", kMaxRequestDocuments)), Result<void>();
    for (const auto& nf : body.Files) {
      service::AddFileParams f;
      f.URL = nf.URL;
      f.Filename = nf.Name;
      f.Password = q->Password;
      files.push_back(std::move(f));
    }
  } else {
    return ex.Text(400, "Expected a JSON or PDF body"), Result<void>();
  }
  auto lang = language::ParseLang(ctx, ex.Header("Accept-Language"));
  if (!lang) return ex.Text(400, lang.error().text()), Result<void>();
  cli::pdf::PrepareParams p;
  p.Scope = "sign";
  p.Lang = *lang;
  p.DigitalArchive = q->DigitalTwin;
  p.PdfA = q->PdfA;
  p.UseGS = !q->NoGS;
  p.SignaturePage = q->AdditionalPage.value_or(true);
  // The query password is passed here for the request as well as with each file above, so one
  // value serves both.
  auto r = svc->AddFiles(ctx, q->NoPrepare, q->Password, q->RequestFileURL, std::move(p), std::move(files));
  if (!r) {
    // The cause goes to the log only; the caller receives a fixed text that does not contain it.
    log::Error(ctx, "Could not add new file to signature request", log::ErrorAttr(r.error()));
    return ex.JSONString(500, "Could not add new file to signature request"), Result<void>();
  }
  ex.Empty(200);
  return {};
}

// ---- evidence ----

struct evidenceRequest {
  std::string RequestURL;
  // Read only for platform requests, where it becomes AllIdentities; the one-shot handler does not
  // use it.
  bool All = false;
  static constexpr auto jsonFields() {
    using namespace tess::json;
    return std::tuple{field("request_url", &evidenceRequest::RequestURL), field("all", &evidenceRequest::All)};
  }
};

bool noEvidence(const Err& err) {
  // Walks the chain of causes, so the error is still recognised after it has been wrapped. The
  // match is on the complete text of one link in the chain: if that wording changes where the
  // error is made, the answer turns from 404 into 500.
  for (const Err* e = &err; e != nullptr; e = e->cause()) {
    if (e->text() == "no evidence found") return true;
  }
  return false;
}

void answerEvidenceFailure(Exchange& ex, const Err& err) { ex.JSONString(noEvidence(err) ? 404 : 500, err.text()); }

Result<void> tessellariumEvidenceSignatureRequest(const State& st, Exchange& ex, const evidenceRequest& req) {
  auto svc = getCmdService(st, ex);
  if (!svc) return handleCmdInitError(ex, svc.error()), Result<void>();
  auto zip = svc->DownloadEvidences(ex.Ctx(), api::DownloadEvidenceRequest{.SignatureRequestURL = req.RequestURL,
                                                                           .AllIdentities = req.All});
  if (!zip) return answerEvidenceFailure(ex, zip.error()), Result<void>();
  // The archive is handed to the exchange as a stream. Failures of the service have to be answered
  // before this point, because here the status 200 is fixed.
  ex.Stream(200, "application/zip", std::move(*zip));
  return {};
}

Result<void> oneShotEvidenceSignatureRequest(const State& st, Exchange& ex, const evidenceRequest& req) {
  auto svc = getCmdService(st, ex);
  if (!svc) return handleCmdInitError(ex, svc.error()), Result<void>();
  auto stream = svc->DownloadOneShotEvidences(ex.Ctx(), req.RequestURL);
  if (!stream) return answerEvidenceFailure(ex, stream.error()), Result<void>();
  // The read and close callbacks below both hold this pointer, so the stream stays alive as long
  // as either of them exists, also after this handler has returned. Sharing it also keeps the
  // callbacks copyable.
  std::shared_ptr<api::ByteStream> body(std::move(*stream));
  ex.Stream(
      200, "application/zip", [body](std::span<char> buf) { return body->Read(buf); },
      [body] { (void)body->Close(); });
  return {};
}

// Reads the body once and passes it on as a parsed value, so the two handlers never touch the
// body. The service built here serves only to classify the link; each handler then gets its own.
Result<void> evidenceSignatureRequest(const State& st, Exchange& ex) {
  evidenceRequest req;
  if (auto b = Bind(ex, req); !b) return ex.JSONString(400, b.error().text()), Result<void>();
  auto svc = getCmdService(st, ex);
  if (!svc) return handleCmdInitError(ex, svc.error()), Result<void>();
  auto oneShot = svc->IsOneShotURL(req.RequestURL);
  // A link that cannot be classified is treated as a mistake of the caller and answered with 400,
  // before any evidence is requested.
  if (!oneShot) return ex.JSONString(400, oneShot.error().text()), Result<void>();
  if (*oneShot) return oneShotEvidenceSignatureRequest(st, ex, req);
  return tessellariumEvidenceSignatureRequest(st, ex, req);
}

}  // namespace

void addRequestRoutes(Router& r, const StatePtr& st) {
  // Captures st by reference, which is fine only because this helper is used inside this function
  // and not stored. The two cancel routes need a third argument, so they use lambdas of their own;
  // these copy the pointer and so keep the state alive as long as the route exists.
  auto bind = [&st](StateHandler h) { return withState(st, h); };
  r.Add("POST", "/request", bind(createSignatureRequest));
  r.Add("POST", "/request/create", bind(createSignatureRequest));
  r.Add("GET", "/request/status", bind(getSignatureRequest));
  r.Add("POST", "/request/edit", bind(editSignatureRequest));
  r.Add("POST", "/request/cancel", [st](Exchange& ex) { return cancelSignatureRequest(*st, ex, false); });
  r.Add("POST", "/request/cancel/all", [st](Exchange& ex) { return cancelSignatureRequest(*st, ex, true); });
  r.Add("POST", "/request/list", bind(listSignatureRequest));
  r.Add("POST", "/request/remind", bind(remindSignatureRequest));
  r.Add("POST", "/request/file/add", bind(addFileToRequest));
  r.Add("GET", "/request/file/status", bind(signatureRequestFileStatus));
  r.Add("POST", "/request/evidence", bind(evidenceSignatureRequest));
}

}  // namespace tess::cli::server

/*
 * Turns command arguments and option values into service calls for signature requests, and prints
 * what comes back. The commands build a service from the current configuration, open the input
 * where they need one, make one service call and hand back the first error as their own result.
 * Their settings come from the shared Opts().request, read while the command runs, so the flags
 * must be parsed before that. The create path does the most work: it expands links, checks
 * documents and loads attachments, and only then sends the whole set in a single call.
 */
#include "cli/runs/requests.hpp"

// The service header first: headers below it name tess::pdf namespaces relative to tess::cli.
#include "cli/service/service.hpp"

#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/redact.hpp"
#include "cli/commands/options.hpp"
#include "cli/config/config.hpp"
#include "cli/pdf/processor.hpp"
#include "cli/runs/documents.hpp"
#include "cli/runs/flags.hpp"
#include "cli/runs/io.hpp"
#include "cli/urlschemas/multidoc.hpp"
#include "platform/errors/errors.hpp"

namespace tess::cli::runs {

namespace errors = tess::platform::errors;
using commands::Opts;

namespace {

// Reads the configuration at the moment of the call, so each command gets a service of its own and
// none is kept between commands.
Result<service::Service> newService(const shell::Command& cmd) {
  return service::NewService(cmd.Ctx(), config::Process().Current, config::GetClientConfig());
}

// A missing argument becomes an empty string instead of an out-of-range access; what an empty
// input means is left to the function that receives it.
std::string inputOf(const shell::Args& args) { return args.empty() ? std::string() : args.front(); }

// Links name their documents' keys in the fragment: error texts carry them redacted.
Err openError(std::string_view input, const Err& err) {
  // Flattens the cause into one line of text. openManaged instead passes the cause to NewError as
  // a separate argument, next to an error code.
  return Err::text(fmt::format("error opening input file {} err: {}", RedactURL(input), err.text()));
}

// A document of a signature request is checked before anything is prepared or stored: it must
// be a PDF, and the placement flags in force must fit it.
Result<void> checkRequestDocument(std::string_view input, const service::FileReference& file, bool withPosition) {
  // A reference without a loaded document passes unchecked, because there are no bytes to look at.
  // For the others the page count serves only as a parse test: its value is dropped, and a failure
  // means the input cannot be read as a PDF. This comes first since the placement check works on
  // the same document.
  if (!file.Document) return {};
  if (auto pages = cli::pdf::PdfPageCount(*file.Document); !pages) return fail(openError(input, pages.error()));
  return CheckPlacementFlags(input, file.Document.get(), withPosition);
}

std::string languageOf(const service::PrepareParams& p) { return p.Lang.String(); }

// The comma-separated parts of each value, in order.
std::vector<std::string> splitAttachments(const std::vector<std::string>& values) {
  // An input of "a.pdf,,b.pdf" and then "c.pdf" gives a.pdf, b.pdf, c.pdf: empty parts are
  // dropped, so doubled or trailing commas do no harm. Spaces are kept, and there is no way to
  // quote a comma inside a path.
  std::vector<std::string> out;
  for (const auto& v : values) {
    std::stringstream ss(v);
    std::string part;
    while (std::getline(ss, part, ',')) {
      if (!part.empty()) out.push_back(part);
    }
  }
  return out;
}

// The opened document of a management command (cancel, cancel-all, edit).
Result<service::FileReference> openManaged(const shell::Command& cmd, const service::Service& svc,
                                           const std::string& input) {
  // Uses the password from the request options, like the other commands that open a request's
  // document.
  auto opened = OpenInputFile(cmd.Ctx(), input, Opts().request.password, true, svc);
  if (!opened) {
    return fail(errors::NewError(cmd.Ctx(), "unable_to_open_input_file",
                                 fmt::format("error opening input file {}", RedactURL(input)), opened.error()));
  }
  return opened;
}

}  // namespace

// Everything is validated and loaded before the one service call at the end, so a bad third
// document or a broken attachment stops the command before svc->Request is reached for the first
// two.
Result<void> RunRequestCreate(shell::Command& cmd, const shell::Args& args) {
  auto& o = Opts().request;
  const Context& ctx = cmd.Ctx();
  // Checked first because it needs neither files nor a service.
  if (o.sendEmail && o.email.empty()) return fail("no email specified with send-email enabled");

  // Multi-document signing URLs stand for their single-document URLs.
  std::vector<std::string> inputs;
  // One argument can become several inputs: a link that stands for two documents followed by a
  // local path gives three entries, and the arguments keep their order. From here on the loop
  // below treats expanded links and plain inputs alike.
  for (const auto& a : args) {
    if (auto m = urlschemas::ParseMultidocURL(a)) {
      for (auto& [id, url] : m->GetDAFileURLs()) inputs.push_back(url);
    } else {
      inputs.push_back(a);
    }
  }

  auto svc = newService(cmd);
  if (!svc) return fail(svc.error());
  // The positions are read once, ahead of the loop, and copied into each document, so all
  // documents of a request share the same placement. They must not be moved from inside the loop,
  // or the second document would get none.
  auto positions = GetSignaturePositions(ctx);
  if (!positions) return fail(positions.error());
  service::SignaturePosition position = GetSignaturePosition(ctx);

  std::vector<service::RequestDocument> documents;
  for (const auto& input : inputs) {
    auto opened = OpenInputFile(ctx, input, o.password, true, *svc);
    if (!opened) return fail(openError(input, opened.error()));
    if (auto r = checkRequestDocument(input, *opened, true); !r) return r;
    // The placeholder can only be looked for in loaded content, so a reference without a document
    // skips this step too.
    if (opened->Document) {
      auto v = cli::pdf::ValidatePlaceholderExists(ctx, *opened->Document, position.Placeholder);
      if (!v) return fail(errorf("error validating placeholder in file {}: {}", RedactURL(input), v.error()));
    }
    service::RequestDocument d;
    // The move leaves *opened unusable, which is why the PDF, placement and placeholder checks all
    // stand above it.
    d.File = std::move(*opened);
    // For a URL only the path part is used, so a query or a fragment, which may hold keys, does
    // not end up in the filename. A URL that fails to parse falls back to an empty path.
    d.Filename = FilenameOf(isValidUrl(input) ? net::URL::Parse(input).value_or(net::URL{}).Path : input);
    d.Jurisdiction = o.jurisdiction;
    d.LegalWeight = o.legalWeight;
    d.SignaturePosition = position.String();
    d.SignaturePositions = *positions;
    documents.push_back(std::move(d));
  }
  // The full name and its parts are two alternative ways to name the signer. A name given together
  // with even one part is refused, so the service is never handed both.
  if (!o.name.empty() && (!o.firstName.empty() || !o.middleNames.empty() || !o.lastName.empty()))
    return fail("if 'name' is set, 'first-name', 'middle-names' and 'last-name' should be omitted");

  auto prepare = GetPrepareParams(ctx, "sign");
  if (!prepare) return fail(prepare.error());

  std::vector<service::Attachment> attachments;
  // Attachments are opened without the request's password and do not go through
  // checkRequestDocument, so the placement flags are not applied to them.
  for (const auto& path : splitAttachments(o.attachments)) {
    auto opened = OpenInputFile(ctx, path, "", true, *svc);
    if (!opened) return fail(Err::text(fmt::format("error opening attachment file {} err: {}", RedactURL(path),
                                                   opened.error().text())));
    attachments.push_back(service::Attachment{.FileName = FilenameOf(path), .Body = opened->Document});
  }

  std::string card;
  // Parsing and writing the JSON again makes malformed input fail here, before the request is
  // sent, and passes on a uniform encoding. Without the option the card stays empty.
  if (!o.signatureCard.empty()) {
    auto j = json::ParseText(o.signatureCard);
    if (!j) return fail(errorf("failed to parse signature-card JSON: {}", j.error()));
    card = json::MarshalNoEscape(*j);
  }

  service::RequestParams params;
  params.PrepareParams = std::move(*prepare);
  params.ForceIdentification = o.forceIdentification;
  params.SendEmail = o.sendEmail;
  params.AutoPassword = o.withPassword;
  params.CustomPassword = o.customPassword;
  // An alias into params, so all fields must be set before params is moved into the call below.
  auto& s = params.SignatureRequest;
  s.Name = o.name;
  s.FirstName = o.firstName;
  s.MiddleNames = o.middleNames;
  s.LastName = o.lastName;
  s.Email = o.email;
  s.MobilePhone = o.mobilePhone;
  s.Citizenship = o.citizenship;
  s.Birthday = o.birthday;
  s.Gender = o.gender;
  s.Domicile = o.domicile;
  s.WebhookUrl = o.webhookURL;
  // Read from params and not from prepare, whose content was moved there a few lines above.
  s.Language = languageOf(params.PrepareParams);
  s.SignaturePosition = position.String();
  s.SignOrder = o.signOrder;
  s.Message = o.message;
  s.TransactionID = o.transactionID;
  s.AutoSign = o.autoSign;
  s.SelectiveSigning = o.selectiveSign;
  s.EnforceAccountSigning = o.forceAccount;
  s.ParticipationRole = o.role;
  s.SignatureCardTemplate = card;
  s.Reason = o.reason;
  params.Attachments = std::move(attachments);
  params.SigningProcessID = o.signingProcessID;

  auto result = svc->Request(ctx, o.noPrepare, std::move(documents), std::move(params));
  if (!result) return fail(result.error());
  // HTML escaping is off here, so characters such as "&" in the answer are printed as they are.
  // RunRequestList prints with escaping on; scripts that compare the raw text will see the
  // difference.
  cmd.Out() << json::Write(json::ToJson(*result), json::WriteOptions{.indent = 2, .escapeHtml = false, .newline = true})
            << std::flush;
  return {};
}

// The short form of create: one input, a smaller set of options, and plain text output in place of
// JSON.
Result<void> RunRequest(shell::Command& cmd, const shell::Args& args) {
  auto& o = Opts().request;
  const Context& ctx = cmd.Ctx();
  // Stores the derived name in the shared options, so a filename given by the user wins and later
  // readers see the same value.
  if (o.filename.empty() && !args.empty()) o.filename = FilenameOf(args.front());
  auto svc = newService(cmd);
  if (!svc) return fail(svc.error());
  const std::string input = inputOf(args);
  auto opened = OpenInputFile(ctx, input, o.password, true, *svc);
  if (!opened) return fail(openError(input, opened.error()));
  auto prepare = GetPrepareParams(ctx, "sign");
  if (!prepare) return fail(prepare.error());

  service::RequestDocument d;
  d.File = std::move(*opened);
  d.Filename = o.filename;
  d.LegalWeight = o.legalWeight;
  d.Jurisdiction = o.jurisdiction;

  service::RequestParams params;
  params.PrepareParams = std::move(*prepare);
  params.SendEmail = o.sendEmail;
  params.AutoPassword = o.withPassword;
  auto& s = params.SignatureRequest;
  s.Name = o.name;
  s.Email = o.email;
  s.WebhookUrl = o.webhookURL;
  s.Language = languageOf(params.PrepareParams);
  s.FirstName = o.firstName;
  s.MiddleNames = o.middleNames;
  s.LastName = o.lastName;
  s.MobilePhone = o.mobilePhone;
  s.Citizenship = o.citizenship;
  s.Birthday = o.birthday;
  s.Gender = o.gender;
  s.Domicile = o.domicile;

  std::vector<service::RequestDocument> documents;
  documents.push_back(std::move(d));
  auto result = svc->Request(ctx, o.noPrepare, std::move(documents), std::move(params));
  if (!result) return fail(result.error());
  cmd.Out() << result->RequestURL << "\n";
  // The password gets a second line only when there is one, so a caller reading the output must
  // accept one line or two.
  if (!result->Password.empty()) cmd.Out() << result->Password << "\n";
  cmd.Out() << std::flush;
  return {};
}

Result<void> RunRequestList(shell::Command& cmd, const shell::Args& args) {
  auto svc = newService(cmd);
  if (!svc) return fail(svc.error());
  const std::string input = inputOf(args);
  auto opened = OpenInputFile(cmd.Ctx(), input, Opts().request.password, true, *svc);
  if (!opened) return fail(openError(input, opened.error()));
  auto listed = svc->ListRequests(cmd.Ctx(), *opened);
  if (!listed) return fail(listed.error());
  cmd.Out() << json::Write(json::ToJson(listed->Requests), json::WriteOptions{.indent = 2, .escapeHtml = true,
                                                                              .newline = true})
            << std::flush;
  return {};
}

Result<void> RunRequestDownloadEvidence(shell::Command& cmd, const shell::Args&) {
  const auto& o = Opts().request;
  const Context& ctx = cmd.Ctx();
  // The output first: a missing folder fails before any request. It is staged, so a failed
  // download leaves an existing file as it was and never creates a new one.
  auto output = OpenOutputFile(o.output, cmd.Out());
  if (!output) return fail(errors::NewError(ctx, "file_not_found", "Unable to open output file", output.error()));
  auto svc = newService(cmd);
  if (!svc) return fail(svc.error());
  auto zip = svc->DownloadEvidences(
      ctx, api::DownloadEvidenceRequest{.SignatureRequestURL = o.requestURL, .AllIdentities = o.all}, o.password);
  if (!zip) return fail(zip.error());
  // w holds the first failure of the two steps: Commit runs only after a complete Write, and both
  // report through the same error below. Returning earlier, as on a failed download, leaves the
  // staged output uncommitted.
  auto w = (*output)->Write(**zip);
  if (w) w = (*output)->Commit();
  if (!w) return fail(errors::NewError(ctx, errors::CodeUnknownError, "Unable to write output file", w.error()));
  return {};
}

Result<void> RunRequestRemind(shell::Command& cmd, const shell::Args& args) {
  auto svc = newService(cmd);
  if (!svc) return fail(svc.error());
  // The argument goes to the service as given; unlike list and cancel, no document is opened here.
  if (auto r = svc->SendReminder(cmd.Ctx(), inputOf(args), Opts().request.message); !r) return r;
  cmd.Out() << "Reminder sent successfully\n" << std::flush;
  return {};
}

Result<void> RunRequestCancel(shell::Command& cmd, const shell::Args& args) {
  auto svc = newService(cmd);
  if (!svc) return fail(svc.error());
  auto doc = openManaged(cmd, *svc, inputOf(args));
  if (!doc) return fail(doc.error());
  return svc->CancelRequest(cmd.Ctx(), *doc, Opts().request.email, Opts().request.note);
}

// Takes no email, unlike RunRequestCancel: the call carries just the opened document and the note.
Result<void> RunRequestCancelAll(shell::Command& cmd, const shell::Args& args) {
  auto svc = newService(cmd);
  if (!svc) return fail(svc.error());
  auto doc = openManaged(cmd, *svc, inputOf(args));
  if (!doc) return fail(doc.error());
  return svc->CancelAllRequests(cmd.Ctx(), *doc, Opts().request.note);
}

Result<void> RunRequestEdit(shell::Command& cmd, const shell::Args& args) {
  auto svc = newService(cmd);
  if (!svc) return fail(svc.error());
  auto doc = openManaged(cmd, *svc, inputOf(args));
  if (!doc) return fail(doc.error());
  // Only the new name and new email are set here. The email option travels as a separate argument,
  // so it must not be mixed up with newEmail. An option left out arrives as an empty string.
  api::IdentityData identity;
  identity.Name = Opts().request.newName;
  identity.Email = Opts().request.newEmail;
  return svc->EditRequest(cmd.Ctx(), *doc, Opts().request.email, identity);
}

Result<void> RunRequestAddFile(shell::Command& cmd, const shell::Args& args) {
  auto& o = Opts().request;
  const Context& ctx = cmd.Ctx();
  auto svc = newService(cmd);
  if (!svc) return fail(svc.error());
  // The target request is args[0] and the file to add is args[1]; at() throws std::out_of_range if
  // either is missing, so the command needs two arguments.
  auto opened = OpenInputFile(ctx, args.at(1), o.password, true, *svc);
  if (!opened) return fail(opened.error());
  if (auto r = checkRequestDocument(args.at(1), *opened, false); !r) return r;
  auto prepare = GetPrepareParams(ctx, "sign");
  if (!prepare) return fail(prepare.error());
  service::AddFileParams file;
  // AddFileParams has both types as bases. Each cast assigns one base part in place and leaves the
  // other part and the derived fields alone. The document was checked above, before this move
  // empties *opened.
  static_cast<service::FileReference&>(file) = std::move(*opened);
  static_cast<service::SignaturePosition&>(file) = GetSignaturePosition(ctx);
  file.Filename = FilenameOf(args.at(1));
  file.Password = o.password;
  std::vector<service::AddFileParams> files;
  files.push_back(std::move(file));
  return svc->AddFiles(ctx, o.addFileNoPrepare, o.password, args.at(0), std::move(*prepare), std::move(files));
}

}  // namespace tess::cli::runs

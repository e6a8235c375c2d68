/*
 * Carries out the document commands: each takes its settings from the process-wide Opts(), opens
 * its input, has the service or the PDF processor do the work, and then prints or writes the
 * result. Register, certify, sign and retract share registerRunner, which can write the output
 * while the registration is still under way. Prepare, hash, info and the PAdES check start on
 * regular local files before the pre-run check has answered, but wait for that answer before they
 * show anything. Outputs take effect only through a final commit or a joint write, after the work
 * has succeeded.
 */
#include "cli/runs/documents.hpp"

// The service header first: headers below it name tess::pdf namespaces relative to tess::cli.
#include "cli/service/service.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/redact.hpp"
#include "base/slice.hpp"
#include "cli/commands/options.hpp"
#include "cli/config/config.hpp"
#include "cli/pdf/processor.hpp"
#include "cli/runs/flags.hpp"
#include "cli/runs/io.hpp"
#include "cli/service/service.hpp"
#include "net/url.hpp"
#include "pdf/reader/metadata.hpp"
#include "servicekit/log.hpp"

namespace tess::cli::runs {

namespace log = servicekit::log;
using commands::Opts;

namespace {

// Creating the service may log in, so registerRunner, RunSeal, RunPrepare and RunExport refuse
// unsuitable paths or arguments before they call this.
Result<service::Service> newService(const shell::Command& cmd) {
  return service::NewService(cmd.Ctx(), config::Process().Current, config::GetClientConfig());
}

// No argument gives an empty input, which RunPrepare counts as standard input, just like "-".
std::string inputOf(const shell::Args& args) { return args.empty() ? std::string() : args.front(); }

// The path part of a URL argument, without query and fragment; the text itself otherwise.
std::string pathTextOf(std::string_view arg) {
  if (isValidUrl(arg)) {
    if (auto u = net::URL::Parse(arg)) return u->Path;
  }
  return std::string(arg);
}

Result<std::string> jsonText(const json::Json& j) {
  try {
    // Turns an exception from the writer into a failed Result, the only kind of failure the
    // callers handle.
    return json::Write(j, json::WriteOptions{.indent = 2, .escapeHtml = true, .newline = true});
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

Result<void> printJSON(shell::Command& cmd, const json::Json& j) {
  auto text = jsonText(j);
  if (!text) return fail(text.error());
  cmd.Out() << *text << std::flush;
  return {};
}

Err inputError(std::string_view input, const Err& err) {
  // The argument may be an archive link: its fragment holds the document key.
  return Err::text(fmt::format("error opening input file {} err: {}", RedactURL(input), err.text()));
}

Result<void> refuseInputAsOutput(std::string_view input, std::string_view output) {
  if (SameFile(input, output)) {
    return fail(fmt::format("output file {} is the input file: choose another output", output));
  }
  return {};
}

Result<service::FileReference> openCommandInput(const shell::Command& cmd, const service::Service& svc,
                                                const std::string& input) {
  return OpenInputFile(cmd.Ctx(), input, "", true, svc);
}

// register, certify, sign and retract.
Result<void> registerRunner(shell::Command& cmd, const shell::Args& args, bool writeOutput) {
  // A reference, not a copy: the file name filled in below changes the process-wide options.
  auto& d = Opts().document;
  const Context& ctx = cmd.Ctx();
  std::string input = inputOf(args);
  if (d.filename.empty() && !args.empty()) d.filename = FilenameOf(args.front());
  // With a hash given, no input is opened and no output written, so there is nothing to compare.
  if (writeOutput && d.hash.empty()) {
    if (auto r = refuseInputAsOutput(input, d.output); !r) return r;
  }

  auto svc = newService(cmd);
  if (!svc) return fail(svc.error());
  service::SignaturePosition position = GetSignaturePosition(ctx);

  service::FileReference file;
  std::unique_ptr<OutputFile> output;
  if (d.hash.empty()) {
    auto opened = openCommandInput(cmd, *svc, input);
    if (!opened) return fail(inputError(input, opened.error()));
    file = std::move(*opened);
    // The placeholder is checked before the output is opened, so a document without it fails while
    // the output path is still untouched.
    if (file.Document) {
      auto v = cli::pdf::ValidatePlaceholderExists(ctx, *file.Document, position.Placeholder);
      if (!v) return fail(errorf("error validating placeholder in file {}: {}", RedactURL(input), v.error()));
    }
    if (writeOutput) {
      // Opened before the registration, so an output that cannot be opened stops the command while
      // nothing has been registered yet.
      auto o = OpenOutputFile(d.output, cmd.Out());
      if (!o) return fail(Err::text(fmt::format("error opening output file {} err: {}", d.output, o.error().text())));
      output = std::move(*o);
    }
  }
  // From here on a failure discards the output: an existing file stays as it was, a new one
  // never appears.
  if (auto r = CheckPlacementFlags(input, file.Document.get(), true); !r) return r;

  // RunCertify, RunSign and RunRetract have put their scope into the options by now; plain
  // register uses the one already there.
  auto prepare = GetPrepareParams(ctx, d.scope);
  if (!prepare) return fail(prepare.error());

  service::RegisterParams params;
  params.Hash = d.hash;
  params.Metadata = {.Filename = d.filename, .Note = d.note, .LegalWeight = d.legalWeight, .Jurisdiction = d.jurisdiction};
  params.NameOverwrite = d.nameOverwrite;
  params.NoPrepare = d.noPrepare;
  params.Password = "";
  params.PrepareParams = std::move(*prepare);
  params.SignaturePosition = position;
  params.Retrospective = d.retrospective;
  params.SignatureCard = d.signatureCard;
  params.Reason = d.reason;

  // A staged output takes the prepared document while it is stored and registered; it becomes
  // the output only when the registration has succeeded.
  std::shared_ptr<const std::string> early;
  // Set by the writer thread and read only after it has been joined, which is why it needs no
  // lock.
  Result<void> earlyWritten;
  std::thread writer;
  // Joins the writer on every way out, an exception from Register included; destroying a joinable
  // std::thread would end the process. It is declared after output, earlyWritten and writer, so it
  // is destroyed before them and the thread never outlives what it refers to.
  struct Join {
    std::thread& t;
    ~Join() {
      if (t.joinable()) t.join();
    }
  } joinWriter{writer};
  // An output that is not staged cannot be taken back, so it gets its bytes only after the
  // registration has succeeded.
  if (output && output->IsStaged()) {
    params.OnPrepared = [&](const std::shared_ptr<const std::string>& bytes) {
      // Only the first prepared document starts a writer; a second thread assigned to writer while
      // it is joinable would end the process.
      if (early) return;
      try {
        // The lambda holds its own shared pointer to the bytes, so they stay alive until the write
        // is done, whatever Register does with its copy.
        writer = std::thread([&out = *output, &earlyWritten, bytes] { earlyWritten = out.Write(std::string_view(*bytes)); });
        // Set only once the thread exists. If starting it throws, early stays null and the
        // document is written after the registration instead.
        early = bytes;
      } catch (const std::system_error&) {
        // No thread to be had: the output is written at the end.
      }
    };
  }
  auto result = svc->Register(ctx, file, params);
  // Must come before earlyWritten is read and before the failure return, as the thread may still
  // be writing.
  if (writer.joinable()) writer.join();
  if (!result) return fail(result.error());

  if (output && *result) {
    // Null for any other kind of document; such a result cannot be matched to the early bytes and
    // is refused below if those were written.
    const auto* mem = dynamic_cast<const cli::pdf::MemoryDocument*>(result->get());
    Result<void> w;
    // Three cases: nothing was written early, so write now; the result shares the very string that
    // was written, so take the writer's outcome; otherwise the output holds other bytes and must
    // not be committed. The test compares pointers, so equal content in another string does not
    // count.
    if (!early) {
      w = output->Write(**result);
    } else if (mem != nullptr && mem->shared() == early) {
      w = earlyWritten;
    } else {
      w = fail("the registered document is not the one written");
    }
    // Commit only follows a complete write; a failure of either one ends in the same message.
    if (w) w = output->Commit();
    if (!w) return fail(Err::text(fmt::format("failed to copy result to output file {} err: {}", d.output, w.error().text())));
  }
  return {};
}

}  // namespace

std::string FilenameOf(std::string_view arg) {
  std::string p = pathTextOf(arg);
  // Both kinds of slash separate, so "docs\a.pdf" and "docs/a.pdf" both give "a.pdf". A path that
  // ends in a slash gives an empty name.
  auto i = p.find_last_of("/\\");
  return i == std::string::npos ? p : p.substr(i + 1);
}

std::string PrepareOutputPath(std::string_view outputDir, std::string_view arg) {
  std::string p = pathTextOf(arg);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto i = p.find_last_of('/');
  std::string base = i == std::string::npos ? p : p.substr(i + 1);
  if (base.empty()) base = "/";
  return (std::filesystem::path(std::string(outputDir)) / base).string();
}

Result<void> RunRegister(shell::Command& cmd, const shell::Args& args) { return registerRunner(cmd, args, true); }

Result<void> RunCertify(shell::Command& cmd, const shell::Args& args) {
  // Must be set before registerRunner, which reads the scope from the options; it replaces any
  // scope given by flag.
  Opts().document.scope = "certify";
  return registerRunner(cmd, args, true);
}

Result<void> RunSign(shell::Command& cmd, const shell::Args& args) {
  Opts().document.scope = "sign";
  return registerRunner(cmd, args, true);
}

Result<void> RunRetract(shell::Command& cmd, const shell::Args& args) {
  Opts().document.scope = "retract";
  Opts().document.noPrepare = true;
  // false: a retraction opens no output and skips the comparison of input and output paths.
  return registerRunner(cmd, args, false);
}

Result<void> RunSeal(shell::Command& cmd, const shell::Args& args) {
  auto& d = Opts().document;
  const Context& ctx = cmd.Ctx();
  std::string input = inputOf(args);
  if (d.filename.empty() && !args.empty()) d.filename = FilenameOf(args.front());
  if (auto r = refuseInputAsOutput(input, d.output); !r) return r;

  auto svc = newService(cmd);
  if (!svc) return fail(svc.error());
  auto file = openCommandInput(cmd, *svc, input);
  if (!file) return fail(file.error());
  if (auto r = CheckPlacementFlags(input, file->Document.get(), false); !r) return r;

  // Sealing uses the "sign" scope whatever the scope option says.
  auto prepare = GetPrepareParams(ctx, "sign");
  if (!prepare) return fail(prepare.error());
  // Switched off after the flags have been read, so no flag can turn the signature page or the
  // upload back on.
  prepare->SignaturePage = false;
  prepare->Upload = false;
  // The parameters without the document key.
  log::Debug(ctx, "Sealing document",
             log::Group("prepare_params", {log::String("Lang", prepare->Lang.String()),
                                           log::String("Scope", prepare->Scope),
                                           log::Bool("DigitalArchive", prepare->DigitalArchive),
                                           log::Bool("PdfA", prepare->PdfA), log::Bool("UseGS", prepare->UseGS),
                                           log::Bool("SignaturePage", prepare->SignaturePage),
                                           log::String("PasswordEncryptionAlgorithm",
                                                       prepare->PasswordEncryptionAlgorithm),
                                           log::Bool("Upload", prepare->Upload),
                                           log::Bool("Placeholder", prepare->Placeholder),
                                           log::Bool("Form", prepare->Form)}));

  service::RegisterParams params;
  params.Metadata = {.Filename = d.filename, .Note = "", .LegalWeight = "seal", .Jurisdiction = ""};
  params.PrepareParams = std::move(*prepare);
  // The position is fixed to page 1 and does not come from the placement flags.
  params.SignaturePosition = service::SignaturePosition{.PageNo = 1};
  auto result = svc->Register(ctx, *file, params);
  if (!result) return fail(result.error());

  // Opened only after the sealing has succeeded, so a failed one leaves the output path alone.
  auto output = OpenOutputFile(d.output, cmd.Out());
  if (!output) return fail(Err::text(fmt::format("error opening output file {} err: {}", d.output, output.error().text())));
  if (*result) {
    auto w = (*output)->Write(**result);
    if (w) w = (*output)->Commit();
    if (!w) return fail(Err::text(fmt::format("failed to copy result to output file {} err: {}", d.output, w.error().text())));
  }
  return {};
}

Result<void> RunRevoke(shell::Command& cmd, const shell::Args& args) {
  auto& d = Opts().document;
  std::string input = inputOf(args);
  if (d.filename.empty() && !args.empty()) d.filename = FilenameOf(args.front());
  auto svc = newService(cmd);
  if (!svc) return fail(svc.error());
  service::FileReference file;
  // A hash alone identifies the document: no input is opened and Revoke gets an empty file
  // reference.
  if (d.hash.empty()) {
    auto opened = openCommandInput(cmd, *svc, input);
    if (!opened) return fail(inputError(input, opened.error()));
    file = std::move(*opened);
  }
  return svc->Revoke(cmd.Ctx(), file, d.hash);
}

// The exit status tells the outcomes apart: 2 when no registration exists, 3 when a record was
// found but is not both verified and authentic. Other failures are passed on as they are.
Result<void> RunVerify(shell::Command& cmd, const shell::Args& args) {
  auto svc = newService(cmd);
  if (!svc) return fail(svc.error());
  auto file = openCommandInput(cmd, *svc, inputOf(args));
  if (!file) return fail(file.error());
  auto record = svc->Verify(cmd.Ctx(), *file);
  if (!record) {
    if (Is(record.error(), service::ErrNoRegistration)) {
      // Goes to the error stream, so standard output holds either the JSON record or nothing.
      cmd.Err() << "No match could be found for this document.\n" << std::flush;
      return fail(shell::ExitWith(2));
    }
    return fail(record.error());
  }
  // Printed before the status is judged, so the record is shown even when the command ends with 3.
  if (auto r = printJSON(cmd, json::ToJson(*record)); !r) return r;
  if (!record->Verified || !record->Authentic) return fail(shell::ExitWith(3));
  return {};
}

Result<void> RunDeleteAccess(shell::Command& cmd, const shell::Args& args) {
  auto svc = newService(cmd);
  if (!svc) return fail(svc.error());
  std::string input = inputOf(args);
  auto file = openCommandInput(cmd, *svc, input);
  if (!file) return fail(inputError(input, file.error()));
  return svc->Delete(cmd.Ctx(), *file);
}

// Works in stages so that a failure on one file leaves no file written: check the paths, read all
// inputs, prepare all documents, and only then write all outputs together.
Result<void> RunPrepare(shell::Command& cmd, const shell::Args& args) {
  auto& d = Opts().document;
  const Context& ctx = cmd.Ctx();
  if (args.size() > 1 && d.outputDir.empty()) {
    return fail("missing output directory: pass output directory when preparing multiple files");
  }
  // Standard input can be read once only, and no output may replace another or an input.
  std::vector<std::string> paths;
  int stdinInputs = 0;
  for (const auto& a : args) {
    if (a.empty() || a == "-") ++stdinInputs;
    // Without an output directory there is at most one argument here, so d.output is used at most
    // once.
    paths.push_back(d.outputDir.empty() ? d.output : PrepareOutputPath(d.outputDir, a));
  }
  if (stdinInputs > 1) return fail("standard input can be given as one input only");
  // Inputs from different directories can share a name: "a/x.pdf" and "b/x.pdf" would both become
  // "x.pdf" in the output directory.
  if (auto r = CheckDistinctOutputs(paths); !r) return r;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (auto r = refuseInputAsOutput(args[i], paths[i]); !r) return r;
  }

  // Regular local files are read while the configuration check is still out.
  const InputSources localSources = LocalSources();
  // Empty means that nothing was read early. A failure to read is kept inside it and reported only
  // after the pre-run check and the login, so their errors come first.
  std::optional<Result<std::vector<service::FileReference>>> local;
  // All or nothing: a single URL or standard input among the arguments sends every input through
  // the service after the check.
  if (std::all_of(args.begin(), args.end(), [](const std::string& a) { return IsRegularFileInput(a); })) {
    local.emplace(ParTryMap(ctx, args, [&localSources](const Context& c, const std::string& a) {
      return OpenInputFile(c, a, "", true, localSources);
    }));
  }
  if (auto r = cmd.AwaitPreRun(); !r) return r;

  auto svc = newService(cmd);
  if (!svc) return fail(svc.error());
  const service::Service& shared = *svc;
  auto inputs = local ? std::move(*local) : ParTryMap(ctx, args, [&shared](const Context& c, const std::string& a) {
    return OpenInputFile(c, a, "", true, shared);
  });
  if (!inputs) return fail(inputs.error());
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Inputs keep the order of the arguments, so args[i], (*inputs)[i] and paths[i] belong
    // together.
    if (auto r = CheckPlacementFlags(args[i], (*inputs)[i].Document.get(), false); !r) return r;
  }

  auto params = GetPrepareParams(ctx, d.scope);
  if (!params) return fail(params.error());

  // Owns the documents. The outputs below hold plain pointers into it, so it must live until
  // WriteOutputFiles has returned.
  std::vector<service::DocumentPtr> prepared;
  prepared.reserve(inputs->size());
  for (const auto& in : *inputs) {
    auto r = svc->Prepare(ctx, in, *params);
    if (!r) return fail(r.error());
    prepared.push_back(r->Document);
  }

  std::vector<FileOutput> outputs;
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    if (!prepared[i]) return fail("preparation returned no document");
    outputs.push_back(FileOutput{.Content = prepared[i].get(), .Filepath = paths[i]});
  }
  return WriteOutputFiles(ctx, outputs, cmd.Out());
}

// Opens the command's input document, has `work` compute the text to show from it and prints
// that. A regular local file is read and worked on while the configuration check is still out;
// everything after that keeps the order of a check that came first: the check's answer, then the
// service (which may log in), then the work's failure or its text. Any other input (standard
// input, which may be a terminal, a link, a URL) is opened through the service after the check.
template <class F>
Result<void> printFromInputDocument(shell::Command& cmd, const shell::Args& args, F&& work) {
  const std::string input = inputOf(args);
  // Runs at most once per command, either early with the local sources or later with those of the
  // service; work is forwarded as F and might not survive a second call.
  auto workOn = [&](const InputSources& sources) -> Result<std::string> {
    auto file = OpenInputFile(cmd.Ctx(), input, "", true, sources);
    if (!file) return fail(file.error());
    auto processor = cli::pdf::NewProcessor();
    if (!processor) return fail(processor.error());
    // The processor and the document end with this call, so work must return text that owns its
    // characters.
    return std::forward<F>(work)(**processor, *file->Document);
  };
  std::optional<Result<std::string>> local;
  if (IsRegularFileInput(input)) local.emplace(workOn(LocalSources()));
  if (auto r = cmd.AwaitPreRun(); !r) return r;
  auto svc = newService(cmd);
  if (!svc) return fail(svc.error());
  // A local result is taken over even if it is a failure; the input is not opened a second time.
  Result<std::string> text = local ? std::move(*local) : workOn(SourcesOf(*svc));
  if (!text) return fail(text.error());
  cmd.Out() << *text << std::flush;
  return {};
}

// Prints the Keccak-256 hash of the whole document and passes over the other hashes the processor
// returns. The text has no line break after it.
Result<void> RunHash(shell::Command& cmd, const shell::Args& args) {
  return printFromInputDocument(cmd, args, [](const cli::pdf::Processor& processor, auto& document) -> Result<std::string> {
    auto hashes = processor.Hash(document);
    if (!hashes) return fail(hashes.error());
    for (const auto& h : *hashes) {
      if (h.Source == tess::pdf::model::HashSourceWholeDocument &&
          h.Algorithm == tess::pdf::model::HashAlgorithmKeccak256) {
        return h.Value;
      }
    }
    // Without such a hash the command prints nothing and still succeeds.
    return std::string();
  });
}

Result<void> RunInfo(shell::Command& cmd, const shell::Args& args) {
  return printFromInputDocument(cmd, args, [](const cli::pdf::Processor& processor, auto& document) -> Result<std::string> {
    auto md = processor.GetMetadata(document);
    if (!md) return fail(md.error());
    return jsonText(json::ToJson(cli::pdf::MetadataRepresentation::From(*md)));
  });
}

Result<void> RunHasPadesSignatures(shell::Command& cmd, const shell::Args& args) {
  return printFromInputDocument(cmd, args, [](const cli::pdf::Processor&, auto& document) -> Result<std::string> {
    auto has = tess::pdf::reader::HasPadesSignatures(document);
    if (!has) return fail(has.error());
    // The answer is only in the text: "false" is a successful result, and failure is left for a
    // document that could not be examined.
    return std::string(*has ? "true" : "false");
  });
}

Result<void> RunGenerateKeys(shell::Command& cmd, const shell::Args&) {
  auto svc = newService(cmd);
  if (!svc) return fail(svc.error());
  auto keys = svc->GenerateEncryptionKeys(cmd.Ctx(), Opts().local.passwordAlgorithm);
  if (!keys) return fail(keys.error());
  return printJSON(cmd, json::ToJson(*keys));
}

Result<void> RunExport(shell::Command& cmd, const shell::Args& args) {
  // The count is checked first because front() needs a non-empty list.
  if (args.size() != 1) return fail("only one parameter allowed");
  if (args.front() != "claims") return fail("only claims can be exported. Please execute 'export claims'");
  auto svc = newService(cmd);
  if (!svc) return fail(svc.error());
  return svc->ExportClaims(cmd.Ctx(), Opts().local.exportOutput);
}

}  // namespace tess::cli::runs

// The download command.
#include "cli/runs/download.hpp"

// The service header first: headers below it name tess::pdf namespaces relative to tess::cli.
#include "cli/service/service.hpp"

#include <fmt/format.h>

#include "cli/commands/options.hpp"
#include "cli/config/config.hpp"
#include "cli/runs/io.hpp"
#include "platform/errors/errors.hpp"

namespace tess::cli::runs {

using commands::Opts;
namespace errors = tess::platform::errors;

Result<void> RunDownload(shell::Command& cmd, const shell::Args& args) {
  const auto& d = Opts().document;
  const Context& ctx = cmd.Ctx();
  // The output first, before any other work: a missing folder fails here.
  auto output = OpenOutputFile(d.output, cmd.Out());
  if (!output) return fail(errors::NewError(ctx, "file_not_found", "Unable to open output file", output.error()));
  // From here on a failure discards the staged output: an existing file stays as it was and a
  // new one never appears.
  auto svc = service::NewService(ctx, config::Process().Current, config::GetClientConfig());
  if (!svc) return fail(svc.error());
  auto result = svc->Download(ctx, args.empty() ? std::string() : args.front(), d.password);
  if (!result) return fail(result.error());
  std::istream& content = result->Zip ? *result->Zip : *result->Document;
  auto w = (*output)->Write(content);
  if (w) w = (*output)->Commit();
  if (!w) return fail(errors::NewError(ctx, errors::CodeUnknownError, "Unable to save document", w.error()));
  return {};
}

}  // namespace tess::cli::runs

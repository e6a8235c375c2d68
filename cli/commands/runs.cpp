// The run steps of the commands, installed by command path. A command not listed here answers
// with the coded error "not_implemented".
#include "cli/commands/options.hpp"
#include "cli/commands/registry.hpp"

namespace tess::cli::commands {

Options& Opts() {
  static Options o;
  return o;
}

void InstallRuns() {
  // `qes` alone does nothing but fail; its subcommand does the work.
  if (FindRun("qes") == nullptr) {
    SetRun("qes", [](shell::Command&, const shell::Args&) -> Result<void> { return fail("no command provided"); });
  }
}

}  // namespace tess::cli::commands

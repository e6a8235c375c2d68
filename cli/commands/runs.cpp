// The run steps of the commands, installed by command path. A command not listed here answers
// with the coded error "not_implemented".
#include "cli/commands/options.hpp"
#include "cli/commands/registry.hpp"
#include "cli/commands/root.hpp"
// Account commands, the pre-run configuration check and remote log shipping (added by the
// platform API client's work; kept in one block below).
#include "cli/cmds/account.hpp"
#include "cli/remotelog/remote.hpp"

namespace tess::cli::commands {

Options& Opts() {
  static Options o;
  return o;
}

void InstallRuns() {
  // ---- platform API client: health, ping, user, the client-configuration check, remote logs ----
  SetRun("health", cmds::RunHealth);
  SetRun("ping", cmds::RunPing);
  SetRun("user", cmds::RunUser);
  SetPreRunCheck([](shell::Command& cmd, const shell::Args& args) -> Result<void> {
    if (auto r = remotelog::FlagError(); !r) return r;  // e.g. a batch size below 1
    return cmds::PreRunCheck(cmd, args);
  });
  SetRemoteHandlerFactory(remotelog::Factory());
  // ----
  // `qes` alone does nothing but fail; its subcommand does the work.
  if (FindRun("qes") == nullptr) {
    SetRun("qes", [](shell::Command&, const shell::Args&) -> Result<void> { return fail("no command provided"); });
  }
}

}  // namespace tess::cli::commands

// The run steps, pre-run check and remote log handler of the platform API client's commands,
// installed into the command tree of the real program (test builds of the tree install their own).
#include "cli/cmds/account.hpp"
#include "cli/cmds/signing_process.hpp"
#include "cli/commands/registry.hpp"
#include "cli/commands/root.hpp"
#include "cli/remotelog/remote.hpp"

namespace tess::cli {

void InstallPlatformRuns() {
  commands::SetRun("health", cmds::RunHealth);
  commands::SetRun("ping", cmds::RunPing);
  commands::SetRun("user", cmds::RunUser);
  commands::SetRun("qes check", cmds::RunQESCheck);
  commands::SetRun("signing-process cancel", cmds::RunSigningProcessCancel);
  commands::SetRun("signing-process create", cmds::RunSigningProcessCreate);
  commands::SetRun("signing-process get", cmds::RunSigningProcessGet);
  commands::SetRun("signing-process list", cmds::RunSigningProcessList);
  commands::SetPreRunCheck([](shell::Command& cmd, const shell::Args& args) -> Result<void> {
    if (auto r = remotelog::FlagError(); !r) return r;  // e.g. a remote-logging batch size below 1
    return cmds::PreRunCheck(cmd, args);
  });
  commands::SetRemoteHandlerFactory(remotelog::Factory());
}

}  // namespace tess::cli

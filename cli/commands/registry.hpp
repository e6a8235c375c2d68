#pragma once
// Where the commands' behaviour plugs into the command tree.
//
// Run steps are looked up by command path below the root ("register", "request create",
// "signing-process list") when the command runs; a command without one answers with the coded
// error "not_implemented". The pre-run step of every command that checks the platform's client
// configuration calls the installed PreRunCheck (none installed: no check).
//
// A run step reports failure by returning the error (an `Error` prints as JSON, anything else as
// text; status 1). A step that must end the process itself with another status (verify: 2, 3)
// prints what it has to and returns fail(shell::ExitWith(status)): nothing more is printed and
// the finalizers do not run.

#include <functional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/result.hpp"
#include "cli/shell/command.hpp"

namespace tess::cli::commands {

using shell::RunFunc;

// Installs the run step of the command at `path` (replacing any earlier one; an empty one removes
// it). Call before Execute.
void SetRun(std::string path, RunFunc run);
// The installed run step, or nullptr.
const RunFunc* FindRun(std::string_view path);
// Installs the run steps built so far (called once by Execute before the tree runs).
void InstallRuns();
// Fails, naming every such path, when a run step is installed for a path that is no command of
// `root` (spelt exactly as PathOf writes it). Execute checks against the tree with every switch
// on and does not start when this fails, so a misspelt path cannot leave a command unwired.
Result<void> CheckInstalledRuns(shell::Command& root);

using PreRunCheck = std::function<Result<void>(shell::Command& cmd, const shell::Args& args)>;
void SetPreRunCheck(PreRunCheck check);
// A check that may run beside the command's own work (shell::BesideFunc): it changes no shared
// state itself and returns what must still happen on the command's thread.
void SetBesidePreRunCheck(shell::BesideFunc check);
// The pre-run step of the checked commands: the installed check, or success.
Result<void> RunPreRunCheck(shell::Command& cmd, const shell::Args& args);
// The same check as the preRunBeside step of the commands whose local work runs beside it.
Result<std::function<void()>> RunPreRunCheckBeside(shell::Command& cmd, const shell::Args& args);

// The coded error of a command whose behaviour is not built yet: "not_implemented",
// "This command is not available yet", with the trace of ctx.
Err NotImplemented(const Context& ctx);

// The path of a command below the root ("request create"; "" for the root).
std::string PathOf(const shell::Command& cmd);

}  // namespace tess::cli::commands

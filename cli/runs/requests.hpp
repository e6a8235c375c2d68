#pragma once
// The signature-request commands: request, request create, and the management commands list,
// remind, edit, edit add-file, cancel and cancel-all. The command tree plugs them in by command
// path (cli/commands/registry.hpp).

#include "base/result.hpp"
#include "cli/shell/command.hpp"

namespace tess::cli::runs {

Result<void> RunRequest(shell::Command& cmd, const shell::Args& args);
Result<void> RunRequestCreate(shell::Command& cmd, const shell::Args& args);
Result<void> RunRequestList(shell::Command& cmd, const shell::Args& args);
Result<void> RunRequestDownloadEvidence(shell::Command& cmd, const shell::Args& args);
Result<void> RunRequestRemind(shell::Command& cmd, const shell::Args& args);
Result<void> RunRequestEdit(shell::Command& cmd, const shell::Args& args);
Result<void> RunRequestAddFile(shell::Command& cmd, const shell::Args& args);
Result<void> RunRequestCancel(shell::Command& cmd, const shell::Args& args);
Result<void> RunRequestCancelAll(shell::Command& cmd, const shell::Args& args);

}  // namespace tess::cli::runs

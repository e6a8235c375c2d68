#pragma once
// The commands that call the signing-process and QES operations of a logged-in platform API
// client directly: `qes check` and `signing-process cancel`, `create`, `get`, `list`. The command
// tree plugs these in by command path (cli/commands/registry.hpp).

#include "base/result.hpp"
#include "cli/shell/command.hpp"

namespace tess::cli::runs {

// `qes check --mobile-number N`: the number's QES readiness per jurisdiction, as indented JSON.
Result<void> RunQESCheck(shell::Command& cmd, const shell::Args& args);

// `signing-process cancel <id> [--note N]`: prints nothing on success.
Result<void> RunSigningProcessCancel(shell::Command& cmd, const shell::Args& args);
// `signing-process create --name N [--is-individual]`: the new process as JSON.
Result<void> RunSigningProcessCreate(shell::Command& cmd, const shell::Args& args);
// `signing-process get <id>`: the process as JSON.
Result<void> RunSigningProcessGet(shell::Command& cmd, const shell::Args& args);
// `signing-process list [--page] [--size] [--sort] [--order]`: one page of processes as JSON.
Result<void> RunSigningProcessList(shell::Command& cmd, const shell::Args& args);

}  // namespace tess::cli::runs

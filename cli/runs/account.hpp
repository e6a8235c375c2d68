#pragma once
// The account commands that talk to the platform directly through a logged-in platform API
// client (health, ping, user), and the pre-run client-configuration check of every checked
// command. The command tree plugs these in by command path (cli/commands/registry.hpp).

#include <functional>

#include "base/result.hpp"
#include "cli/shell/command.hpp"

namespace tess::cli::runs {

// `health`: the platform's dependencies as a JSON array, indented by two spaces.
Result<void> RunHealth(shell::Command& cmd, const shell::Args& args);
// `ping`: the platform's reply text as it came, then a line break.
Result<void> RunPing(shell::Command& cmd, const shell::Args& args);
// `user`: the authenticated user, with its identities, as indented JSON.
Result<void> RunUser(shell::Command& cmd, const shell::Args& args);

// The pre-run step of the checked commands: fetch the platform's client configuration, check
// the client version against it and complete the process-wide configuration (cli/api).
Result<void> PreRunCheck(shell::Command& cmd, const shell::Args& args);
// The same check in the form that may run beside the command's work (shell::BesideFunc).
Result<std::function<void()>> PreRunCheckBeside(shell::Command& cmd, const shell::Args& args);

}  // namespace tess::cli::runs

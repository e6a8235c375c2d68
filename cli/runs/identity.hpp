#pragma once
// The identity commands: start an identification of a signer and read its state.

#include "base/result.hpp"
#include "cli/shell/command.hpp"

namespace tess::cli::runs {

Result<void> RunIdentityCreate(shell::Command& cmd, const shell::Args& args);
Result<void> RunIdentityStatus(shell::Command& cmd, const shell::Args& args);

}  // namespace tess::cli::runs

#pragma once
// Flag groups that several commands register: signature position, preparation and password.

#include "cli/shell/command.hpp"

namespace tess::cli::commands {

void AddSignaturePositionFlags(shell::Command& cmd);
// The preparation flags, then the password flags.
void AddPrepareFlags(shell::Command& cmd);
void AddPasswordFlags(shell::Command& cmd);

}  // namespace tess::cli::commands

#pragma once
// Shell completion scripts, generated from the command tree: they complete command names and
// flags (hidden commands and flags left out) and fall back to file names for arguments and flag
// values. The scripts are self-contained and never call the program back.

#include <string>

namespace tess::cli::shell {

class Command;

std::string BashCompletion(const Command& root);
std::string ZshCompletion(const Command& root, bool descriptions = true);
std::string FishCompletion(const Command& root, bool descriptions = true);
std::string PowerShellCompletion(const Command& root, bool descriptions = true);

// Adds the `completion` command (subcommands bash, zsh, fish, powershell) under root.
void AddCompletionCommand(Command& root);

}  // namespace tess::cli::shell

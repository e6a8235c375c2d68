#pragma once
// The document commands that run through the document service: registration (register,
// certify, sign, retract, seal, revoke), delete-access, prepare, and the local document commands
// (hash, info, has-pades-signatures, generate-keys, export) and verify. The command tree plugs them in by
// command path (cli/commands/registry.hpp).

#include "base/result.hpp"
#include "cli/shell/command.hpp"

namespace tess::cli::runs {

Result<void> RunRegister(shell::Command& cmd, const shell::Args& args);
Result<void> RunCertify(shell::Command& cmd, const shell::Args& args);
Result<void> RunSign(shell::Command& cmd, const shell::Args& args);
Result<void> RunRetract(shell::Command& cmd, const shell::Args& args);
Result<void> RunSeal(shell::Command& cmd, const shell::Args& args);
Result<void> RunRevoke(shell::Command& cmd, const shell::Args& args);
Result<void> RunDeleteAccess(shell::Command& cmd, const shell::Args& args);
Result<void> RunPrepare(shell::Command& cmd, const shell::Args& args);
Result<void> RunHash(shell::Command& cmd, const shell::Args& args);
Result<void> RunInfo(shell::Command& cmd, const shell::Args& args);
Result<void> RunHasPadesSignatures(shell::Command& cmd, const shell::Args& args);
Result<void> RunGenerateKeys(shell::Command& cmd, const shell::Args& args);
Result<void> RunExport(shell::Command& cmd, const shell::Args& args);
// Prints the verification record; ends the process with status 2 when the document has no
// registration, 3 when it is registered but not verified or not authentic.
Result<void> RunVerify(shell::Command& cmd, const shell::Args& args);

// The file name a command takes from its argument: the text after its last path separator.
std::string FilenameOf(std::string_view arg);
// Where `prepare --output-dir` writes the document of `arg`: the folder joined with the last
// element of the argument's path (trailing slashes dropped); for a URL, of its path, so neither
// query nor fragment (which holds keys) becomes part of a file name.
std::string PrepareOutputPath(std::string_view outputDir, std::string_view arg);

}  // namespace tess::cli::runs

#pragma once
// The download command: the documents behind an archive, signature-request or one-shot link,
// decrypted, written to a file (staged, renamed only on success) or to standard output.

#include "base/result.hpp"
#include "cli/shell/command.hpp"

namespace tess::cli::runs {

Result<void> RunDownload(shell::Command& cmd, const shell::Args& args);

}  // namespace tess::cli::runs

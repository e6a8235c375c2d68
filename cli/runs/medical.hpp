#pragma once
// The medical document commands: the eprescription group and covid-cert.

#include <string>
#include <vector>

#include "base/result.hpp"
#include "erx/event.hpp"
#include "cli/shell/command.hpp"

namespace tess::cli::runs {

Result<void> RunERxCreate(shell::Command& cmd, const shell::Args& args);
Result<void> RunERxVerify(shell::Command& cmd, const shell::Args& args);
Result<void> RunERxRevoke(shell::Command& cmd, const shell::Args& args);
Result<void> RunERxCancel(shell::Command& cmd, const shell::Args& args);
Result<void> RunERxDispense(shell::Command& cmd, const shell::Args& args);
Result<void> RunERxLock(shell::Command& cmd, const shell::Args& args);
Result<void> RunERxUnlock(shell::Command& cmd, const shell::Args& args);
Result<void> RunCovidCert(shell::Command& cmd, const shell::Args& args);

// The medicine flag entries ("id:amount:id_type") as dispenses, each with `substitute`.
Result<std::vector<erx::Dispense>> ParseMedicines(const std::vector<std::string>& medicines,
                                                  const std::string& substitute);

}  // namespace tess::cli::runs

#pragma once
// The command tree of the program and the environment switches that shape it.

#include <memory>

#include "base/result.hpp"
#include "cli/config/config.hpp"
#include "cli/shell/command.hpp"

namespace tess::cli::commands {

// ENABLE_EPRESCRIPTION and ENABLE_COVID_CERTIFICATE, read once at start.
struct Switches {
  bool ePrescription = false;
  bool covidCertificate = false;
};
// Unset or empty means off; otherwise Go's boolean grammar. Failure: "Parsing <NAME> .env variable: "
// followed by the parser's text (ENABLE_EPRESCRIPTION is read first).
Result<Switches> ReadSwitches(const config::EnvLookup& env);
// The switches of this process (set by Execute; server mode reads them).
const Switches& EnabledSwitches();
void SetEnabledSwitches(Switches s);

// The root long help, with the program's name.
std::string RootLongHelp();

// Builds the root command with every command, flag and argument rule; the root's hooks
// (initConfig, initLogger) are registered too.
std::unique_ptr<shell::Command> NewRootCommand(const Switches& switches);

// Adds the `server` command with its flags (integrator-key only with the COVID certificate switch on).
void AddServerCommand(shell::Command& root, const Switches& switches);

}  // namespace tess::cli::commands

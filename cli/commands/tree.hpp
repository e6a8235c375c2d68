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

// Whether a run of `cmd`, its flags as parsed, writes document bytes to standard output: the
// command has a document output (`output`) that is left empty or "-", and neither sends its
// documents to a folder (`output-dir`) nor works on a hash alone (`hash`).
bool WritesDocumentToStdout(const shell::Command& cmd);

// Adds the `server` command with its flags (integrator-key only with the COVID certificate switch on).
void AddServerCommand(shell::Command& root, const Switches& switches);

}  // namespace tess::cli::commands

#pragma once
// The root command's set-up and the program's run: hooks, persistent flags, configuration
// resolution and the reporting of a failed command.

#include <functional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "cli/logs/logs.hpp"
#include "cli/shell/command.hpp"

namespace tess::cli::commands {

// Registers the persistent flags of the root command (bound to config::Process().Flags).
void AddPersistentFlags(shell::Command& root);
// Registers the initializers initConfig and initLogger, in that order.
void InstallRootHooks(shell::Command& root);

// The first initializer: resolves the flags against the TS_ variables and the environment table
// into config::Process(). An unknown environment writes "Error loading config: <text>" to
// standard error and ends the run with status 1 (no finalizers).
Result<void> initConfig();

// The second initializer, initLogger, sets up the process logger (cli/logs) from the verbose
// count; with --remote-logging it adds the handler of the installed remote-handler factory
// (none installed: local logging only) and registers its exit flush as the finalizer.
void SetRemoteHandlerFactory(logs::RemoteHandlerFactory factory);
// Replaces initLogger's work (for tests); the set-up receives the root command, so that it can
// register finalizers (root.OnFinalize).
using LoggerSetup = std::function<Result<void>(shell::Command& root)>;
void SetLoggerSetup(LoggerSetup setup);
// The default set-up described above.
Result<void> initLogger(shell::Command& root);

// Runs the program for one command line (without the program name) and returns the exit status:
// reads the environment switches, builds the tree, starts the run's trace, executes, and
// writes a failure to standard output (an `Error` as indented JSON, anything else as text).
int Execute(const std::vector<std::string>& args);

// The program entry: Execute under a top-level recovery. An unexpected internal failure that
// escapes the command is written to standard error after "Something went wrong" and fails the
// run with status 1.
int Main(const std::vector<std::string>& args);

}  // namespace tess::cli::commands

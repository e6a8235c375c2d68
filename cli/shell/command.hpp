#pragma once
// The command tree: nested commands with persistent and local flags, argument rules, pre-run
// and run steps, the initializer and finalizer hooks of the root, help, version and the
// `help` and `completion` commands.
//
// Executing the root for one command line:
//   1. the command is found by its path (flags may come anywhere; an unknown word at the root is
//      "unknown command"), and its flags are parsed (its own and those inherited from parents);
//   2. `--help` prints the command's help, `--version` (root only) the version line, and a command
//      without a run step prints its help; the hooks do not run then;
//   3. otherwise: the initializers, then (however the command ends) the finalizers; in between
//      the argument rule, the pre-run step, the required-flag check and the run step.
// A failure is reported on the error stream as "Error: " and its text, then the command's usage
// (for a command that was not found: a hint to run --help instead), and returned.
// An ExitStatus failure ends the run at once with that status: nothing is printed and the
// finalizers do not run.

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/result.hpp"
#include "cli/shell/flags.hpp"

namespace tess::cli::shell {

class Command;

using Args = std::vector<std::string>;
// The run and pre-run steps: the command (its context, flags and streams) and the positional arguments.
using RunFunc = std::function<Result<void>(Command& cmd, const Args& args)>;
// An argument rule: fails with the framework's message when the arguments do not fit.
using ArgsRule = std::function<Result<void>(const Command& cmd, const Args& args)>;
using Hook = std::function<Result<void>()>;
// A pre-run step that may run beside the run step, on a thread of its own. It changes no shared
// state itself: what it must still do on the command's thread (take its answer into the
// settings) it returns as the finishing step.
using BesideFunc = std::function<Result<std::function<void()>>(Command& cmd, const Args& args)>;

// A request to end the process with `status` at once (no error output, no finalizers).
struct ExitStatus {
  int status = 1;
  std::string Text() const;
};
Err ExitWith(int status);
// The status when err is (exactly) an ExitStatus.
std::optional<int> ExitStatusOf(const Err& err);

// Flushes `out` and reports whether everything written to it arrived: for the process's standard
// output the C stream beneath is flushed and checked too. The error names the system's reason.
Result<void> CheckWritten(std::ostream& out);

// Argument rules. A command without a rule accepts any arguments, except the root (and only the
// root) of a tree with subcommands, which refuses unknown words as "unknown command".
ArgsRule NoArgs();                   // unknown command "<arg>" for "<path>"
ArgsRule ArbitraryArgs();
ArgsRule ExactArgs(int n);           // accepts <n> arg(s), received <m>
ArgsRule MaximumNArgs(int n);        // accepts at most <n> arg(s), received <m>
ArgsRule MinimumNArgs(int n);        // requires at least <n> arg(s), only received <m>
ArgsRule RangeArgs(int min, int max);  // accepts between <min> and <max> arg(s), received <m>

class Command {
 public:
  // `use`: the use line; its first word is the command's name.
  explicit Command(std::string use, std::string shortHelp = "", std::string longHelp = "");
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  ~Command();

  std::string use;
  std::string shortHelp;
  std::string longHelp;
  std::string example;
  // Root only: the version shown by --version ("<name> version <version>").
  std::string version;
  bool hidden = false;
  ArgsRule args;
  RunFunc preRun;
  // Instead of preRun: started where preRun would run, and running while the run step does the
  // work it can do without a side effect. The run step calls AwaitPreRun() before it writes
  // anything or sends a request; when the step fails, the command fails with its error as if it
  // had run first, whatever the run step returned.
  BesideFunc preRunBeside;
  RunFunc run;

  // Adds a subcommand and returns it.
  Command& Add(std::unique_ptr<Command> sub);
  Command& Add(std::string use, std::string shortHelp = "", std::string longHelp = "");

  std::string Name() const;
  std::string CommandPath() const;
  // The parent's path, the use line, and " [flags]" when the command has flags to show.
  std::string UseLine() const;
  Command* Parent() const { return parent_; }
  Command& Root();
  const Command& Root() const;
  // Subcommands sorted by name.
  std::vector<Command*> Commands() const;
  Command* Child(std::string_view name) const;
  // The command at a path of names below this one ("request edit add-file"), or nullptr.
  Command* FindPath(std::string_view path);
  bool Runnable() const { return static_cast<bool>(run); }
  bool HasSubCommands() const { return !children_.empty(); }
  // Listed in help: not hidden, not the help command, runnable or with listed subcommands.
  bool IsAvailable() const;
  bool HasAvailableSubCommands() const;

  // Flags of this command only; persistent ones are inherited by every subcommand.
  FlagSet& Flags() { return local_; }
  FlagSet& PersistentFlags() { return persistent_; }
  const FlagSet& Flags() const { return local_; }
  const FlagSet& PersistentFlags() const { return persistent_; }
  // A flag visible to this command: its own (local, then persistent), then the parents' persistent ones.
  Flag* LookupFlag(std::string_view name) const;
  Flag* LookupShortFlag(std::string_view shorthand) const;
  // Every flag the command accepts, each name once, sorted by name.
  std::vector<const Flag*> AllFlags() const;
  std::vector<const Flag*> LocalFlags() const;      // own local and persistent flags
  std::vector<const Flag*> InheritedFlags() const;  // the parents' persistent flags not shadowed
  // Reads by name over every flag the command accepts.
  Result<std::string> FlagString(std::string_view name) const;
  Result<bool> FlagBool(std::string_view name) const;

  // Root only: hooks, context and streams (subcommands use the root's).
  void OnInitialize(Hook h);
  void OnFinalize(Hook h);
  // Root only: the command being executed (set once its flags are parsed, before the
  // initializers run), or nullptr outside an execution.
  const Command* Executing() const;
  void SetContext(Context ctx);
  const Context& Ctx() const;
  void SetOut(std::ostream& out);
  void SetErr(std::ostream& err);
  std::ostream& Out() const;
  std::ostream& Err() const;
  // Writes `text` to Out() and flushes it; a write that did not reach its destination (a full
  // disk, say) is the error.
  Result<void> Print(std::string_view text) const;

  std::string UsageString() const;
  std::string HelpString() const;

  // Waits for the pre-run step started beside this run (preRunBeside) and finishes it on this
  // thread; its result, again on every later call. Without such a step: success at once.
  Result<void> AwaitPreRun();

  // Root only: runs the tree once for a command line (without the program name).
  Result<void> Execute(const Args& args);

  // Root only: adds the framework's `help` and `completion` commands (Execute does it when missing).
  void InitDefaultCommands();

 private:
  struct Hooks;
  struct PendingPreRun;
  Result<void> executeCommand(const Args& rest);
  void ensureDefaultFlags();
  std::vector<const Flag*> collect(bool local, bool inherited) const;

  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  FlagSet local_;
  FlagSet persistent_;
  std::unique_ptr<Hooks> hooks_;  // root only
  std::shared_ptr<PendingPreRun> pendingPreRun_;  // while a preRunBeside step is out
  bool defaultFlagsAdded_ = false;
  bool helpCommand_ = false;
  friend struct Finder;
};

}  // namespace tess::cli::shell

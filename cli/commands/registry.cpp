/*
 * Holds two process-wide slots: a table of run steps keyed by command path, and one pre-run check.
 * The dispatch step in the tree looks a command up under the path PathOf gives it. The check is
 * stored in its beside form, so a plain check is wrapped to return no finish step, and
 * RunPreRunCheck runs a beside check and then its finish step at once. Neither slot is locked, so
 * installing must be over before a command runs.
 */
#include "cli/commands/registry.hpp"

#include <map>

#include "platform/errors/errors.hpp"

namespace tess::cli::commands {
namespace {

// The transparent comparator lets FindRun search with a string_view without building a string.
std::map<std::string, RunFunc, std::less<>>& runs() {
  static std::map<std::string, RunFunc, std::less<>> table;
  return table;
}

shell::BesideFunc& preRunCheck() {
  static shell::BesideFunc check;
  return check;
}

}  // namespace

void SetRun(std::string path, RunFunc run) {
  if (!run) {
    runs().erase(path);
    return;
  }
  runs()[std::move(path)] = std::move(run);
}

const RunFunc* FindRun(std::string_view path) {
  auto& t = runs();
  auto it = t.find(path);
  return it == t.end() ? nullptr : &it->second;
}

Result<void> CheckInstalledRuns(shell::Command& root) {
  std::string unknown;
  for (const auto& [path, run] : runs()) {
    const shell::Command* c = root.FindPath(path);
    // Finding a command is not enough: dispatch looks up the exact text of PathOf, so the key must
    // equal it.
    if (c != nullptr && PathOf(*c) == path) continue;
    unknown += unknown.empty() ? "" : ", ";
    unknown += "\"" + path + "\"";
  }
  if (unknown.empty()) return {};
  return fail("run steps installed for paths that are no command: " + unknown);
}

void SetPreRunCheck(PreRunCheck check) {
  if (!check) {
    preRunCheck() = nullptr;
    return;
  }
  preRunCheck() = [check = std::move(check)](shell::Command& cmd,
                                             const shell::Args& args) -> Result<std::function<void()>> {
    if (auto r = check(cmd, args); !r) return fail(r.error());
    return std::function<void()>();
  };
}

void SetBesidePreRunCheck(shell::BesideFunc check) { preRunCheck() = std::move(check); }

Result<std::function<void()>> RunPreRunCheckBeside(shell::Command& cmd, const shell::Args& args) {
  if (const auto& check = preRunCheck()) return check(cmd, args);
  return std::function<void()>();
}

Result<void> RunPreRunCheck(shell::Command& cmd, const shell::Args& args) {
  auto finish = RunPreRunCheckBeside(cmd, args);
  if (!finish) return fail(finish.error());
  if (*finish) (*finish)();
  return {};
}

Err NotImplemented(const Context& ctx) {
  return platform::errors::NewError(ctx, "not_implemented", "This command is not available yet");
}

std::string PathOf(const shell::Command& cmd) {
  std::string path;
  // Stops before the root, whose name stays out: "create" first, then "request create".
  for (const shell::Command* c = &cmd; c->Parent() != nullptr; c = c->Parent()) {
    path = path.empty() ? c->Name() : c->Name() + " " + path;
  }
  return path;
}

}  // namespace tess::cli::commands

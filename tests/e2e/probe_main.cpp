// A test build of the program: the real command tree and program entry, with run steps that
// show what the shell resolved and that exercise its failure paths. The end-to-end tests run it
// beside the real binary.
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/commands/registry.hpp"
#include "cli/commands/root.hpp"
#include "cli/config/config.hpp"

using namespace tess;
using namespace tess::cli;

int main(int argc, char** argv) {
  auto finalizerNote = [](shell::Command& cmd) {
    cmd.Root().OnFinalize([]() -> Result<void> {
      std::cerr << "finalizer ran\n";
      return {};
    });
  };
  // `user`: the resolved settings.
  commands::SetRun("user", [finalizerNote](shell::Command& cmd, const shell::Args&) -> Result<void> {
    finalizerNote(cmd);
    const auto& s = config::Process();
    const auto p = config::GetClientConfig();
    cmd.Out() << "env=" << s.Flags.Env << "\n"
              << "api=" << p.ApiURL << "\n"
              << "zuv=" << p.ZUVApiURL << "\n"
              << "identity=" << p.IdentityServerURL << "\n"
              << "auth=" << p.AuthValue << "\n"
              << "tenant=" << p.Tenant << "\n"
              << "table-api=" << config::GetConfig(s.Flags.Env)->ApiURL << "\n";
    return {};
  });
  // `health`: an unexpected internal failure.
  commands::SetRun("health", [](shell::Command&, const shell::Args&) -> Result<void> {
    throw std::out_of_range("index out of range [3] with length 2");
  });
  // `ping`: a command that ends the process itself with status 3.
  commands::SetRun("ping", [finalizerNote](shell::Command& cmd, const shell::Args&) -> Result<void> {
    finalizerNote(cmd);
    cmd.Out() << "{}\n";
    return fail(shell::ExitWith(3));
  });
  // `info`: a plain error after the finalizer was registered.
  commands::SetRun("info", [finalizerNote](shell::Command& cmd, const shell::Args&) -> Result<void> {
    finalizerNote(cmd);
    return fail("plain failure & <text>");
  });
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return commands::Main(args);
}

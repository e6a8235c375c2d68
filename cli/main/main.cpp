// The program entry of tessellarium.
#include <string>
#include <vector>

#include "cli/commands/root.hpp"

namespace tess::cli {
void InstallPlatformRuns();  // platform_runs.cpp
}

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  tess::cli::InstallPlatformRuns();
  return tess::cli::commands::Main(args);
}

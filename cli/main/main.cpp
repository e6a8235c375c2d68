// The program entry of tessellarium.
#include <string>
#include <vector>

#include <cstdio>

#include <openssl/crypto.h>

#include "cli/commands/root.hpp"
#include "cli/service/service.hpp"

namespace tess::cli {
void InstallPlatformRuns();  // platform_runs.cpp
}

int main(int argc, char** argv) {
  // OpenSSL would free all its tables at exit (a handler it registers on first use); the memory
  // goes with the process anyway, so no command pays for that walk. The flag changes nothing else
  // and must come before OpenSSL's first use.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  // The ePrescription tamper checks' built-in intermediate must parse before any command runs.
  if (auto r = tess::cli::service::LoadReplacementIntermediate(); !r) {
    std::fprintf(stderr, "fatal: %s\n", r.error().text().c_str());
    return 1;
  }
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  tess::cli::InstallPlatformRuns();
  return tess::cli::commands::Main(args);
}

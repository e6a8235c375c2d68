// bench_archive_platform: the fake platform of bench/archive_platform.hpp as a program, for
// bench/sign_archived.sh. Listens on 127.0.0.1 at a port the system chooses, prints
// "listening on URL" and serves until it gets SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>

#include "bench/archive_platform.hpp"

int main() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // the server threads inherit the mask

  tess::bench::ArchivePlatform platform;
  if (!platform.Start()) {
    std::fprintf(stderr, "bench_archive_platform: cannot start\n");
    return 1;
  }
  std::printf("listening on %s\n", platform.fake.URL().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}

// bench_archive_platform: the fake platform of bench/archive_platform.hpp as a program, for
// bench/sign_archived.sh.
//   bench_archive_platform [--host 127.0.0.1] [--port 0]
// Prints "listening on URL" and serves until it gets SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bench/archive_platform.hpp"

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--host" && i + 1 < argc) {
      host = argv[++i];
    } else if (a == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: bench_archive_platform [--host HOST] [--port PORT]\n");
      return 2;
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // the server threads inherit the mask

  tess::bench::ArchivePlatform platform;
  if (!platform.Start(host, port)) {
    std::fprintf(stderr, "bench_archive_platform: cannot start\n");
    return 1;
  }
  std::printf("listening on %s\n", platform.fake.URL().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}

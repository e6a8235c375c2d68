// fake-platform: the test stand-in for the platform as a program, for demos and manual runs.
//   fake-platform [--host 127.0.0.1] [--port 8081]
// Serves plausible answers for the calls built so far until it gets SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "tests/fakeplatform/document_routes.hpp"
#include "tests/fakeplatform/fake_platform.hpp"
#include "tests/fakeplatform/sign_platform.hpp"

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 8081;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--host" && i + 1 < argc) {
      host = argv[++i];
    } else if (a == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else {
      fmt::print(stderr, "usage: fake-platform [--host HOST] [--port PORT]\n");
      return 2;
    }
  }

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // the server threads inherit the mask

  auto pki = tess::fakeplatform::TestPKI::Make();
  if (!pki) {
    fmt::print(stderr, "fake-platform: {}\n", pki.error().text());
    return 1;
  }
  tess::fakeplatform::SignPlatform signing(*pki);  // outlives the server
  tess::fakeplatform::DocumentRoutes documents;   // outlives the server
  tess::fakeplatform::FakePlatform fake;
  fake.InstallDefaults();
  signing.Install(fake);
  documents.Install(fake);
  if (auto r = fake.Start(host, port); !r) {
    fmt::print(stderr, "fake-platform: {}\n", r.error().text());
    return 1;
  }
  fmt::print("fake-platform listening on {}\n", fake.URL());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&set, &sig);
  fake.Stop();
  return 0;
}

// fake-platform: the test stand-in for the platform as a program, for demos and manual runs.
//   fake-platform [--host 127.0.0.1] [--port 8081] [--template FRAME.pdf] [--statuses pending,success]
//                 [--discard-uploads]
// With --template, the user's digital archive names that frame template, served by this program;
// --statuses sets the registration status answers in order (comma-separated; default
// "pending,success").
// Serves plausible answers for the calls built so far until it gets SIGINT or SIGTERM. What it
// is given it keeps: stored documents, short links that resolve to them, and a verification
// record for each registration (claims signed by its own test keys), which a revocation extends.
// It accepts any credentials. With --discard-uploads a document stored in the platform's own
// storage is answered with an id but not kept (a benchmark that stores hundreds of megabytes a run
// and never reads them back would otherwise hold them all).

#include <atomic>
#include <csignal>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "tests/fakeplatform/fake_platform.hpp"
#include "tests/fakeplatform/standalone_platform.hpp"

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 8081;
  std::string templatePath;
  std::string statuses;
  bool discardUploads = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--host" && i + 1 < argc) {
      host = argv[++i];
    } else if (a == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (a == "--template" && i + 1 < argc) {
      templatePath = argv[++i];
    } else if (a == "--statuses" && i + 1 < argc) {
      statuses = argv[++i];
    } else if (a == "--discard-uploads") {
      discardUploads = true;
    } else {
      fmt::print(stderr,
                 "usage: fake-platform [--host HOST] [--port PORT] [--template FRAME.pdf] [--statuses LIST] "
                 "[--discard-uploads]\n");
      return 2;
    }
  }

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // the server threads inherit the mask

  auto served = tess::fakeplatform::StandalonePlatform::Make();  // outlives the server
  if (!served) {
    fmt::print(stderr, "fake-platform: {}\n", served.error().text());
    return 1;
  }
  auto& routes = **served;
  if (!statuses.empty()) {
    routes.documents.statuses.clear();
    std::stringstream list(statuses);
    for (std::string one; std::getline(list, one, ',');) routes.documents.statuses.push_back(one);
  }
  std::string templatePdf;
  if (!templatePath.empty()) {
    std::ifstream in(templatePath, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (!in || bytes.str().empty()) {
      fmt::print(stderr, "fake-platform: cannot read template {}\n", templatePath);
      return 1;
    }
    templatePdf = bytes.str();
  }
  tess::fakeplatform::FakePlatform fake;
  routes.Install(fake, templatePdf);
  // Nobody asks this program what it received: an upload is kept once, as a stored document.
  fake.RecordRequests(false);
  if (discardUploads) {
    // The newest route answers: an id, nothing kept.
    auto next = std::make_shared<std::atomic<long>>(0);
    fake.On("POST", "/storage", [next](const tess::fakeplatform::Recorded&, const std::smatch&) {
      return tess::fakeplatform::Answer::JSON(tess::fakeplatform::Json(fmt::format("discarded-{}", ++*next)));
    });
  }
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

// fake-platform: the test stand-in for the platform as a program, for demos and manual runs.
//   fake-platform [--host 127.0.0.1] [--port 8081] [--template FRAME.pdf] [--statuses pending,success]
// With --template, the user's digital archive names that frame template, served by this program;
// --statuses sets the registration status answers in order (comma-separated; default
// "pending,success").
// Serves plausible answers for the calls built so far until it gets SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "tests/fakeplatform/document_routes.hpp"
#include "tests/fakeplatform/fake_platform.hpp"
#include "tests/fakeplatform/sign_platform.hpp"
#include "tests/fakeplatform/template_routes.hpp"

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 8081;
  std::string templatePath;
  std::string statuses;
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
    } else {
      fmt::print(stderr, "usage: fake-platform [--host HOST] [--port PORT] [--template FRAME.pdf] [--statuses LIST]\n");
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
  if (!statuses.empty()) {
    documents.statuses.clear();
    std::stringstream list(statuses);
    for (std::string one; std::getline(list, one, ',');) documents.statuses.push_back(one);
  }
  documents.Install(fake);
  tess::fakeplatform::TemplateRoutes templates;  // outlives the server
  if (!templatePath.empty()) {
    std::ifstream in(templatePath, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (!in || bytes.str().empty()) {
      fmt::print(stderr, "fake-platform: cannot read template {}\n", templatePath);
      return 1;
    }
    templates.templatePdf = bytes.str();
    templates.Install(fake, documents);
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

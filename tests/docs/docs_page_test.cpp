// The documentation page of `tessellarium server` as a person sees it: the real server on a free
// loopback port (against the fake platform), the page loaded in headless Chromium with no network
// beyond that server, the viewer's rendering read through the DevTools protocol, a screenshot
// checked for content; and the OpenAPI description the server serves, run through an OpenAPI
// linter from npm.
//
// Chromium is found through TESS_CHROMIUM (a path) or on PATH as "chromium" or
// "chromium-browser". A missing browser or linter fails the tests: scripts/install-deps.sh
// installs both.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb_image.h>

#include "tests/e2e/process.hpp"
#include "tests/e2e/server_harness.hpp"
#include "tests/e2e/test_files.hpp"
#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::docs_test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

bool isExecutable(const std::string& p) { return !p.empty() && ::access(p.c_str(), X_OK) == 0 && !fs::is_directory(p); }

// The first executable `name` in the directories of PATH; "" when there is none.
std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / name;
    if (isExecutable(candidate.string())) return candidate.string();
  }
  return "";
}

constexpr const char* kNoChromium =
    "no Chromium: install the Debian package chromium (scripts/install-deps.sh) or set TESS_CHROMIUM to the "
    "browser's path; found: ";

std::string findChromium() {
  if (const char* set = std::getenv("TESS_CHROMIUM"); set != nullptr && *set != '\0') return set;
  for (const char* name : {"chromium", "chromium-browser"}) {
    if (auto p = onPath(name); !p.empty()) return p;
  }
  return "";
}

// Arguments and environment made ready before fork, so the child only calls exec.
struct Exec {
  std::vector<std::string> args, envs;
  std::vector<char*> argv, envp;
  Exec(std::vector<std::string> a, const std::map<std::string, std::string>& env) : args(std::move(a)) {
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);
  }
};

// A program running in the background in a process group of its own, its output in files; the
// group is ended (SIGTERM, then SIGKILL) when the object goes.
class Background {
 public:
  // `extraFds`: descriptors the child gets as 3, 4, ... (in order).
  bool Start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
             const fs::path& out, const fs::path& err, const std::vector<int>& extraFds = {}) {
    Exec ex(args, env);
    // Moved above every number the child's dup2 calls write to, so none overwrites another.
    std::vector<int> high;
    for (int fd : extraFds) high.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, 10 + int(extraFds.size())));
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::dup2(devnull, 0);
      ::dup2(o, 1);
      ::dup2(e, 2);
      for (std::size_t i = 0; i < high.size(); ++i) ::dup2(high[i], 3 + int(i));
      ::execve(ex.argv[0], ex.argv.data(), ex.envp.data());
      ::_exit(127);
    }
    if (pid_ > 0) ::setpgid(pid_, pid_);
    for (int fd : high) ::close(fd);
    ::close(o);
    ::close(e);
    ::close(devnull);
    return pid_ > 0;
  }
  bool Exited() {
    if (pid_ <= 0) return true;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    return false;
  }
  bool WaitExit(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!Exited()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    if (!WaitExit(3s)) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  ~Background() { Stop(); }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A Chromium driven over the DevTools protocol on a pipe (--remote-debugging-pipe): commands go
// to its descriptor 3, answers and events come from its descriptor 4, each message one JSON text
// ended by a NUL byte.
class DevTools {
 public:
  bool Launch(const std::string& chromium, std::vector<std::string> flags, const std::map<std::string, std::string>& env,
              const fs::path& dir) {
    ::signal(SIGPIPE, SIG_IGN);  // a browser gone is seen as a failed write
    int toBrowser[2], fromBrowser[2];
    if (::pipe2(toBrowser, O_CLOEXEC) != 0 || ::pipe2(fromBrowser, O_CLOEXEC) != 0) return false;
    flags.insert(flags.begin(), chromium);
    flags.push_back("--remote-debugging-pipe");
    flags.push_back("about:blank");
    bool ok = proc_.Start(flags, env, dir / "chromium.out", dir / "chromium.err", {toBrowser[0], fromBrowser[1]});
    ::close(toBrowser[0]);
    ::close(fromBrowser[1]);
    out_ = toBrowser[1];
    in_ = fromBrowser[0];
    return ok;
  }

  // Sends one command and waits for its answer; every event read meanwhile is kept in Events.
  // Failure (no answer in time, the browser gone, an error answer): the error's text.
  std::pair<Json, std::string> Call(const std::string& method, Json params = Json::object(),
                                    const std::string& session = "", std::chrono::milliseconds limit = 15s) {
    const int id = ++lastId_;
    Json msg = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) msg["sessionId"] = session;
    std::string text = msg.dump();
    text.push_back('\0');
    for (std::size_t done = 0; done < text.size();) {
      ssize_t n = ::write(out_, text.data() + done, text.size() - done);
      if (n <= 0) return {Json(), method + ": the browser closed its pipe"};
      done += std::size_t(n);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      for (std::size_t nul; (nul = buf_.find('\0')) != std::string::npos;) {
        Json m = Json::parse(buf_.substr(0, nul), nullptr, false);
        buf_.erase(0, nul + 1);
        if (m.is_discarded()) continue;
        if (m.contains("id") && m["id"] == id) {
          if (m.contains("error")) return {Json(), method + ": " + m["error"].dump()};
          return {m.value("result", Json::object()), ""};
        }
        if (m.contains("method")) Events.push_back(std::move(m));
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {Json(), method + ": no answer in time"};
      pollfd p{in_, POLLIN, 0};
      if (::poll(&p, 1, int(left.count())) < 0 && errno != EINTR) return {Json(), method + ": poll failed"};
      if ((p.revents & (POLLIN | POLLHUP)) == 0) continue;
      char chunk[65536];
      ssize_t n = ::read(in_, chunk, sizeof chunk);
      if (n <= 0) return {Json(), method + ": the browser closed its pipe"};
      buf_.append(chunk, std::size_t(n));
    }
  }

  void Close() {
    if (out_ >= 0 && !proc_.Exited()) {
      (void)Call("Browser.close", Json::object(), "", 5s);
      proc_.WaitExit(5s);
    }
    proc_.Stop();
    if (out_ >= 0) ::close(out_);
    if (in_ >= 0) ::close(in_);
    out_ = in_ = -1;
  }
  ~DevTools() { Close(); }

  std::vector<Json> Events;

 private:
  Background proc_;
  int out_ = -1, in_ = -1;
  int lastId_ = 0;
  std::string buf_;
};

std::string collapseSpace(const std::string& s) {
  std::string out;
  bool space = false;
  for (char c : s) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\xa0') {
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

class DocsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / fmt::format("tess-docs-{}-{}", ::getpid(), counter++);
    fs::create_directories(dir);
    ASSERT_TRUE(fake.Start());
    fake.InstallDefaults();
    port = e2e::harness::freePort();
    ASSERT_TRUE(server.Start(e2e::harness::serverArgs(fake.URL(), port)));
    ASSERT_TRUE(server.WaitListening(port)) << server.Err();
    base = fmt::format("http://127.0.0.1:{}/", port);
  }
  void TearDown() override {
    server.Stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Flags for a headless Chromium that reaches nothing but the server on loopback.
  std::vector<std::string> chromiumFlags() const {
    std::vector<std::string> f = {"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                  "--user-data-dir=" + (dir / "profile").string(),
                                  // Every host name fails to resolve; the server is reached by address.
                                  "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"};
    // Chromium's sandbox does not start as root; a normal user keeps it.
    if (::geteuid() == 0) f.push_back("--no-sandbox");
    return f;
  }
  std::map<std::string, std::string> chromiumEnv() const {
    auto env = e2e::BaseEnv();
    env["HOME"] = dir.string();
    return env;
  }
  // GET of a path of the server, the body saved in a file.
  e2e::ProcessResult fetch(const std::string& path, const fs::path& to) {
    e2e::ProcessOptions o;
    o.argv = {"/usr/bin/curl", "-sS", "-f", "-o", to.string(), base + path.substr(1)};
    o.env = e2e::BaseEnv();
    auto r = e2e::RunProcess(o);
    if (!r) {
      e2e::ProcessResult failed;
      failed.err = r.error().text();
      return failed;
    }
    return *r;
  }

  static inline int counter = 0;
  fs::path dir;
  fakeplatform::FakePlatform fake;
  e2e::harness::ServerProcess server;
  int port = 0;
  std::string base;
};

TEST_F(DocsPage, ViewerRendersTheDescriptionWithNoOtherNetwork) {
  const std::string chromium = findChromium();
  ASSERT_TRUE(isExecutable(chromium)) << kNoChromium << chromium;
  fs::path spec = dir / "openapi.yaml";
  auto got = fetch("/openapi.yaml", spec);
  ASSERT_EQ(got.status, 0) << got.err;

  DevTools dt;
  ASSERT_TRUE(dt.Launch(chromium, chromiumFlags(), chromiumEnv(), dir));
  auto [target, e1] = dt.Call("Target.createTarget", {{"url", "about:blank"}});
  ASSERT_EQ(e1, "") << e2e::ReadFile(dir / "chromium.err");
  auto [attached, e2] = dt.Call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}});
  ASSERT_EQ(e2, "");
  const std::string session = attached["sessionId"];
  for (const char* domain : {"Network.enable", "Runtime.enable", "Page.enable"}) {
    ASSERT_EQ(dt.Call(domain, Json::object(), session).second, "") << domain;
  }
  auto [nav, e3] = dt.Call("Page.navigate", {{"url", base}}, session);
  ASSERT_EQ(e3, "");
  ASSERT_FALSE(nav.contains("errorText")) << nav.dump();

  // The viewer renders into its element's shadow root once it has fetched and parsed the
  // description; the page itself holds none of the description's texts.
  const std::string probe = R"js(JSON.stringify((() => {
      const v = document.querySelector('rapi-doc');
      return {defined: !!customElements.get('rapi-doc'),
              rendered: v && v.shadowRoot ? v.shadowRoot.textContent : '',
              page: document.documentElement.outerHTML};
    })()))js";
  Json state;
  const std::string firstSummary = "The platform's service statuses";
  for (int i = 0; i < 200; ++i) {
    auto [r, err] = dt.Call("Runtime.evaluate", {{"expression", probe}, {"returnByValue", true}}, session);
    ASSERT_EQ(err, "");
    state = Json::parse(r["result"].value("value", std::string("{}")));
    if (state.value("rendered", std::string()).find(firstSummary) != std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(state.value("defined", false)) << "the viewer's element was never defined";
  const std::string rendered = collapseSpace(state.value("rendered", std::string()));
  ASSERT_NE(rendered.find(firstSummary), std::string::npos) << "the viewer did not render the description:\n"
                                                             << rendered.substr(0, 2000);
  EXPECT_EQ(state.value("page", std::string()).find(firstSummary), std::string::npos);

  // The title, version, every tag and the summary of every described operation are on the page.
  std::vector<std::string> wanted = {"tessellarium local API", "1.13.0"};
  std::regex summary("^      summary: (.+)$"), tagLine("^  - name: (.+)$");
  std::istringstream lines(e2e::ReadFile(spec));
  int operations = 0;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, summary)) {
      wanted.push_back(collapseSpace(m[1]));
      ++operations;
    } else if (std::regex_match(line, m, tagLine)) {
      wanted.push_back(m[1]);
    }
  }
  EXPECT_GE(operations, 23);
  for (const auto& w : wanted) EXPECT_NE(rendered.find(w), std::string::npos) << "not rendered: " << w;

  // Nothing but the server was asked for anything, every answer the page needed was a success,
  // no script failed.
  std::set<std::string> asked;
  for (const auto& ev : dt.Events) {
    const std::string method = ev.value("method", "");
    const Json& p = ev.contains("params") ? ev["params"] : Json::object();
    if (method == "Network.requestWillBeSent") {
      std::string url = p["request"].value("url", "");
      if (url.starts_with("data:") || url.starts_with("blob:")) continue;
      EXPECT_TRUE(url.starts_with(base)) << "the page asked for " << url;
      asked.insert(url.substr(base.size() - 1));
    } else if (method == "Network.responseReceived") {
      // The browser asks for a site icon on its own; the folder has none, so that one is a 404.
      const std::string url = p["response"].value("url", "");
      if (url == base + "favicon.ico") continue;
      int status = p["response"].value("status", 0);
      EXPECT_TRUE(status >= 200 && status < 300) << url << " answered " << status;
    } else if (method == "Network.loadingFailed") {
      ADD_FAILURE() << "loading failed: " << p.dump();
    } else if (method == "Runtime.exceptionThrown") {
      ADD_FAILURE() << "script error: " << p.dump().substr(0, 1000);
    }
  }
  EXPECT_TRUE(asked.contains("/")) << "asked: " << Json(asked).dump();
  EXPECT_TRUE(asked.contains("/rapidoc-min.js")) << "asked: " << Json(asked).dump();
  EXPECT_TRUE(asked.contains("/openapi.yaml")) << "asked: " << Json(asked).dump();
  dt.Close();
}

TEST_F(DocsPage, ScreenshotShowsTheRenderedPage) {
  const std::string chromium = findChromium();
  ASSERT_TRUE(isExecutable(chromium)) << kNoChromium << chromium;
  const fs::path shot = TESS_DOCS_SCREENSHOT;
  std::error_code ec;
  fs::remove(shot, ec);
  e2e::ProcessOptions o;
  o.argv = {chromium};
  for (auto& f : chromiumFlags()) o.argv.push_back(f);
  for (const char* f : {"--window-size=1280,900", "--hide-scrollbars", "--virtual-time-budget=15000"}) {
    o.argv.push_back(f);
  }
  o.argv.push_back("--screenshot=" + shot.string());
  o.argv.push_back(base);
  o.env = chromiumEnv();
  o.timeout = 90s;
  auto r = e2e::RunProcess(o);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->status, 0) << r->err;
  const std::string png = e2e::ReadFile(shot);
  ASSERT_GT(png.size(), 8u) << r->err;
  ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  int w = 0, h = 0, channels = 0;
  unsigned char* px = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()), int(png.size()), &w, &h,
                                            &channels, 3);
  ASSERT_NE(px, nullptr) << stbi_failure_reason();
  std::map<uint32_t, std::size_t> colours;
  for (std::size_t i = 0; i < std::size_t(w) * std::size_t(h); ++i) {
    ++colours[uint32_t(px[3 * i]) << 16 | uint32_t(px[3 * i + 1]) << 8 | px[3 * i + 2]];
  }
  stbi_image_free(px);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 900);
  std::size_t most = 0;
  for (const auto& [c, n] : colours) most = std::max(most, n);
  // Text in several colours on the dark background: many shades (anti-aliasing), and no single
  // colour covering nearly everything, as it would on an empty or unstyled page.
  EXPECT_GT(colours.size(), 64u);
  EXPECT_LT(double(most) / (double(w) * h), 0.95) << "one colour covers almost the whole screenshot";
}

TEST_F(DocsPage, ServedOpenAPIDescriptionPassesTheLinter) {
  const std::string linter = TESS_DOCS_LINTER;
  const std::string node = onPath("node");
  ASSERT_FALSE(node.empty()) << "no node on PATH (scripts/install-deps.sh installs nodejs)";
  ASSERT_TRUE(fs::exists(linter)) << "no linter at " << linter << ": the build runs npm ci for it (needs npm)";
  fs::path spec = dir / "openapi.yaml";
  auto got = fetch("/openapi.yaml", spec);
  ASSERT_EQ(got.status, 0) << got.err;

  e2e::ProcessOptions o;
  o.argv = {node, linter, "lint", "--config", std::string(TESS_SOURCE_DIR) + "/tests/docs/redocly.yaml",
            "--format=stylish", spec.string()};
  o.env = e2e::BaseEnv();
  o.env["REDOCLY_TELEMETRY"] = "off";
  o.env["REDOCLY_SUPPRESS_UPDATE_NOTICE"] = "true";
  o.env["NO_COLOR"] = "1";
  o.timeout = 120s;
  auto r = e2e::RunProcess(o);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 0) << r->out << r->err;
  EXPECT_NE((r->out + r->err).find("valid"), std::string::npos) << r->out << r->err;

  // A description with a fault is refused, so a pass above means something.
  std::string broken = e2e::ReadFile(spec);
  auto at = broken.find("\n  /ping:\n    get:\n");
  ASSERT_NE(at, std::string::npos);
  broken.replace(at, std::string("\n  /ping:\n    get:\n").size(), "\n  /ping:\n    fetch:\n");
  fs::path bad = dir / "broken.yaml";
  std::ofstream(bad, std::ios::binary) << broken;
  o.argv.back() = bad.string();
  auto rb = e2e::RunProcess(o);
  ASSERT_TRUE(rb) << rb.error().text();
  EXPECT_NE(rb->status, 0) << rb->out << rb->err;
}

}  // namespace
}  // namespace tess::docs_test

#include "base/interrupt.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

namespace tess::interrupt {
namespace {

namespace fs = std::filesystem;

// A signal stays received for the rest of a process: every case runs in a child of its own and
// reports through its exit status.
int inChild(const std::function<void()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(99);  // the body must end the process itself
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

class Interrupt : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tess-interrupt-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string at(const char* name) const { return (dir / name).string(); }
  fs::path dir;
};

TEST_F(Interrupt, ARunThatUnwindsEndsWithTheSignalsStatusAndNoTemporaryFile) {
  int status = inChild([&] {
    std::atomic<bool> cancelled{false};
    Watch watch([&] { cancelled = true; }, std::chrono::seconds(20));
    if (CreateTemp(at("a.tmp"), O_WRONLY | O_CLOEXEC, 0600) < 0) ::_exit(1);
    if (CreateTemp(at("b.tmp"), O_WRONLY | O_CLOEXEC, 0600) < 0) ::_exit(1);
    std::string templ = at("c.XXXXXX");
    if (MakeTemp(templ) < 0) ::_exit(1);
    std::string folder = at("work.XXXXXX");
    if (!MakeTempDir(folder)) ::_exit(1);
    if (CreateTemp(folder + "/inside", O_WRONLY | O_CLOEXEC, 0600) < 0) ::_exit(1);
    if (CommitTemp(at("b.tmp"), at("b.pdf")) != 0) ::_exit(1);  // put in place before the signal
    ::raise(SIGTERM);
    for (int i = 0; i < 500 && !cancelled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!cancelled) ::_exit(2);
    if (Received() != SIGTERM) ::_exit(3);
    // After the signal nothing more is put in place or created.
    if (CommitTemp(at("a.tmp"), at("a.pdf")) == 0 || errno != ECANCELED) ::_exit(4);
    if (CreateTemp(at("d.tmp"), O_WRONLY | O_CLOEXEC, 0600) >= 0) ::_exit(5);
    ExitNow(*Received());  // what the run does once it has unwound
  });
  EXPECT_EQ(status, 143);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"b.pdf"});
}

TEST_F(Interrupt, ARunThatDoesNotLookIsEndedAfterTheGracePeriod) {
  const auto start = std::chrono::steady_clock::now();
  int status = inChild([&] {
    Watch watch(nullptr, std::chrono::milliseconds(200));
    if (CreateTemp(at("busy.tmp"), O_WRONLY | O_CLOEXEC, 0600) < 0) ::_exit(1);
    ::raise(SIGINT);
    std::this_thread::sleep_for(std::chrono::seconds(30));  // busy work that ignores its context
    ::_exit(2);
  });
  EXPECT_EQ(status, 130);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(Interrupt, WithoutASignalTheHandlersComeBack) {
  int status = inChild([&] {
    {
      Watch watch(nullptr, std::chrono::seconds(1));
      int fd = CreateTemp(at("kept.tmp"), O_WRONLY | O_CLOEXEC, 0600);
      if (fd < 0) ::_exit(1);
      ::close(fd);
      if (CommitTemp(at("kept.tmp"), at("kept.pdf")) != 0) ::_exit(1);
    }
    ::raise(SIGHUP);  // the default effect again
    ::_exit(2);
  });
  EXPECT_EQ(status, 128 + SIGHUP);
  EXPECT_TRUE(fs::exists(dir / "kept.pdf"));
  EXPECT_FALSE(fs::exists(dir / "kept.tmp"));
}

}  // namespace
}  // namespace tess::interrupt

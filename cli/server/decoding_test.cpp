// How a request target reads to the routes: the decoded path and the decoded query values, sent
// byte for byte over a socket to an in-process server. The table fixes what clients have always
// got, quirks included (identical pairs counted once, empty pieces skipped, "%uXXXX" escapes).
#include <thread>

#include <gtest/gtest.h>

#include "cli/server/raw_client_test.hpp"
#include "cli/server/server.hpp"

namespace tess::cli::server {
namespace {

// Bytes outside printable ASCII as \xHH, so the table shows them.
std::string visible(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("\\x{:02x}", c);
    }
  }
  return out;
}

class Decoding : public ::testing::Test {
 protected:
  void SetUp() override {
    app.middleware = {TracingMiddleware(), HandleError(0)};
    app.router.CatchAll([](Exchange& ex) -> Result<void> {
      std::string out = "path=" + visible(ex.Path());
      for (const char* name : {"a", "b", "a b", "x", "k=", "\xc3\xa9"}) {
        if (!ex.HasQuery(name)) continue;
        out += fmt::format(" {}:", visible(name));
        for (const auto& v : ex.QueryValues(name)) out += "[" + visible(v) + "]";
      }
      out += " raw=" + visible(ex.Target());
      return ex.Text(200, out), Result<void>();
    });
    thread = std::thread([this] {
      (void)ListenAndServe(app, "127.0.0.1", "0", ListenOptions{}, [this](int p) { port.store(p); });
    });
    for (int i = 0; i < 300 && port.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(port.load(), 0);
  }
  void TearDown() override { thread.detach(); }
  App app;
  std::thread thread;
  std::atomic<int> port{0};
};

TEST_F(Decoding, PathsAndQueries) {
  struct Case {
    std::string target;
    int status;
    std::string read;  // the handler's echo (without the raw target), "" for an error answer
    std::string raw = "";  // the raw target the handler sees, when not the one sent
  } cases[] = {
      // paths: percent escapes decoded, "+" kept, nothing normalised
      {"/plain", 200, "path=/plain"},
      {"/a%20b", 200, "path=/a b"},
      {"/a+b", 200, "path=/a+b"},
      {"/a%2Fb%2fc", 200, "path=/a/b/c"},
      {"/%zz/%4/%", 200, "path=/%zz/%4/%"},
      {"/%00x%7F", 200, "path=/\\x00x\\x7f"},
      {"/%u00e9%u20AC", 200, "path=/\\xc3\\xa9\\xe2\\x82\\xac"},
      {"/%uD800x", 200, "path=/x"},
      {"/%u12", 200, "path=/%u12"},
      {"/a/../b/./c//", 200, "path=/a/../b/./c//"},
      {"/p;x=1", 200, "path=/p;x=1"},
      {"/p%3Fa=1", 200, "path=/p?a=1"},
      {"/\xc3\xa9", 200, "path=/\\xc3\\xa9"},
      // queries: "+" is a blank, escapes decoded in names and values
      {"/q?a=1&b=2", 200, "path=/q a:[1] b:[2]"},
      {"/q?a=1&a=2&a=1&a=3", 200, "path=/q a:[1][2][3]"},
      {"/q?a+b=c+d", 200, "path=/q a b:[c d]"},
      {"/q?a%20b=%2B%26%3D", 200, "path=/q a b:[+&=]"},
      {"/q?%61=%u00e9&%C3%A9=e", 200, "path=/q a:[\\xc3\\xa9] \\xc3\\xa9:[e]"},
      {"/q?a", 200, "path=/q a:[]"},
      {"/q?a=", 200, "path=/q a:[]"},
      {"/q?=x", 200, "path=/q x:[]"},
      {"/q?a=b=c", 200, "path=/q a:[c]"},
      {"/q?k%3D=v", 200, "path=/q k=:[v]"},
      {"/q?&&a=1&&b&", 200, "path=/q a:[1] b:[]"},
      {"/q?a=%zz&b=%", 200, "path=/q a:[%zz] b:[%]"},
      // a fragment (which clients do not send) is cut off the target
      {"/q?a=1#frag", 200, "path=/q a:[1]", "/q?a=1"},
      {"/p#x?a=1", 200, "path=/p", "/p"},
      {"/q?a=\xc3\xa9", 200, "path=/q a:[\\xc3\\xa9]"},
      {"/q?", 200, "path=/q"},
      {"/q??a=1", 200, "path=/q a:[1]"},
      {"/q?a=1?b=2", 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    std::string answer =
        testing::exchangeRaw(port.load(), "GET " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(testing::statusOf(answer), c.status) << answer;
    if (c.status != 200) continue;
    EXPECT_EQ(testing::bodyOf(answer), c.read + " raw=" + visible(c.raw.empty() ? c.target : c.raw));
  }
}

}  // namespace
}  // namespace tess::cli::server

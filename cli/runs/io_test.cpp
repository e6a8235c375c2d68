/*
 * Tests how command inputs are opened and outputs written, using real files in a fresh folder and
 * in-memory sources that log their calls. The input tests pass those sources to OpenInputFile,
 * then compare the log with the rule that should have won and the stream with the content that
 * rule gives. The output tests open, write, then commit or drop an output, and afterwards look at
 * content, mode and the names in the folder, so a staged file left behind shows up as an extra
 * name.
 */
#include "cli/runs/io.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/errors/errors.hpp"
#include "tests/e2e/test_files.hpp"

namespace tess::cli::runs {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using e2e::ReadFile;
using e2e::WriteFile;

// Gives the permission bits with setuid, setgid and sticky but without the file type. stat follows
// a symlink, so a link reports its target's mode. If stat fails, the test is marked failed and the
// zeroed struct makes the result 0.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}
// Reads from the stream's current position to its end, so a second call on the same stream gives
// "". Inserting an empty buffer sets failbit on `out`, but str() still returns "".
std::string slurp(std::istream& s) {
  std::stringstream out;
  out << s.rdbuf();
  return out.str();
}

// Each test gets its own folder. TearDown also runs after a failed ASSERT, so a broken test does
// not leave its files; remove_all deletes symlinks themselves and does not follow them.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override { dir = e2e::FreshTestDir("tess-io"); }
  void TearDown() override { fs::remove_all(dir); }
  // The names in the folder (so leftovers of staged files show).
  std::vector<std::string> names() const { return e2e::NamesIn(dir); }
  fs::path dir;
};

// ---- input opening ----

struct Calls {
  // One entry per source call, in call order. An archive link logs two, "resolve ..." and then
  // "fetch ...", so front() tells which rule won and back() tells the last step.
  std::vector<std::string> log;
};

// The lambdas hold `calls` by reference, so it must outlive the returned sources. resolvedFiles is
// captured by copy, because the parameter is gone once this function returns.
InputSources fakeSources(Calls& calls, std::vector<std::string> resolvedFiles = {"https://store.example/file/abc"}) {
  InputSources s;
  s.readStdin = [&calls]() -> Result<std::string> {
    calls.log.push_back("stdin");
    return std::string("from stdin");
  };
  s.resolve = [&calls, resolvedFiles](const Context&, std::string_view link,
                                      std::string_view password) -> Result<tess::pdf::links::SignatureRequestURI> {
    // The password goes into the log so that a test can see it was handed on unchanged; an empty
    // one leaves the entry ending in "pw=".
    calls.log.push_back("resolve " + std::string(link) + " pw=" + std::string(password));
    tess::pdf::links::SignatureRequestURI uri;
    for (const auto& f : resolvedFiles) {
      tess::pdf::links::FileURI file;
      // The parse result is dereferenced without a check, so resolvedFiles may hold only
      // well-formed URLs.
      file.URL = *net::URL::Parse(f);
      uri.Files.push_back(file);
    }
    return uri;
  };
  s.fetch = [&calls](const Context&, std::string_view url,
                     std::string_view password) -> Result<tess::pdf::client::ArchiveDocument> {
    calls.log.push_back("fetch " + std::string(url) + " pw=" + std::string(password));
    return tess::pdf::client::ArchiveDocument{.content = "from archive", .metadata = {}};
  };
  s.download = [&calls](const Context&, std::string_view url) -> Result<std::string> {
    calls.log.push_back("download " + std::string(url));
    return std::string("from download");
  };
  return s;
}

TEST_F(TempDir, OpenInputFileRuleOrder) {
  WriteFile(dir / "local.pdf", "from file");
  const std::string local = (dir / "local.pdf").string();
  struct Case {
    std::string input;
    bool localAllowed;
    std::string wantCall;  // "" for none
    std::string wantContent;
    std::string wantURL;
    std::string wantError;  // substring; "" for success
  };
  // The flag matters only for standard input and local files: "-" and an existing file fail
  // without it, while a URL is downloaded either way. The last row allows local access, so its
  // error is the system's reason and not the general refusal.
  const std::vector<Case> cases = {
      {"-", true, "stdin", "from stdin", "", ""},
      {"", true, "stdin", "from stdin", "", ""},
      {"-", false, "", "", "", "Failed to open input file"},
      {"https://archive.example/d/abc#key=k1", true, "resolve https://archive.example/d/abc#key=k1 pw=pw",
       "from archive", "https://store.example/file/abc", ""},
      // An empty fragment is no archive link: a plain download.
      {"https://archive.example/d/abc#", true, "download https://archive.example/d/abc#", "from download", "", ""},
      {"https://files.example/doc.pdf", false, "download https://files.example/doc.pdf", "from download", "", ""},
      {local, true, "", "from file", "", ""},
      {local, false, "", "", "", "Failed to open input file"},
      {(dir / "missing.pdf").string(), true, "", "", "", "no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + (c.localAllowed ? " (local)" : " (server)"));
    Calls calls;
    auto r = OpenInputFile(Context::Background(), c.input, "pw", c.localAllowed, fakeSources(calls));
    if (!c.wantError.empty()) {
      ASSERT_FALSE(r);
      EXPECT_THAT(r.error().text(), HasSubstr(c.wantError));
      // A refused input must fail before any source is called, not after a wasted request.
      EXPECT_TRUE(calls.log.empty());
      continue;
    }
    ASSERT_TRUE(r) << r.error().text();
    if (c.wantCall.empty()) {
      EXPECT_TRUE(calls.log.empty());
    } else {
      ASSERT_FALSE(calls.log.empty());
      // Only the first call is compared, since an archive link adds a fetch after its resolve; the
      // content and URL checks below cover that second step.
      EXPECT_EQ(calls.log.front(), c.wantCall);
    }
    EXPECT_EQ(slurp(*r->Document), c.wantContent);
    EXPECT_EQ(r->URL, c.wantURL);
    EXPECT_EQ(r->ID, "");
  }
}

TEST(OpenInputFile, ArchiveLinkFetchesTheFirstFileAndFailsWithoutOne) {
  Calls calls;
  auto r = OpenInputFile(Context::Background(), "https://a.example/x#k", "", true,
                         fakeSources(calls, {"https://s.example/1", "https://s.example/2"}));
  ASSERT_TRUE(r);
  // Two files were resolved, yet the log ends with the fetch of the first: going on to the second
  // would have put its URL last.
  EXPECT_EQ(calls.log.back(), "fetch https://s.example/1 pw=");

  Calls none;
  // A link that resolves to no files has nothing to fetch, so it must end in the error code and
  // not in an empty document.
  auto empty = OpenInputFile(Context::Background(), "https://a.example/x#k", "", true, fakeSources(none, {}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(platform::errors::GetErrorCode(empty.error()), "unable_to_open_input_file");
}

TEST(OpenInputFile, FailuresOfTheMatchingRuleAreFinal) {
  Calls calls;
  auto s = fakeSources(calls);
  // The input matches the download rule and local access is allowed, yet the failed download must
  // not fall through to reading a local file. The source's error text comes back unwrapped.
  s.download = [](const Context&, std::string_view) -> Result<std::string> { return fail("status 404"); };
  auto r = OpenInputFile(Context::Background(), "https://files.example/doc.pdf", "", true, s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "status 404");
}

TEST(Links, DAUrlAndValidUrl) {
  struct Case {
    std::string text;
    bool da, valid;
  };
  for (const auto& c : std::vector<Case>{
           {"https://h.example/d/abc#key", true, true},
           {"https://h.example/d/abc#", false, true},
           {"https://h.example/d/abc", false, true},
           {"http://127.0.0.1:8080/x?y=1#k", true, true},
           {"/local/path#frag", false, false},
           {"doc.pdf", false, false},
           {"doc.pdf#x", false, false},
           {"mailto:a@b.example", false, false},
           {"", false, false},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsDAUrl(c.text), c.da);
    EXPECT_EQ(isValidUrl(c.text), c.valid);
  }
  // Only the first separator splits, so the second "#" stays in the rest.
  EXPECT_EQ(split("a#b#c", '#', true), (std::pair<std::string_view, std::string_view>{"a", "b#c"}));
  EXPECT_EQ(split("a#b", '#', false), (std::pair<std::string_view, std::string_view>{"a", "#b"}));
  EXPECT_EQ(split("abc", '#', true), (std::pair<std::string_view, std::string_view>{"abc", ""}));
}

// ---- outputs ----

TEST_F(TempDir, NewFileAppearsOnlyOnCommitWithMode0660UnderTheUmask) {
  std::ostringstream out;
  // The umask belongs to the whole process, so it is put back before the first ASSERT can leave
  // the test. It covers the open alone, which shows that the mode is fixed when the staged file is
  // created: 0660 without the bits of 027 is 0640.
  mode_t old = ::umask(027);
  auto f = OpenOutputFile((dir / "new.pdf").string(), out);
  ::umask(old);
  ASSERT_TRUE(f) << f.error().text();
  ASSERT_TRUE((*f)->Write("hello"));
  // Until Commit the bytes exist only under the staged name.
  EXPECT_FALSE(fs::exists(dir / "new.pdf"));
  ASSERT_TRUE((*f)->Commit());
  EXPECT_EQ(ReadFile(dir / "new.pdf"), "hello");
  EXPECT_EQ(modeOf(dir / "new.pdf"), 0640u);
  EXPECT_EQ(names(), std::vector<std::string>{"new.pdf"});

  // Discarded: no file appears, nothing is left behind.
  auto g = OpenOutputFile((dir / "other.pdf").string(), out);
  ASSERT_TRUE(g);
  ASSERT_TRUE((*g)->Write("partial"));
  // This resets the unique_ptr inside the result, which runs the output's destructor without a
  // Commit.
  g->reset();
  EXPECT_EQ(names(), std::vector<std::string>{"new.pdf"});
}

TEST_F(TempDir, ExistingFileKeepsItsModeAndIsUntouchedOnFailure) {
  // Mode 0604 lets others read, which a new file made from 0660 can never do under any umask.
  // Finding it again after the replacement proves that it was taken over from the old file.
  WriteFile(dir / "out.pdf", "original");
  ::chmod((dir / "out.pdf").c_str(), 0604);
  std::ostringstream out;
  {
    auto f = OpenOutputFile((dir / "out.pdf").string(), out);
    ASSERT_TRUE(f);
    ASSERT_TRUE((*f)->Write("half"));
    // dropped without Commit: a failed command
  }
  EXPECT_EQ(ReadFile(dir / "out.pdf"), "original");
  EXPECT_EQ(names(), std::vector<std::string>{"out.pdf"});

  auto f = OpenOutputFile((dir / "out.pdf").string(), out);
  ASSERT_TRUE(f);
  ASSERT_TRUE((*f)->Write("replaced"));
  ASSERT_TRUE((*f)->Commit());
  EXPECT_EQ(ReadFile(dir / "out.pdf"), "replaced");
  EXPECT_EQ(modeOf(dir / "out.pdf"), 0604u);
}

TEST_F(TempDir, SymlinkIsFollowedAndSpecialFilesAreWrittenInPlace) {
  fs::create_directories(dir / "real");
  WriteFile(dir / "real" / "target.pdf", "old");
  // The link text is relative, so it must be resolved against the folder of the link and not the
  // working directory.
  fs::create_symlink("real/target.pdf", dir / "link.pdf");
  std::ostringstream out;
  auto f = OpenOutputFile((dir / "link.pdf").string(), out);
  ASSERT_TRUE(f);
  ASSERT_TRUE((*f)->Write("new"));
  ASSERT_TRUE((*f)->Commit());
  // Renaming over the link's own name would have turned it into a regular file and left the target
  // with "old".
  EXPECT_TRUE(fs::is_symlink(dir / "link.pdf"));
  EXPECT_EQ(ReadFile(dir / "real" / "target.pdf"), "new");

  auto null = OpenOutputFile("/dev/null", out);
  ASSERT_TRUE(null) << null.error().text();
  ASSERT_TRUE((*null)->Write("discarded"));
  // Nothing was staged for a device, so Commit has no file to rename and must still succeed.
  EXPECT_TRUE((*null)->Commit());

  auto so = OpenOutputFile("-", out);
  ASSERT_TRUE(so);
  EXPECT_TRUE((*so)->IsStdout());
  ASSERT_TRUE((*so)->Write("to stdout"));
  ASSERT_TRUE((*so)->Commit());
  EXPECT_EQ(out.str(), "to stdout");

  // The missing folder is reported by the open itself, before there is anything to write, and the
  // message carries the path as given.
  auto missing = OpenOutputFile((dir / "no" / "such" / "x.pdf").string(), out);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().text(), HasSubstr("no such file or directory"));
  EXPECT_THAT(missing.error().text(), HasSubstr((dir / "no" / "such" / "x.pdf").string()));
}

TEST_F(TempDir, WriteOutputFilesWritesEachOnItsOwn) {
  WriteFile(dir / "b.pdf", "old b");
  std::istringstream a("new a"), b("new b");
  std::ostringstream out;
  // The first cannot be opened: the error names it, and the second is still written.
  auto r = WriteOutputFiles(Context::Background(),
                            {{&a, (dir / "missing" / "a.pdf").string()}, {&b, (dir / "b.pdf").string()}}, out);
  // The call fails as a whole although the second output was put in place, so a failure does not
  // mean that no output changed.
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text(),
              HasSubstr("error opening output file " + (dir / "missing" / "a.pdf").string() + " err: open "));
  EXPECT_EQ(ReadFile(dir / "b.pdf"), "new b");
  EXPECT_EQ(names(), std::vector<std::string>{"b.pdf"});

  // The first run consumed the streams, so the second needs new ones.
  std::istringstream a2("new a"), b2("new b");
  ASSERT_TRUE(WriteOutputFiles(Context::Background(),
                               {{&a2, (dir / "a.pdf").string()}, {&b2, (dir / "b.pdf").string()}}, out));
  EXPECT_EQ(ReadFile(dir / "a.pdf"), "new a");
  EXPECT_EQ(ReadFile(dir / "b.pdf"), "new b");

  // The same file named twice (also through another spelling) is refused before any write.
  std::istringstream c("c"), d("d");
  // The two paths differ as text, "a.pdf" against "./a.pdf" in the same folder, so comparing
  // strings would miss the clash. The old content checked below shows that neither stream was
  // written.
  auto dup = WriteOutputFiles(Context::Background(),
                              {{&c, (dir / "a.pdf").string()}, {&d, (dir / "." / "a.pdf").string()}}, out);
  ASSERT_FALSE(dup);
  EXPECT_THAT(dup.error().text(), HasSubstr("two outputs name the same file"));
  EXPECT_EQ(ReadFile(dir / "a.pdf"), "new a");
}

TEST_F(TempDir, SameFileSeesThroughLinks) {
  WriteFile(dir / "in.pdf", "x");
  fs::create_symlink("in.pdf", dir / "alias.pdf");
  EXPECT_TRUE(SameFile((dir / "in.pdf").string(), (dir / "alias.pdf").string()));
  // An output that does not exist yet cannot be the input.
  EXPECT_FALSE(SameFile((dir / "in.pdf").string(), (dir / "new.pdf").string()));
  // Equal text is not enough: "-" names a stream on both sides, so reading standard input and
  // writing standard output stays allowed.
  EXPECT_FALSE(SameFile("-", "-"));
}

// Only a regular file is read while the configuration check is out: standard input may be a
// terminal, and a pipe or a device may keep the read waiting.
TEST_F(TempDir, RegularFileInputs) {
  WriteFile(dir / "in.pdf", "x");
  fs::create_symlink("in.pdf", dir / "alias.pdf");
  // Opening a FIFO for reading blocks until a writer appears, and there is none here, so a check
  // that opened the file would hang the test.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // The alias counts as regular because its target is; a missing name, a folder, a pipe and a
  // device do not.
  const std::pair<std::string, bool> table[] = {
      {(dir / "in.pdf").string(), true},
      {(dir / "alias.pdf").string(), true},
      {(dir / "missing.pdf").string(), false},
      {dir.string(), false},
      {(dir / "pipe").string(), false},
      {"/dev/null", false},
      {"-", false},
      {"", false},
      {"https://docs.example/in.pdf", false},
      {"https://archive.example/d/abc#key", false},
  };
  for (const auto& [input, regular] : table) EXPECT_EQ(IsRegularFileInput(input), regular) << input;
}

}  // namespace
}  // namespace tess::cli::runs

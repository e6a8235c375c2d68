/*
 * Tests the Ghostscript conversion end to end, once against the installed program and otherwise
 * against small shell scripts that GS_PATH points to. A test builds a PDF in memory, converts it,
 * then looks at the returned bytes or error and at the files a script left in the test's root
 * folder. The scripts have to copy what they see there, because the conversion's working folder is
 * gone by the time the call returns. The fixture changes the environment of the whole process, so
 * these tests must not run in parallel threads of one process.
 */
#include "cli/ghostscript/ghostscript.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors/errors.hpp"
#include "pdf/reader/document.hpp"

namespace tess::cli::ghostscript {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as "", so a script that never wrote its record shows up as a
// failed comparison, not as an exception.
std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void writeFile(const fs::path& p, std::string_view data, bool executable = false) {
  {
    // The inner scope closes the stream before the caller goes on. Linux refuses to execute a file
    // that is still open for writing, and buffered bytes would not yet be on disk.
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(data.data(), std::streamsize(data.size()));
  }
  if (executable) fs::permissions(p, fs::perms::owner_all);
}

// A one-page PDF whose Info dictionary carries product entries (or none).
// `extra` goes into the Info dictionary; object 7 is a string that it may refer to.
std::string samplePdf(bool withInfo, std::string_view title = "Contract \\(draft\\) >> final",
                      std::string_view extra = "") {
  // Offsets in the cross-reference table are byte positions, so the PDF is built by appending and
  // the position of each object is noted just before it is written. The default title has escaped
  // parentheses and a ">>" inside the string, so finding the dictionary's end by searching for the
  // first ">>" would cut it short.
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offs;
  auto obj = [&](const std::string& body) {
    // The push comes first because the new size is also the object number: the first object starts
    // at offset 9, after the header line, and is number 1. The calls below must therefore keep
    // their order, as the bodies refer to each other by fixed numbers.
    offs.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", offs.size(), body);
  };
  std::string content = "BT /F1 24 Tf 72 720 Td (Hello PDF/A) Tj ET";
  obj("<< /Type /Catalog /Pages 2 0 R >>");
  obj("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>");
  obj(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
  obj("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  obj(fmt::format("<< /Title ({}) /TessellariumSalt (c2FsdA) /TessellariumFileUID (AbCdEfGhIjK){} >>", title, extra));
  obj("(Held elsewhere)");
  std::size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offs.size() + 1);
  // A cross-reference entry must be exactly 20 bytes: ten digits, a blank, five digits, a blank,
  // "n", a blank and the newline. With seven objects the table header and /Size both say 8,
  // counting the free entry 0.
  for (auto o : offs) out += fmt::format("{:010} 00000 n \n", o);
  // Without /Info the dictionary is still in the file as object 6, but the trailer does not lead
  // to it, so the document counts as having none.
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R{} >>\nstartxref\n{}\n%%EOF\n", offs.size() + 1,
                     withInfo ? " /Info 6 0 R" : "", xref);
  return out;
}

// Every test runs with its own temporary directory and its own GS_PATH.
class GhostscriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp needs the six X at the very end and overwrites them in place, so afterwards tmpl
    // holds the real folder name. The path is computed before TMPDIR changes, which puts the root
    // in the ordinary temporary directory.
    std::string tmpl = (fs::temp_directory_path() / "tess-gs-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "tmp");
    if (const char* t = std::getenv("TMPDIR")) oldTmp_ = t;
    // Working folders now land in a directory that belongs to this test alone, which lets
    // expectNoWorkDirLeft ignore what other processes leave in the shared one.
    setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    unsetenv("GS_PATH");
  }
  void TearDown() override {
    if (oldTmp_) {
      setenv("TMPDIR", oldTmp_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    unsetenv("GS_PATH");
    // With an error code remove_all does not throw, so a failed removal cannot end the test run.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // A fake Ghostscript: a shell script with `body`.
  void fakeGs(const std::string& body) {
    // The script is started through its "#!" line, so it needs the execute permission that the
    // last argument sets.
    writeFile(root_ / "fake-gs", "#!/bin/sh\n" + body + "\n", true);
    setenv("GS_PATH", (root_ / "fake-gs").c_str(), 1);
  }
  // No working folder may stay behind.
  void expectNoWorkDirLeft() {
    for (const auto& e : fs::directory_iterator(root_ / "tmp")) {
      // rfind with start position 0 can match only at the beginning of the name, so a result of 0
      // means the name has the prefix.
      EXPECT_NE(e.path().filename().string().rfind("tessellarium-cli", 0), 0u) << e.path();
    }
  }
  // The ASSERT lines return from this helper only; the calling test carries on with its next
  // statement.
  static void expectGsFailure(const Result<std::string>& r) {
    ASSERT_FALSE(r);
    auto e = platform::errors::GetError(r.error());
    ASSERT_TRUE(e) << r.error().text();
    EXPECT_EQ(e->Code, "unable_to_process_input_file");
    EXPECT_EQ(e->Message, "failed to run ghostscript");
  }
  fs::path root_;
  std::optional<std::string> oldTmp_;
};

// Needs a real "gs" and "qpdf" on the search path. The Subject is given as a reference to object
// 7, so it survives only if the pdfmark carries the string itself.
TEST_F(GhostscriptTest, RealGhostscriptWritesPdfaAndKeepsTheInfoEntries) {
  // (Ghostscript itself drops a title that XMP cannot carry, such as one with parentheses.)
  std::istringstream in(samplePdf(true, "Contract draft", " /Subject 7 0 R"));
  auto out = MakePDFA(Context::Background(), in);
  ASSERT_TRUE(out) << out.error().text();
  ASSERT_TRUE(out->starts_with("%PDF-"));
  auto doc = pdf::reader::ReadPdf(std::make_shared<const std::string>(*out));
  ASSERT_TRUE(doc) << doc.error().text();
  ASSERT_TRUE(doc->info.raw("TessellariumSalt"));
  EXPECT_EQ(*doc->info.raw("TessellariumSalt"), "c2FsdA");
  EXPECT_EQ(*doc->info.raw("TessellariumFileUID"), "AbCdEfGhIjK");
  EXPECT_EQ(*doc->info.raw("Title"), "Contract draft");
  ASSERT_TRUE(doc->info.raw("Subject")) << "an Info value held in another object";
  EXPECT_EQ(*doc->info.raw("Subject"), "Held elsewhere");
  EXPECT_NE(out->find("pdfaid:part"), std::string::npos) << "XMP with the PDF/A identification";
  writeFile(root_ / "out.pdf", *out);
  // system returns 0 only when the shell ran and qpdf exited with 0, so qpdf warnings and a
  // missing qpdf fail the check too.
  EXPECT_EQ(std::system(fmt::format("qpdf --check '{}' > /dev/null 2>&1", (root_ / "out.pdf").string()).c_str()), 0);
  expectNoWorkDirLeft();

  // This sample has the default title with parentheses, so only the salt entry is compared.
  auto three = MakePDFA3B(Context::Background(), samplePdf(true));
  ASSERT_TRUE(three) << three.error().text();
  auto d3 = pdf::reader::ReadPdf(std::make_shared<const std::string>(*three));
  ASSERT_TRUE(d3);
  EXPECT_EQ(*d3->info.raw("TessellariumSalt"), "c2FsdA");
  expectNoWorkDirLeft();
}

// The relative names in the cp command work only if the program was started inside the working
// folder. As cat echoes the input, the result must equal the PDF byte for byte, and the line sent
// to standard error must not appear in it.
TEST_F(GhostscriptTest, ArgumentsSupportFilesAndStreams) {
  // Records its arguments and folder, copies the support files, echoes standard input.
  fakeGs(fmt::format("printf '%s\\n' \"$@\" > '{0}/args'; pwd > '{0}/cwd'; cp doc_info.pdf PDFA_def.ps default_rgb.icc "
                     "'{0}/'; cat; echo 'a message' >&2",
                     root_.string()));
  std::string pdf = samplePdf(true);
  std::istringstream in(pdf);
  in.seekg(0);
  auto out = MakePDFA(Context::Background(), in);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(*out, pdf) << "standard output is the document";
  std::string cwd = readFile(root_ / "cwd");
  // pwd ends its line with a newline, which is not part of the path.
  cwd.pop_back();
  EXPECT_EQ(fs::path(cwd).parent_path(), root_ / "tmp");
  EXPECT_TRUE(fs::path(cwd).filename().string().starts_with("tessellarium-cli"));
  // The order matters, since Ghostscript handles its inputs from left to right: the definition
  // prefix, the PDF from standard input ("-_"), then the pdfmark. The document leaves on standard
  // output, so "-sstdout=%stderr" moves the program's own messages out of its way.
  std::string expected = fmt::format(
      "-dQUIET\n-sDEVICE=pdfwrite\n-sstdout=%stderr\n-dPDFA=2\n-dBATCH\n-dNOPAUSE\n-dNOOUTERSAVE\n"
      "--permit-file-read=./default_rgb.icc\n-dPDFSETTINGS=/printer\n-dCompatibilityLevel=1.4\n"
      "-dPDFACompatibilityPolicy=1\n-sColorConversionStrategy=UseDeviceIndependentColor\n-sProcessColorModel=DeviceRGB\n"
      "-sOutputFile=-\n{0}/PDFA_def.ps\n-_\n{0}/doc_info.pdf\n",
      cwd);
  EXPECT_EQ(readFile(root_ / "args"), expected);
  EXPECT_EQ(readFile(root_ / "default_rgb.icc").size(), 2576u);
  std::string def = readFile(root_ / "PDFA_def.ps");
  EXPECT_NE(def.find("/ICCProfile (./default_rgb.icc)"), std::string::npos);
  EXPECT_NE(def.find("/Title ()"), std::string::npos);
  EXPECT_NE(def.find("/OutputConditionIdentifier (sRGB)"), std::string::npos);
  std::string info = readFile(root_ / "doc_info.pdf");
  EXPECT_TRUE(info.starts_with("[ ")) << info;
  EXPECT_TRUE(info.ends_with(" /DOCINFO pdfmark")) << info;
  EXPECT_NE(info.find("/TessellariumSalt (c2FsdA)"), std::string::npos) << info;
  EXPECT_NE(info.find("final)"), std::string::npos) << "a \">>\" inside a value stays in it: " << info;
  expectNoWorkDirLeft();
}

TEST_F(GhostscriptTest, FailuresOfTheProgram) {
  std::string pdf = samplePdf(true);
  {
    SCOPED_TRACE("non-zero exit");
    // Reading all input first leaves the exit status as the only reason for the failure, with no
    // broken pipe involved.
    fakeGs("cat > /dev/null; echo broken >&2; exit 3");
    std::istringstream in(pdf);
    expectGsFailure(MakePDFA(Context::Background(), in));
    expectNoWorkDirLeft();
  }
  {
    SCOPED_TRACE("GS_PATH naming no program");
    setenv("GS_PATH", (root_ / "no-such-gs").c_str(), 1);
    std::istringstream in(pdf);
    expectGsFailure(MakePDFA(Context::Background(), in));
    expectNoWorkDirLeft();
  }
  {
    SCOPED_TRACE("a program that does not read its input and writes nothing");
    fakeGs("exit 0");
    // 4 MiB is far more than a pipe buffers, so the writer is still busy when the program exits
    // and meets a closed pipe. That must come back as an error, not end the test process through
    // SIGPIPE. The padding is "%", which starts a PDF comment, and the expected message shows that
    // the Info dictionary was still read.
    std::string big = pdf + std::string(4 << 20, '%');
    std::istringstream in(big);
    expectGsFailure(MakePDFA(Context::Background(), in));
  }
  {
    SCOPED_TRACE("exit 0 without output is no converted document");
    fakeGs("cat > /dev/null");
    std::istringstream in(pdf);
    expectGsFailure(MakePDFA(Context::Background(), in));
    expectNoWorkDirLeft();
  }
  {
    SCOPED_TRACE("a program that closes its streams and hangs is held to the deadline");
    // Once the script closes its streams the parent sees end of file on both outputs while the
    // process lives on. Waiting for the exit must therefore obey the deadline as well: 300 ms
    // here, against a sleep of 30 s and a limit of 5 s.
    fakeGs("cat > /dev/null; exec >&- 2>&- <&-; sleep 30");
    auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::milliseconds(300));
    auto t0 = std::chrono::steady_clock::now();
    std::istringstream in(pdf);
    auto r = MakePDFA(ctx, in);
    cancel();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    expectGsFailure(r);
    expectNoWorkDirLeft();
  }
  {
    SCOPED_TRACE("cancellation");
    // The sleep may run as a child of the shell and hold the output pipes open, so killing the
    // shell alone might not end the wait; the whole process group has to go.
    fakeGs("sleep 30");
    auto [ctx, cancel] = Context::Background().WithCancel();
    std::thread t([c = cancel] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      c();
    });
    auto t0 = std::chrono::steady_clock::now();
    std::istringstream in(pdf);
    auto r = MakePDFA(ctx, in);
    t.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    expectGsFailure(r);
    expectNoWorkDirLeft();
  }
  {
    SCOPED_TRACE("input that is no PDF");
    // This script would succeed and echo the text if it were started, so the different message
    // shows that the conversion stops at the Info dictionary.
    fakeGs("cat");
    std::istringstream in("not a pdf");
    auto r = MakePDFA(Context::Background(), in);
    ASSERT_FALSE(r);
    auto e = platform::errors::GetError(r.error());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Code, "unable_to_process_input_file");
    EXPECT_EQ(e->Message, "unable to extract doc info from PDF");
    expectNoWorkDirLeft();
  }
}

// The program gets neither this process's open descriptors (sockets of the HTTP client are not
// close-on-exec) nor its credentials.
TEST_F(GhostscriptTest, ChildGetsNoDescriptorsAndNoSecrets) {
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // Descriptors 0 to 2 are the standard streams, which the program does get; only a higher number
  // can show a leak.
  ASSERT_GE(leaked, 3);
  setenv("TS_APIKEY", "api-key-value", 1);
  setenv("TS_CLIENTSECRET", "client-secret-value", 1);
  setenv("SOME_ACCESS_TOKEN", "token-value", 1);
  setenv("GS_FONTPATH", "/fonts", 1);
  setenv("LC_ALL", "C.UTF-8", 1);
  // $$ is the process id of the script's shell, so the script looks up the leaked number among its
  // own descriptors in /proc.
  fakeGs(fmt::format("if [ -e /proc/$$/fd/{0} ]; then echo open > '{1}/fd'; else echo closed > '{1}/fd'; fi; "
                     "env > '{1}/env'; cat",
                     leaked, root_.string()));
  std::string pdf = samplePdf(true);
  std::istringstream in(pdf);
  auto out = MakePDFA(Context::Background(), in);
  ::close(leaked);
  // The variables are removed before the first ASSERT, which could leave the test early and hand
  // them on to later tests.
  for (const char* v : {"TS_APIKEY", "TS_CLIENTSECRET", "SOME_ACCESS_TOKEN", "GS_FONTPATH", "LC_ALL"}) unsetenv(v);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(readFile(root_ / "fd"), "closed\n");
  std::string env = readFile(root_ / "env");
  for (const char* secret : {"api-key-value", "client-secret-value", "token-value"}) {
    EXPECT_EQ(env.find(secret), std::string::npos) << secret;
  }
  for (const char* kept : {"GS_FONTPATH=/fonts", "LC_ALL=C.UTF-8", "PATH=", "TMPDIR="}) {
    EXPECT_NE(env.find(kept), std::string::npos) << kept;
  }
}

TEST_F(GhostscriptTest, PathAndDocInfo) {
  EXPECT_EQ(getGhostscriptPath(), "gs");
  setenv("GS_PATH", "", 1);
  EXPECT_EQ(getGhostscriptPath(), "gs");
  setenv("GS_PATH", "/opt/gs/bin/gs", 1);
  EXPECT_EQ(getGhostscriptPath(), "/opt/gs/bin/gs");
  auto none = extractDocInfo(samplePdf(false));
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->starts_with("[ "));
  EXPECT_TRUE(none->ends_with(" /DOCINFO pdfmark"));
  // The first slash in the text is the one of /DOCINFO, so no key stands before it.
  EXPECT_EQ(none->find('/'), none->find("/DOCINFO")) << "no entries: " << *none;

  // Values held in other objects are written out, never as references.
  auto resolved = extractDocInfo(samplePdf(true, "t", " /Subject 7 0 R /Keywords [7 0 R (k)] /Producer 4 0 R"));
  ASSERT_TRUE(resolved) << resolved.error().text();
  // Covers a direct reference, one nested in an array, and one to the content stream (object 4),
  // whose key is left out entirely.
  EXPECT_EQ(resolved->find(" 0 R"), std::string::npos) << *resolved;
  EXPECT_NE(resolved->find("/Subject (Held elsewhere)"), std::string::npos) << *resolved;
  EXPECT_NE(resolved->find("/Keywords [ (Held elsewhere) (k) ]"), std::string::npos) << *resolved;
  EXPECT_EQ(resolved->find("/Producer"), std::string::npos) << "a stream is no value: " << *resolved;

  // Files are created with mode 0666 less the umask.
  mode_t old = umask(022);
  ASSERT_TRUE(createFileWithContent(Context::Background(), root_ / "f", "abc"));
  umask(old);
  EXPECT_EQ(readFile(root_ / "f"), "abc");
  EXPECT_EQ(fs::status(root_ / "f").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // Parent folders are not created, so a path in a missing folder is a failure.
  EXPECT_FALSE(createFileWithContent(Context::Background(), root_ / "missing" / "f", "abc"));
}

}  // namespace
}  // namespace tess::cli::ghostscript

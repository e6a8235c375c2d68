// What the document commands check before they write, and what they keep: several outputs
// written independently, signed documents kept signed, flag values that cannot be meant and
// inputs that are no PDF refused before the platform is asked to store anything.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qpdf/QPDFObjectHandle.hh>

#include "base/context.hpp"
#include "pdf/reader/document.hpp"
#include "pdf/writer/incremental.hpp"
#include "pdf/writer/pades.hpp"
#include "tests/e2e/request_records.hpp"
#include "tests/fakeplatform/template_routes.hpp"
#include "tests/fakeplatform/test_pki.hpp"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;
using fakeplatform::Json;
using fakeplatform::Recorded;
using ::testing::HasSubstr;

// Passed only by the cases that ask for --digital-twin in the signed-document test.
const std::string kKey = "7d9f0a2c4e6b8d0f1a3c5e7b9d1f2a4c6e8b0d2f4a6c8e0b2d4f6a8f1c6a3e5b";

// `pdf` with one signature field on page 1, signed by the test PKI's signer (a detached CMS over
// the byte range, as a signing application writes it).
std::string signedCopy(const std::string& pdf) {
  auto pki = fakeplatform::TestPKI::Make();
  EXPECT_TRUE(pki) << pki.error().text();
  // The QPDF reference below is obtained from doc, and the update is built on both, so doc has to
  // stay alive until the signature field has been reserved.
  auto doc = pdf::reader::CreatePdfReader(pdf);
  EXPECT_TRUE(doc) << doc.error().text();
  QPDF& q = doc->qpdf();
  // Works on the document's own bytes, because an incremental update appends to a PDF instead of
  // rewriting it.
  auto upd = pdf::writer::IncrementalUpdate::New(q, *doc->bytes());
  EXPECT_TRUE(upd);
  // A plain blue rectangle of 200 by 60 points. It fills the /BBox exactly, and the field's rect
  // has the same size (250 - 50 = 200, 110 - 50 = 60), so the appearance is drawn unscaled.
  QPDFObjectHandle ap = QPDFObjectHandle::newStream(&q, "0 0 1 rg 0 0 200 60 re f\n");
  ap.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  ap.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  ap.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 200 60]"));
  // The field holds a pointer to ap, so ap must outlive the ReserveSignatureField call.
  pdf::writer::SignatureField field{.page = 1,
                                    .rect = {50, 50, 250, 110},
                                    .appearance = &ap,
                                    .name = "Signature1",
                                    .subFilter = "/adbe.pkcs7.detached",
                                    .decorate = {}};
  // Signing takes two steps, since the signature covers the file around its own slot. This one
  // lays out the file with the slot left open and hashes the rest; AddPdfSignatureFinalize later
  // fills the slot at reserved->position.
  auto reserved = pdf::writer::ReserveSignatureField(q, *upd, field);
  EXPECT_TRUE(reserved) << reserved.error().text();
  std::string digest = reserved->hashes.GetHash("SHA-256", "pades");
  // The hash may come with a 0x prefix, while the signer is given the bare digits.
  if (digest.starts_with("0x")) digest.erase(0, 2);
  auto cms = (*pki)->SignDigest(digest);
  EXPECT_TRUE(cms) << cms.error().text();
  // Must be given the same data and position the digest was taken from, as any other change to the
  // covered bytes would make the signature invalid.
  auto out = pdf::writer::AddPdfSignatureFinalize(Context::Background(), reserved->data, reserved->position,
                                                  std::nullopt, *cms);
  EXPECT_TRUE(out) << out.error().text();
  // The ASSERT macros need a function returning void, so a failure is reported by EXPECT and an
  // empty string comes back. The caller's check that one signature is listed then stops the test.
  return out ? *out : std::string();
}

// pdfsig's verdict on a file: how many signatures it lists and how many it finds valid.
struct Signatures {
  int listed = 0;
  int valid = 0;
  std::string report;
};
// Runs the pdfsig tool and counts phrases in its output. If the pipe cannot be opened, both counts
// stay 0 and the report stays empty.
Signatures pdfsig(const std::string& file) {
  Signatures s;
  // Error output is merged into the report so that a failed expectation, which prints it, also
  // shows why the tool failed. The quotes keep a path with spaces in one piece.
  FILE* p = ::popen(("pdfsig '" + file + "' 2>&1").c_str(), "r");
  if (p == nullptr) return s;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) s.report.append(buf, n);
  ::pclose(p);
  // The leading newline restricts matches to the start of a line. Stepping at past each match
  // keeps the search from finding the same one again.
  for (std::size_t at = 0; (at = s.report.find("\nSignature #", at)) != std::string::npos; ++at) ++s.listed;
  for (std::size_t at = 0; (at = s.report.find("Signature is Valid.", at)) != std::string::npos; ++at) ++s.valid;
  return s;
}

// Adds template routes to the shared request fixture, plus counters that let a test prove a
// refusal came before the platform was asked to change anything.
class CheckedInputs : public RequestFixture {
 protected:
  void SetUp() override {
    // The template is loaded first and checked, so a missing sample file stops the test here and
    // not later as a puzzling command failure.
    templates.templatePdf = ReadFile(SamplePath("template.pdf"));
    ASSERT_FALSE(templates.templatePdf.empty());
    setUpPlatform("tess-e2e-checked");
    templates.Install(fake, docs);
  }
  // Calls that change something on the platform (everything but reading).
  std::vector<std::string> writes() const {
    std::vector<std::string> out;
    for (const auto& r : fake.Requests()) {
      if (r.method != "GET" && r.method != "HEAD") out.push_back(r.method + " " + r.path);
    }
    return out;
  }
  // Counts every method, so it also catches shortener reads, which writes() leaves out.
  std::size_t shortenerCalls() const {
    std::size_t n = 0;
    for (const auto& r : fake.Requests()) n += r.path.starts_with("/shortener") ? 1 : 0;
    return n;
  }

  fakeplatform::TemplateRoutes templates;
};

TEST_F(CheckedInputs, PrepareWritesEachOutputOnItsOwn) {
  fs::copy_file(path("sample.pdf"), path("a.pdf"));
  fs::copy_file(path("sample.pdf"), path("b.pdf"));
  // Opening a.pdf for writing fails because a folder has that name. As a.pdf is the first input, a
  // complete b.pdf shows that the command carries on after a failed output.
  fs::create_directories(dir / "out" / "a.pdf");  // a folder where the first output should go
  auto r = run({"prepare", "--output-dir", path("out"), path("a.pdf"), path("b.pdf")});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("error opening output file " + (dir / "out" / "a.pdf").string()));
  // The second output is complete, and nothing staged is left beside it.
  EXPECT_EQ(names(dir / "out"), (std::vector<std::string>{"a.pdf", "b.pdf"}));
  EXPECT_TRUE(fs::is_directory(dir / "out" / "a.pdf"));
  // Reading back a salt shows that b.pdf was really prepared and is not just a file with the right
  // name.
  auto info = run({"info", (dir / "out" / "b.pdf").string()});
  ASSERT_EQ(info.status, 0) << info.out << info.err;
  EXPECT_FALSE(Json::parse(info.out)["salt"].get<std::string>().empty());
}

TEST_F(CheckedInputs, ASignedDocumentKeepsItsSignatures) {
  WriteFile(path("signed.pdf"), signedCopy(ReadFile(path("sample.pdf"))));
  const std::string original = ReadFile(path("signed.pdf"));
  auto before = pdfsig(path("signed.pdf"));
  // Fatal, because the cases below compare against these counts: with an unsigned start document,
  // 0 signatures before and 0 after would pass and prove nothing.
  ASSERT_EQ(before.listed, 1) << before.report;
  ASSERT_EQ(before.valid, 1) << before.report;

  struct Case {
    std::vector<std::string> args;
    bool warned;  // the frame was asked for, and left out
  };
  // The second case is the counterpart: without --digital-twin no frame was asked for, so the
  // output must not mention one.
  const std::vector<Case> cases = {
      {{"register", "--digital-twin", "--encryption-key", kKey}, true},
      {{"register"}, false},
      {{"prepare", "--digital-twin", "--encryption-key", kKey}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Removes the previous case's output, so a run that writes nothing cannot pass on an old file.
    fs::remove(path("out.pdf"));
    std::vector<std::string> args = {"-v"};  // WARN lines shown
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The order matters: -v is global and stands before the command, while the output and input
    // paths follow the command's own flags.
    args.insert(args.end(), {"-o", path("out.pdf"), path("signed.pdf")});
    auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string logs = r.out + r.err;
    if (c.warned) {
      EXPECT_THAT(logs, HasSubstr("level=WARN"));
      EXPECT_THAT(logs, HasSubstr("no digital-twin frame is added"));
    } else {
      EXPECT_THAT(logs, ::testing::Not(HasSubstr("frame")));
    }
    // Appended to: the signed bytes stay a prefix, the signature stays valid.
    const std::string out = ReadFile(path("out.pdf"));
    // The output has to be longer than the input and start with exactly its bytes. Rewriting the
    // file, even with the same content, would move the bytes the signature covers.
    EXPECT_TRUE(out.size() > original.size() && out.compare(0, original.size(), original) == 0);
    auto after = pdfsig(path("out.pdf"));
    EXPECT_EQ(after.listed, before.listed) << after.report;
    EXPECT_EQ(after.valid, before.valid) << after.report;
    // And it is prepared: salt and archive link are in its metadata.
    auto info = run({"info", path("out.pdf")});
    ASSERT_EQ(info.status, 0) << info.out << info.err;
    EXPECT_FALSE(Json::parse(info.out)["salt"].get<std::string>().empty());
  }
}

// Each case pairs a command line with the refusal it must produce. Position values count only when
// they are in force, so the same --page 0 is refused with --additional-page=false and accepted
// without it.
TEST_F(CheckedInputs, FlagValuesThatCannotBeMeantAreRefusedBeforeAnyWrite) {
  const std::string sample = path("sample.pdf");
  const std::vector<std::string> manual = {"--additional-page=false"};
  struct Case {
    std::vector<std::string> args;
    std::string message;  // "" : accepted
  };
  // Joins the flags and the input files. Both lists are taken by value, so head can be extended
  // and returned without touching the caller's.
  auto with = [&](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // The sample has one page, so page 2 is already out of range. The --hash case names no file and
  // is therefore refused for its height alone. Durations are echoed in normal form, so -1m is
  // reported as -1m0s.
  const std::vector<Case> cases = {
      // The signature position, in force with --additional-page=false.
      {with({"register", "--additional-page=false", "--page", "0", "--height", "50"}, {sample}),
       "invalid --page 0: pages are numbered from 1"},
      {with({"certify", "--additional-page=false", "--page", "2", "--height", "50"}, {sample}),
       "invalid --page 2: " + sample + " has 1 page"},
      {with({"sign", "--additional-page=false", "--page", "1", "--height", "0"}, {sample}),
       "invalid --height 0: the height must be above zero"},
      {with({"register", "--additional-page=false", "--page", "1", "--height", "-5", "--hash", "0xabc"}, {}),
       "invalid --height -5: the height must be above zero"},
      {with({"request", "create", "--email", "bob@example.com", "--additional-page=false", "--page", "3", "--height",
             "40"},
            {sample}),
       "invalid --page 3: " + sample + " has 1 page"},
      // Not in force: the defaults of a document with a signature page.
      {with({"register", "--page", "0", "--height", "0"}, {sample}), ""},
      {with({"prepare", "--qr-page", "0", "--additional-page=false"}, {sample}), ""},
      // The QR placement, in force with --additional-page=false and --digital-twin.
      {with({"prepare", "--digital-twin", "--additional-page=false", "--qr-page", "0", "--qr-height", "50"}, {sample}),
       "invalid --qr-page 0: pages are numbered from 1"},
      {with({"prepare", "--digital-twin", "--additional-page=false", "--qr-page", "4", "--qr-height", "50"}, {sample}),
       "invalid --qr-page 4: " + sample + " has 1 page"},
      {with({"seal", "--digital-twin", "--additional-page=false", "--qr-page", "1", "--qr-height", "0"}, {sample}),
       "invalid --qr-height 0: the height must be above zero"},
      // No numeric flag is NaN or infinite, in force or not.
      {with({"register", "--height", "NaN"}, {sample}), "invalid argument \"NaN\" for \"--height\" flag: not a finite number"},
      {with({"register", "-x", "inf"}, {sample}), "invalid argument \"inf\" for \"-x, --position-x\" flag: not a finite number"},
      {with({"prepare", "--qr-lly", "-Infinity"}, {sample}),
       "invalid argument \"-Infinity\" for \"--qr-lly\" flag: not a finite number"},
      // A time-out must leave time for the request.
      {{"--timeout", "0s", "register", sample}, "invalid argument \"0s\" for \"--timeout\" flag: the time-out must be above zero"},
      {{"--timeout", "-1m", "ping"}, "invalid argument \"-1m0s\" for \"--timeout\" flag: the time-out must be above zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Cleared for each case, so that writes() speaks only of the run that follows.
    fake.ClearRequests();
    fs::remove(path("out.pdf"));
    std::vector<std::string> args = c.args;
    // Puts -o right after the command name, as in "register -o out.pdf ...". With --timeout in
    // front, position 1 is the flag's value, and with request it is the subcommand, so those cases
    // go without an output path.
    if (args.front() != "--timeout" && args.front() != "request") args.insert(args.begin() + 1, {"-o", path("out.pdf")});
    auto r = run(args);
    // For accepted values success is enough; the file they write is removed at the start of the
    // next case.
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr(c.message));
    // Reads are allowed, since the configuration check may already have asked the platform.
    EXPECT_EQ(writes(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(path("out.pdf")));
    // The folder must hold just the sample, which also rules out a staged or partly written file
    // under another name.
    EXPECT_EQ(names(), (std::vector<std::string>{"sample.pdf"}));
  }
}

TEST_F(CheckedInputs, NegativeQrSizeOfAPrescriptionIsRefused) {
  WriteFile(path("rx.json"), "{}");
  // Calls the program directly to pass an environment variable, which run() is not given here. The
  // input file exists, so a missing file cannot be the reason for the refusal.
  auto r = RunTessellarium({"--api", fake.URL(), "--api-key", "key-123", "eprescription", "create", "--size", "-3",
                            "-f", "qrcode", path("rx.json")},
                           {{"ENABLE_EPRESCRIPTION", "1"}});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // Both ends of the range are part of the message, so changing a limit means changing this text
  // too.
  EXPECT_THAT(r.out + r.err, HasSubstr("QR code size -3 is outside 1 to 10000 pixels"));
  EXPECT_EQ(writes(), std::vector<std::string>{});
}

TEST_F(CheckedInputs, RequestInputsAreCheckedBeforeAnythingIsStored) {
  fs::copy_file(path("sample.pdf"), path("a.pdf"));
  fs::copy_file(path("sample.pdf"), path("b.pdf"));
  WriteFile(path("notpdf.pdf"), "just some text\n");
  // Has the form of a request link on the fake platform. The add-file case must fail on its input
  // before the shortener is asked about it.
  const std::string link = fake.URL() + "/ShortAdd0001#" + std::string(43, 'A');
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // In the create cases the bad file comes last, after good ones. If inputs were checked one at a
  // time while being processed, a.pdf would already be stored when the error appears.
  const std::vector<Case> cases = {
      {{"request", "create", "--email", "bob@example.com", path("a.pdf"), path("b.pdf"), path("notpdf.pdf")},
       "error opening input file " + path("notpdf.pdf") + " err: not a PDF: no version header"},
      {{"request", "create", "--email", "bob@example.com", "--digital-twin", path("a.pdf"), path("missing.pdf")},
       "error opening input file " + path("missing.pdf") + " err: open " + path("missing.pdf")},
      {{"request", "edit", "add-file", link, path("notpdf.pdf")},
       "error opening input file " + path("notpdf.pdf") + " err: not a PDF: no version header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    fake.ClearRequests();
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.message));
    // Nothing was prepared, uploaded or shortened.
    EXPECT_EQ(writes(), std::vector<std::string>{});
    // Needed beside writes(), because a shortener lookup by GET would not be counted there.
    EXPECT_EQ(shortenerCalls(), 0u);
    // Not even the user's own data is fetched, so the input check comes ahead of that read as
    // well.
    EXPECT_EQ(fake.Count("GET", "/user"), 0u);
  }
}

}  // namespace
}  // namespace tess::e2e

// The document commands through the real binary against the fake platform: registration with
// the digital archive, the registration commands' parameters, prepare with several inputs, the
// local document commands and the claims export; what each sends, prints and writes, also when a
// signal stops it.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "cli/pdf/processor.hpp"
#include "pdf/crypt/crypt.hpp"
#include "pdf/crypt/encoding.hpp"
#include "pdf/crypt/keccak.hpp"
#include "tests/e2e/document_fixture.hpp"
#include "tests/e2e/server_harness.hpp"
#include "tests/fakeplatform/template_routes.hpp"
#include "tests/pdfs/image_pdf.hpp"

namespace tess::e2e {
namespace {

namespace fs = std::filesystem;
using fakeplatform::Json;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kKey = "8f1c6a3e5b7d9f0a2c4e6b8d0f1a3c5e7b9d1f2a4c6e8b0d2f4a6c8e0b2d4f6a";

std::string sha512Hex0x(std::string_view data) {
  unsigned char md[64];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha512(), nullptr);
  return "0x" + tess::pdf::crypt::HexEncode(std::string_view(reinterpret_cast<const char*>(md), n));
}

class DocumentCommands : public DocumentFixture {
 protected:
  void SetUp() override {
    templates.templatePdf = ReadFile(SamplePath("template.pdf"));
    ASSERT_FALSE(templates.templatePdf.empty());
    ASSERT_TRUE(fake.Start());
    fake.InstallDefaults();
    docs.Install(fake);
    templates.Install(fake, docs);
    makeDir("tess-e2e-docs");
  }
  // A prepared copy of the sample (no digital archive), at `name`.
  void prepared(std::string_view name) {
    auto r = run({"prepare", "-o", path(name), path("sample.pdf")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    fake.ClearRequests();
  }
  std::vector<fakeplatform::Recorded> registrations() const { return fake.Requests("POST", "/file/register"); }

  fakeplatform::TemplateRoutes templates;
};

TEST_F(DocumentCommands, RegisterUnpreparedWithDigitalArchive) {
  auto r = run({"register", "--digital-twin", "--encryption-key", kKey, "-o", path("out.pdf"), path("sample.pdf")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  const std::string out = ReadFile(path("out.pdf"));
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(names(dir), (std::vector<std::string>{"out.pdf", "sample.pdf"}));

  // The output is prepared: it carries a salt and the archive link.
  auto info = run({"info", path("out.pdf")});
  ASSERT_EQ(info.status, 0) << info.out << info.err;
  auto md = Json::parse(info.out);
  EXPECT_FALSE(md["salt"].get<std::string>().empty());
  EXPECT_FALSE(md["digital_archive_uri"].get<std::string>().empty());

  // Registered with the output's hashes; the status was asked until it read success.
  auto regs = registrations();
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].Param("digital_twin"), "true");
  EXPECT_EQ(regs[0].Param("scope"), "register");
  auto body = regs[0].BodyJSON();
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["hash"], tess::pdf::crypt::Keccak256::SumHex0x(out));
  bool sha512 = false;
  for (const auto& h : (*body)["hashes"]) {
    if (h["algorithm"] == "SHA-512") sha512 = h["value"] == sha512Hex0x(out);
  }
  EXPECT_TRUE(sha512) << body->dump();
  EXPECT_EQ(docs.StatusQuestions()["req-1"], 2);

  // The archived body decrypts with the document key to exactly the output.
  auto stored = fake.Requests("POST", "/storage");
  ASSERT_EQ(stored.size(), 1u);
  cli::pdf::MemoryDocument encrypted(stored[0].body);
  auto plain = cli::pdf::defaultProcessor().Decrypt(encrypted, kKey, "", "");
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_TRUE((*plain)->bytes() == out);

  // The key itself never reached the platform.
  for (const auto& req : fake.Requests()) {
    EXPECT_THAT(req.path + "?" + req.query + req.body, Not(HasSubstr(kKey)));
  }
}

// A document of tens of megabytes goes the way that holds it once: its image data is read from
// the input the last time while the output is written, and the archive copy is encrypted as it
// is uploaded, over several windows. The output still carries the image as it was, and the
// archive copy decrypts to exactly the output.
TEST_F(DocumentCommands, ALargeDocumentKeepsItsDataAndItsArchiveCopy) {
  constexpr int kSide = 4600;  // about 20 MiB of samples
  const std::string noise = testpdf::noiseSamples(std::size_t(kSide) * kSide, 88172645463325252ull);
  WriteFile(path("big.pdf"), testpdf::imagesPdf({{kSide, noise, "Im"}}));
  auto r = run({"register", "--digital-twin", "--encryption-key", kKey, "-o", path("out.pdf"), path("big.pdf")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string out = ReadFile(path("out.pdf"));

  EXPECT_EQ(std::system(("qpdf --check " + path("out.pdf") + " > /dev/null 2>&1").c_str()), 0);
  ASSERT_EQ(std::system(("qpdf --decrypt --stream-data=uncompress " + path("out.pdf") + " " + path("plain.pdf") + " > /dev/null 2>&1").c_str()), 0);
  EXPECT_NE(ReadFile(path("plain.pdf")).find(noise), std::string::npos) << "the image data changed";

  auto stored = fake.Requests("POST", "/storage");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].body.size(), out.size() + tess::pdf::crypt::kFileOverhead);
  cli::pdf::MemoryDocument encrypted(stored[0].body);
  auto plain = cli::pdf::defaultProcessor().Decrypt(encrypted, kKey, "", "");
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_TRUE((*plain)->bytes() == out);
  auto regs = registrations();
  ASSERT_EQ(regs.size(), 1u);
  auto body = regs[0].BodyJSON();
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["hash"], tess::pdf::crypt::Keccak256::SumHex0x(out));
}

TEST_F(DocumentCommands, FailedRegistrationLeavesOutputsAsTheyWere) {
  docs.statuses = {"pending", "failed"};
  WriteFile(path("existing.pdf"), "keep me");
  ::chmod(path("existing.pdf").c_str(), 0640);
  for (const std::string name : {"existing.pdf", "new.pdf"}) {
    SCOPED_TRACE(name);
    auto r = run({"register", "--digital-twin", "-o", path(name), path("sample.pdf")});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.out, HasSubstr("unsucessfull solicitation with status failed"));
  }
  EXPECT_EQ(ReadFile(path("existing.pdf")), "keep me");
  EXPECT_EQ(names(dir), (std::vector<std::string>{"existing.pdf", "sample.pdf"}));
}

TEST_F(DocumentCommands, NoPrepareRefusesAnUnpreparedFileWithoutRegistering) {
  auto r = run({"register", "--no-prepare", "-o", path("out.pdf"), path("sample.pdf")});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("\"error_code\": \"unprocessed_file\""));
  EXPECT_TRUE(registrations().empty());
  EXPECT_FALSE(fs::exists(path("out.pdf")));
}

TEST_F(DocumentCommands, OutputNamingTheInputIsRefusedBeforeAnyWork) {
  auto r = run({"register", "-o", path("sample.pdf"), path("sample.pdf")});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("is the input file"));
  EXPECT_EQ(fake.Count("GET", "/user"), 0u);
  EXPECT_EQ(ReadFile(path("sample.pdf")), ReadFile(SamplePath("sample.pdf")));
}

TEST_F(DocumentCommands, ArchiveLinkKeyStaysOutOfErrors) {
  // The link's document is unknown: the failure names the link without its fragment.
  auto r = run({"register", "http://127.0.0.1:1/abcdefghijk#key=c2VjcmV0a2V5&v=1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("error opening input file http://127.0.0.1:1/abcdefghijk#redacted"));
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("c2VjcmV0a2V5")));
}

TEST_F(DocumentCommands, RegistrationParametersPerCommand) {
  prepared("prepared.pdf");
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> query;
    bool writes;
  };
  const std::vector<Case> cases = {
      {{"register", "--scope", "sign", "--note", "n1", "-o", path("r.pdf")}, {{"scope", "sign"}, {"note", "n1"}}, true},
      {{"certify", "--legal-weight", "QES", "--jurisdiction", "ZertES", "-o", path("c.pdf")},
       {{"scope", "certify"}, {"legal_weight", "QES"}, {"jurisdiction", "ZertES"}},
       true},
      {{"sign", "--retrospective", "-o", path("s.pdf")}, {{"scope", "sign"}, {"retrospective", "true"}}, true},
      {{"retract"}, {{"scope", "retract"}}, false},
      {{"seal", "-o", path("seal.pdf")}, {{"scope", "sign"}, {"legal_weight", "seal"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    fake.ClearRequests();
    auto args = c.args;
    args.push_back(path("prepared.pdf"));
    auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto regs = registrations();
    ASSERT_EQ(regs.size(), 1u);
    for (const auto& [k, v] : c.query) EXPECT_EQ(regs[0].Param(k), v) << k;
    auto body = regs[0].BodyJSON();
    ASSERT_TRUE(body);
    // A prepared document is registered as it is and written back unchanged.
    const std::string doc = ReadFile(path("prepared.pdf"));
    EXPECT_EQ((*body)["hash"], tess::pdf::crypt::Keccak256::SumHex0x(doc));
    EXPECT_EQ((*body)["name"], "prepared.pdf");
    if (c.writes) {
      const std::string& o = c.args[c.args.size() - 1];
      EXPECT_TRUE(ReadFile(o) == doc) << o;
    }
  }
  // retract wrote nothing.
  EXPECT_EQ(names(dir), (std::vector<std::string>{"c.pdf", "prepared.pdf", "r.pdf", "s.pdf", "sample.pdf", "seal.pdf"}));
}

TEST_F(DocumentCommands, BareHashRegistrationOpensNothing) {
  const std::string hash = "0x" + std::string(64, 'b');
  auto r = run({"certify", "--hash", hash, "-o", path("never.pdf")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  auto regs = registrations();
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].Param("scope"), "certify");
  EXPECT_EQ((*regs[0].BodyJSON())["hash"], hash);
  EXPECT_FALSE(fs::exists(path("never.pdf")));
}

TEST_F(DocumentCommands, RevokeAndDeleteAccess) {
  prepared("prepared.pdf");
  const std::string hash = "0x" + std::string(64, 'c');
  auto r = run({"revoke", "--hash", hash});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto revokes = fake.Requests("PUT", "/file/revoke");
  ASSERT_EQ(revokes.size(), 1u);
  EXPECT_THAT(revokes[0].body, HasSubstr(hash));

  fake.ClearRequests();
  r = run({"revoke", path("prepared.pdf")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  revokes = fake.Requests("PUT", "/file/revoke");
  ASSERT_EQ(revokes.size(), 1u);
  EXPECT_THAT(revokes[0].body, HasSubstr(tess::pdf::crypt::Keccak256::SumHex0x(ReadFile(path("prepared.pdf")))));

  fake.ClearRequests();
  r = run({"delete-access", path("prepared.pdf")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  std::vector<std::string> deletes;
  for (const auto& req : fake.Requests()) {
    if (req.method == "DELETE") deletes.push_back(req.path);
  }
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_THAT(deletes[0], ::testing::MatchesRegex("/file/[^/]+/access"));

  r = run({"delete-access"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("accepts 1 arg(s), received 0"));
}

TEST_F(DocumentCommands, PrepareSeveralInputsIntoAFolder) {
  fs::create_directories(dir / "in" / "x");
  fs::copy_file(SamplePath("sample.pdf"), dir / "in" / "a.pdf");
  fs::copy_file(SamplePath("sample.pdf"), dir / "in" / "x" / "b.pdf");
  fs::create_directories(dir / "out");
  WriteFile(dir / "out" / "a.pdf", "old a");

  // One unreadable input: nothing is prepared or written.
  auto r = run({"prepare", "--output-dir", path("out"), path("in/a.pdf"), path("in/missing.pdf")});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("no such file or directory"));
  EXPECT_EQ(names(dir / "out"), std::vector<std::string>{"a.pdf"});
  EXPECT_EQ(ReadFile(dir / "out" / "a.pdf"), "old a");
  EXPECT_EQ(fake.Count("GET", "/user"), 0u);

  r = run({"prepare", "--output-dir", path("out"), path("in/a.pdf"), path("in/x/b.pdf")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(names(dir / "out"), (std::vector<std::string>{"a.pdf", "b.pdf"}));
  for (const char* name : {"a.pdf", "b.pdf"}) {
    auto info = run({"info", (dir / "out" / name).string()});
    ASSERT_EQ(info.status, 0) << info.out << info.err;
    EXPECT_FALSE(Json::parse(info.out)["salt"].get<std::string>().empty()) << name;
  }

  // Refused before any work: several inputs without a folder, two outputs of one name, standard
  // input twice.
  struct Refusal {
    std::vector<std::string> args;
    std::string message;
  };
  for (const auto& c : std::vector<Refusal>{
           {{"prepare", path("in/a.pdf"), path("in/x/b.pdf")},
            "missing output directory: pass output directory when preparing multiple files"},
           {{"prepare", "--output-dir", path("out"), path("in/a.pdf"), path("sample.pdf"), path("in/x/../a.pdf")},
            "two outputs name the same file"},
           {{"prepare", "--output-dir", path("out"), "-", "-"}, "standard input can be given as one input only"},
       }) {
    SCOPED_TRACE(c.message);
    fake.ClearRequests();
    auto f = run(c.args);
    EXPECT_EQ(f.status, 1);
    EXPECT_THAT(f.out, HasSubstr(c.message));
    EXPECT_EQ(fake.Count("GET", "/user"), 0u);
  }

  // No argument: nothing to do.
  r = run({"prepare"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(DocumentCommands, PrepareFromStandardInputToStandardOutput) {
  auto r = run({"prepare", "-o", "-", "-"}, ReadFile(path("sample.pdf")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("%PDF-"));
  WriteFile(path("from-stdin.pdf"), r.out);
  auto info = run({"info", path("from-stdin.pdf")});
  ASSERT_EQ(info.status, 0) << info.out << info.err;
  EXPECT_FALSE(Json::parse(info.out)["salt"].get<std::string>().empty());
}

TEST_F(DocumentCommands, LocalDocumentCommands) {
  const std::string sample = ReadFile(path("sample.pdf"));
  auto h = run({"hash", path("sample.pdf")});
  ASSERT_EQ(h.status, 0) << h.out << h.err;
  EXPECT_EQ(h.out, tess::pdf::crypt::Keccak256::SumHex0x(sample));  // no line break

  auto fromStdin = run({"hash"}, sample);
  EXPECT_EQ(fromStdin.out, h.out);

  auto info = run({"info", path("sample.pdf")});
  ASSERT_EQ(info.status, 0) << info.out << info.err;
  EXPECT_TRUE(info.out.ends_with("}\n"));
  auto md = Json::parse(info.out);
  std::vector<std::string> keys;
  for (const auto& [k, v] : md.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"claim_public_key", "claim_private_key", "hash", "hashes",
                                            "digital_archive_uri", "salt"}));
  EXPECT_EQ(md["hash"], h.out);
  EXPECT_EQ(md["salt"], "");

  auto pades = run({"has-pades-signatures", path("sample.pdf")});
  ASSERT_EQ(pades.status, 0) << pades.out << pades.err;
  EXPECT_EQ(pades.out, "false");

  auto missing = run({"info", path("missing.pdf")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.out, HasSubstr("open " + path("missing.pdf") + ": no such file or directory"));
}

// The local commands read and work on a local document while the configuration check is out;
// a failing check still decides the outcome alone, as if it had come first.
TEST_F(DocumentCommands, LocalWorkWaitsForTheCheck) {
  using tess::fakeplatform::Answer;
  fake.On("GET", "/config", Answer::Text("", 500));
  for (const std::string& input : {path("sample.pdf"), path("missing.pdf")}) {
    for (const char* cmd : {"hash", "info", "has-pades-signatures"}) {
      auto r = run({cmd, input});
      EXPECT_EQ(r.status, 1) << cmd << " " << input;
      EXPECT_THAT(r.out, HasSubstr("> unknown_error:  status=500\n")) << cmd << " " << input;
      EXPECT_THAT(r.out, Not(HasSubstr("0x"))) << cmd;
      EXPECT_THAT(r.out, Not(HasSubstr("no such file"))) << cmd;
    }
  }
  auto prepared = run({"prepare", path("sample.pdf"), "-o", path("prepared-despite-check.pdf")});
  EXPECT_EQ(prepared.status, 1);
  EXPECT_FALSE(std::filesystem::exists(path("prepared-despite-check.pdf")));
  for (const auto& req : fake.Requests()) EXPECT_EQ(req.path, "/config") << "nothing but the check was asked";

  // A slow answer is waited for.
  Answer slow = Answer::JSON(Json::object());
  slow.delay = std::chrono::milliseconds(300);
  fake.On("GET", "/config", slow);
  auto h = run({"hash", path("sample.pdf")});
  ASSERT_EQ(h.status, 0) << h.out << h.err;
  EXPECT_EQ(h.out, tess::pdf::crypt::Keccak256::SumHex0x(ReadFile(path("sample.pdf"))));
}

TEST_F(DocumentCommands, GenerateKeys) {
  auto plain = run({"generate-keys", "ignored"});
  ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
  EXPECT_TRUE(plain.out.ends_with("}\n"));
  auto j = Json::parse(plain.out);
  ASSERT_EQ(j.size(), 1u) << plain.out;
  EXPECT_THAT(j["encryption_key"].get<std::string>(), ::testing::MatchesRegex("[0-9a-f]{64}"));

  auto b58 = run({"generate-keys", "--password-algorithm", "xor-b58"});
  ASSERT_EQ(b58.status, 0) << b58.out << b58.err;
  auto k = Json::parse(b58.out);
  std::vector<std::string> keys;
  for (const auto& [name, v] : k.items()) keys.push_back(name);
  EXPECT_EQ(keys, (std::vector<std::string>{"encryption_key", "password", "encrypted_encryption_key",
                                            "encryption_algorithm"}));
  EXPECT_EQ(k["encryption_algorithm"], "xor-b58");
  // The wrapped key is the key XOR the pad that the Base58 password encodes.
  auto key = tess::pdf::crypt::HexDecode(k["encryption_key"].get<std::string>());
  auto wrapped = tess::pdf::crypt::HexDecode(k["encrypted_encryption_key"].get<std::string>());
  ASSERT_TRUE(key && wrapped);
  EXPECT_EQ(wrapped->size(), 32u);
  EXPECT_NE(*key, *wrapped);

  auto argon = run({"generate-keys", "--password-algorithm", "xor-argon"});
  EXPECT_EQ(argon.status, 1);
  EXPECT_THAT(argon.out, HasSubstr("password encryption algorithm not supported"));
}

TEST_F(DocumentCommands, ExportClaims) {
  const std::string h1 = "0x" + std::string(64, '1'), h2 = "0x" + std::string(64, '2'), h3 = "0x" + std::string(64, '3');
  docs.claims = {{h1, {{"file_hash", "0xf1"}, {"n", 1}}}, {h2, {{"file_hash", "0xf2"}}}, {h3, {{"file_hash", "0xf3"}}}};
  docs.missingClaims = {h2};

  // Without a path: claims.zip in the working folder.
  ProcessOptions opts;
  opts.argv = {BinaryPath(), "--api", fake.URL(), "--api-key", "key-123", "export", "claims"};
  opts.env = BaseEnv();
  opts.cwd = dir.string();
  auto r = RunProcess(opts);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 0) << r->out << r->err;
  ASSERT_TRUE(fs::exists(dir / "claims.zip"));
  std::string cmd = "unzip -t '" + (dir / "claims.zip").string() + "' > /dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::string list = "unzip -Z1 '" + (dir / "claims.zip").string() + "' > '" + path("list.txt") + "'";
  ASSERT_EQ(std::system(list.c_str()), 0);
  EXPECT_EQ(ReadFile(path("list.txt")), h1 + ".json\n" + h3 + ".json\n");

  // Into a folder that does not exist: an error, and no archive anywhere.
  auto bad = run({"export", "claims", "--output", path("no/such/claims.zip")});
  EXPECT_EQ(bad.status, 1);
  EXPECT_FALSE(fs::exists(path("no")));

  struct Refusal {
    std::vector<std::string> args;
    std::string message;
  };
  for (const auto& c : std::vector<Refusal>{
           {{"export"}, "only one parameter allowed"},
           {{"export", "Claims"}, "only claims can be exported. Please execute 'export claims'"},
       }) {
    auto f = run(c.args);
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.out, c.message + "\n");
  }
}

// A one-page PDF whose page shows a gray image of `width` x `height` random bytes, stored
// (deflate blocks without compression), so the file is as large as the image and writing it
// costs no compression. Written in pieces: the test never holds the whole file.
void writeLargePdf(const fs::path& path, std::uint32_t width, std::uint32_t height) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  std::vector<std::uint64_t> offsets;
  std::uint64_t at = 0;
  auto put = [&](std::string_view s) {
    f.write(s.data(), static_cast<std::streamsize>(s.size()));
    at += s.size();
  };
  auto object = [&](std::string_view body) {
    offsets.push_back(at);
    put(fmt::format("{} 0 obj\n{}\nendobj\n", offsets.size(), body));
  };
  put("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n");
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im0 5 0 R >> >> "
         "/Contents 4 0 R >>");
  const std::string content = "q 500 0 0 390 47 400 cm /Im0 Do Q\n";
  object(fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content));

  const std::uint64_t raw = std::uint64_t(width) * height;
  constexpr std::uint64_t kBlock = 65535;
  const std::uint64_t blocks = (raw + kBlock - 1) / kBlock;
  const std::uint64_t length = 2 + blocks * 5 + raw + 4;
  offsets.push_back(at);
  put(fmt::format("5 0 obj\n<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceGray "
                  "/BitsPerComponent 8 /Filter /FlateDecode /Length {} >>\nstream\n",
                  width, height, length));
  put(std::string_view("\x78\x01", 2));
  std::uint32_t a = 1, b = 0;  // Adler-32 of the image bytes
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  std::string block;
  for (std::uint64_t done = 0; done < raw;) {
    const auto n = static_cast<std::uint16_t>(std::min(kBlock, raw - done));
    const bool last = done + n == raw;
    const char head[5] = {static_cast<char>(last ? 1 : 0), static_cast<char>(n & 0xff), static_cast<char>(n >> 8),
                          static_cast<char>(~n & 0xff), static_cast<char>((~n >> 8) & 0xff)};
    put(std::string_view(head, 5));
    block.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      block[i] = static_cast<char>(state >> 24);
      a = (a + static_cast<unsigned char>(block[i])) % 65521;
      b = (b + a) % 65521;
    }
    put(block);
    done += n;
  }
  const std::uint32_t adler = (b << 16) | a;
  const char sum[4] = {static_cast<char>(adler >> 24), static_cast<char>(adler >> 16), static_cast<char>(adler >> 8),
                       static_cast<char>(adler)};
  put(std::string_view(sum, 4));
  put("\nendstream\nendobj\n");

  const std::uint64_t xref = at;
  put(fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size() + 1));
  for (auto o : offsets) put(fmt::format("{:010} 00000 n \n", o));
  put(fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", offsets.size() + 1, xref));
}

// Waits (up to two minutes) until `ready` holds; false when the process ended first.
bool waitUntil(harness::ServerProcess& proc, const std::function<bool()>& ready) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    if (!proc.Running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Whether the folder holds a staged output.
bool holdsStaged(const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.find(".tmp-") != std::string::npos; });
}

// A command stopped by SIGINT, SIGTERM or SIGHUP: `register --digital-twin` of a 200 MB document,
// signalled while it reads and frames the document, while it writes and encrypts it, and while
// the upload waits for the platform's answer. Whenever the signal comes, the process ends with
// 128 + the signal's number and the folder holds what it held before: no staged output, and an
// existing output untouched.
TEST_F(DocumentCommands, ASignalEndsTheRunAndRemovesItsStagedOutput) {
  writeLargePdf(path("big.pdf"), 16384, 12800);  // 200 MiB of image
  ASSERT_GE(fs::file_size(path("big.pdf")), 200u << 20);
  WriteFile(path("existing.pdf"), "keep me");

  struct Case {
    std::string moment;
    int sig;
    std::string output;
    std::function<bool()> ready;
  };
  const std::vector<Case> cases = {
      {"while the input is read and framed (the output just staged)", SIGINT, "new.pdf", [this] { return holdsStaged(names()); }},
      {"while the framed document is written and encrypted", SIGTERM, "existing.pdf",
       [this] { return holdsStaged(names()) && fake.Count("GET", "/templates/frame.pdf") > 0; }},
      {"while the upload waits for the platform", SIGHUP, "new.pdf",
       [this] { return fake.Count("POST", "/storage") > 0; }},
  };
  // The platform takes its time to answer the upload: only a run that stops on the signal ends
  // before it.
  fakeplatform::Answer slow = fakeplatform::Answer::JSON("stored");
  slow.delay = std::chrono::minutes(3);
  fake.On("POST", "/storage", slow);

  const std::vector<std::string> before = names();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moment);
    fake.ClearRequests();
    harness::ServerProcess proc;
    ASSERT_TRUE(proc.Start({"--api", fake.URL(), "--api-key", "key-123", "register", "--digital-twin", "-o",
                            path(c.output), path("big.pdf")}));
    ASSERT_TRUE(waitUntil(proc, c.ready)) << proc.State();
    const bool uploaded = fake.Count("POST", "/storage") > 0;
    ::kill(proc.Pid(), c.sig);
    const auto signalled = std::chrono::steady_clock::now();
    const int status = proc.Wait(std::chrono::seconds(60));
    EXPECT_EQ(status, 128 + c.sig) << proc.State();
    // The run stopped at the signal: no registration went out, and an upload that was waiting
    // for its answer was given up well before the platform answered.
    EXPECT_EQ(fake.Count("POST", "/file/register"), 0u);
    if (uploaded) {
      EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(30));
    }
    EXPECT_EQ(names(), before);
    EXPECT_EQ(ReadFile(path("existing.pdf")), "keep me");
    EXPECT_THAT(proc.Output(), ::testing::Not(::testing::HasSubstr("Error:"))) << "a signal is no failure report";
  }
}

// A connection torn down once the whole request was read: a request that must not happen twice
// (a registration, a short link, an identification) fails with the transport error and reaches
// the platform once, though the platform keeps connections open for reuse as a real one does.
class ResetAfterTheRequest : public StoreFixture {
 protected:
  void SetUp() override {
    fake.KeepAlive(100);
    setUpStore("tess-e2e-reset");
  }
};

TEST_F(ResetAfterTheRequest, IsAFailureAndNeverASecondRequest) {
  struct Case {
    const char* path;
    std::vector<std::string> args;
  } cases[] = {
      {"/file/register", {"register", "-o", path("out.pdf"), path("sample.pdf")}},
      {"/shortener", {"prepare", "--upload", "--encryption-key", kKey, "-o", path("out.pdf"), path("sample.pdf")}},
      {"/user/identity/verify",
       {"identity", "create", "--first-name", "Erika", "--last-name", "Muster", "--mobile-phone", "+41790000000",
        "--email", "erika@example.com", "--jurisdiction", "ZertES"}},
  };
  for (const auto& c : cases) {
    fake.On("POST", c.path, fakeplatform::Answer::Reset());
    fake.ClearRequests();
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.path << "\n" << r.out << r.err;
    EXPECT_EQ(fake.Count("POST", c.path), 1u) << c.path;
    EXPECT_FALSE(fs::exists(path("out.pdf"))) << c.path;
    EXPECT_GT(fake.Requests().size(), 1u) << c.path << ": earlier requests left a connection to reuse";
  }
}

}  // namespace
}  // namespace tess::e2e

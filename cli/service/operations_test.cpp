// Keys, claims export, identities, revocation and access removal.
#include <sys/stat.h>
#include <zip.h>

#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "cli/service/fixture_test.hpp"
#include "pdf/crypt/crypt.hpp"
#include "pdf/crypt/encoding.hpp"
#include "platform/errors/errors.hpp"

namespace tess::cli::service::testing {
namespace {

namespace errors = tess::platform::errors;
namespace crypt = tess::pdf::crypt;

// Runs the service's operations against the fixture's scripted platform and checks both the
// returned value and the requests that arrived. A test sets the standing answers in routes_,
// queues a single deviating answer with platform_.Once, calls svc_ and then counts or reads the
// recorded requests. Those counts build up within a test, so an added or moved call changes the
// indexes and totals checked further down. The export tests also look at the file left on disk,
// since a failed export must not disturb it.
class KeysTest : public ServiceTest {};

TEST_F(KeysTest, GeneratedKeysAndTheirWrapping) {
  const std::regex hex64("[0-9a-f]{64}");
  auto plain = svc_.GenerateEncryptionKeys(ctx_, "");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(std::regex_match(plain->EncryptionKey, hex64));
  // The exact text shows that password, wrapped key and algorithm are left out of the JSON, not
  // written as empty strings, when no wrapping was asked for.
  EXPECT_EQ(json::ToJson(*plain).dump(), R"({"encryption_key":")" + plain->EncryptionKey + R"("})");
  auto second = svc_.GenerateEncryptionKeys(ctx_, "");
  ASSERT_TRUE(second);
  EXPECT_NE(second->EncryptionKey, plain->EncryptionKey);

  auto b58 = svc_.GenerateEncryptionKeys(ctx_, "xor-b58");
  ASSERT_TRUE(b58);
  EXPECT_EQ(b58->EncryptionAlgorithm, "xor-b58");
  // The password is the Base58 text of a 32-byte pad, and the wrapped key is key XOR pad, byte by
  // byte: a key byte 0xa5 with a pad byte 0x0f gives 0xaa. The size is asserted first because the
  // loop indexes the pad up to 31.
  const std::string pad = crypt::Base58Decode(b58->Password);
  ASSERT_EQ(pad.size(), 32u);
  std::string key = *crypt::HexDecode(b58->EncryptionKey), wrapped = *crypt::HexDecode(b58->EncryptedEncryptionKey);
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(char(key[i] ^ pad[i]), wrapped[i]);
  // The unwrapping the archive uses gives the key back.
  EXPECT_EQ(*crypt::XORBase58(b58->EncryptedEncryptionKey, b58->Password), b58->EncryptionKey);

  // The generator refuses this name; an xor-argon wrapping comes from the custom password call
  // below.
  auto argon = svc_.GenerateEncryptionKeys(ctx_, "xor-argon");
  ASSERT_FALSE(argon);
  EXPECT_EQ(argon.error().text(), "password encryption algorithm not supported");

  auto custom = svc_.GenerateEncryptionKeysWithCustomPassword(ctx_, "correct horse");
  ASSERT_TRUE(custom) << custom.error().text();
  EXPECT_EQ(custom->EncryptionAlgorithm, "xor-argon");
  EXPECT_EQ(custom->Password, "correct horse");
  auto unwrapped = crypt::DecryptXORArgon2(custom->EncryptedEncryptionKey, "correct horse");
  ASSERT_TRUE(unwrapped);
  EXPECT_EQ(crypt::HexEncode(*unwrapped), custom->EncryptionKey);
  auto empty = svc_.GenerateEncryptionKeysWithCustomPassword(ctx_, "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "custom password cannot be empty");

  // A failing random source is reported, with its cause.
  ScriptedRandom exhausted({});
  // With nothing scripted the first draw fails, so the error carries the prefix of the key step
  // and not that of the wrapping step after it.
  svc_.random = &exhausted;
  auto failed = svc_.GenerateEncryptionKeysWithCustomPassword(ctx_, "pw");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text().starts_with("failed to generate encryption key: ")) << failed.error().text();
}

class ExportTest : public ServiceTest {
 protected:
  // Gives the form of a claim name the export accepts: 0x and 64 hex digits, 66 characters in all.
  static std::string hash(char c) { return "0x" + std::string(64, c); }
  // name -> content of each entry.
  static std::vector<std::pair<std::string, std::string>> entries(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> out;
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    // EXPECT and a plain return are used because the ASSERT macros of GoogleTest work only in
    // functions that return void.
    EXPECT_NE(za, nullptr) << "zip error " << err;
    if (!za) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
      zip_stat_t st;
      zip_stat_index(za, i, 0, &st);
      EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
      // The size in the zip entry's record is that of the unpacked content, so one read into this
      // buffer takes the whole entry.
      std::string body(st.size, '\0');
      zip_file_t* f = zip_fopen_index(za, i, 0);
      zip_fread(f, body.data(), st.size);
      zip_fclose(f);
      out.emplace_back(st.name, body);
    }
    zip_close(za);
    return out;
  }
  std::string out_ = (dir() / "claims.zip").string();
  void TearDown() override {
    ::unlink(out_.c_str());
    ServiceTest::TearDown();
  }
};

TEST_F(ExportTest, EntriesSkipMissingClaimsAndPassUnzip) {
  routes_.claims = {{hash('a'), {{"z", 1}, {"a", "<b>"}, {"file_hash", "0x01"}}},
                    {hash('b'), {{"k", true}}},
                    {hash('c'), {{"k", false}}}};
  // Claim b is still listed but cannot be downloaded. That is skipped without an error, unlike the
  // 502 answer in the failure test below, which ends the export.
  routes_.missingClaims = {hash('b')};
  auto r = svc_.ExportClaims(ctx_, out_);
  ASSERT_TRUE(r) << r.error().text();
  auto got = entries(out_);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, hash('a') + ".json");
  // Keys come out sorted, whatever order they were given in (z, a, file_hash becomes a, file_hash,
  // z), and angle brackets are escaped.
  EXPECT_EQ(got[0].second, R"({"a":"\u003cb\u003e","file_hash":"0x01","z":1})");
  EXPECT_EQ(got[1].first, hash('c') + ".json");
  // An independent reader checks the archive too; unzip -t tests each entry's checksum and exits
  // with 0 when it finds no error.
  EXPECT_EQ(std::system(fmt::format("unzip -tq '{}' > /dev/null", out_).c_str()), 0);
  struct stat st{};
  ASSERT_EQ(::stat(out_.c_str(), &st), 0);
  // The umask can only be read by setting it, so it is set to 0 and put back at once.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // With a umask of 022 this expects 0640: group write is masked out, and others have no access to
  // begin with.
  EXPECT_EQ(st.st_mode & 0777, 0660 & ~mask);

  // A second export replaces the archive and keeps the file's mode.
  ASSERT_EQ(::chmod(out_.c_str(), 0600), 0);
  // Removes claim c. Claim b is still marked as missing, so claim a is the one entry left.
  routes_.claims.pop_back();
  ASSERT_TRUE(svc_.ExportClaims(ctx_, out_));
  EXPECT_EQ(entries(out_).size(), 1u);
  ASSERT_EQ(::stat(out_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST_F(ExportTest, IntoAFifoTheArchiveIsWrittenInPlace) {
  routes_.claims = {{hash('f'), {{"k", 1}}}};
  const std::string fifo = (dir() / "claims.fifo").string();
  // A pipe cannot be swapped for a finished temporary file: the reader would stay on the old pipe
  // and get nothing, so the bytes must go into it directly.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  // Opening a pipe for writing waits until someone opens it for reading, so the reader needs its
  // own thread, started before the export. It is joined before the first ASSERT, because leaving
  // the test with a joinable thread would end the program.
  std::thread reader([&] { got = readFile(fifo); });
  auto r = svc_.ExportClaims(ctx_, fifo);
  reader.join();
  ::unlink(fifo.c_str());
  ASSERT_TRUE(r) << r.error().text();
  // A zip with an entry starts with the local file header mark. Entry names are stored
  // uncompressed, so a plain search of the bytes finds them.
  EXPECT_TRUE(got.starts_with("PK\x03\x04"));
  EXPECT_NE(got.find(hash('f') + ".json"), std::string::npos);
}

TEST_F(ExportTest, EmptyAccountGivesAnEmptyArchive) {
  ASSERT_TRUE(svc_.ExportClaims(ctx_, out_));
  // The helper also fails the test if the file cannot be opened as a zip, so a missing file does
  // not pass as an empty archive.
  EXPECT_TRUE(entries(out_).empty());
  // A claim listed twice is one entry (a zip entry name is unique).
  routes_.claims = {{hash('e'), {{"k", 1}}}, {hash('e'), {{"k", 1}}}};
  ASSERT_TRUE(svc_.ExportClaims(ctx_, out_));
  EXPECT_EQ(entries(out_).size(), 1u);
}

TEST_F(ExportTest, FailuresLeaveTheOutputAsItWas) {
  {
    std::ofstream f(out_, std::ios::binary);
    f << "earlier archive";
  }
  // The cases stop the export at different points: at the list, at the second download after claim
  // a was fetched, and at a name that must not become a path inside the archive. They run in order
  // on shared routes, and each setup puts in place what its own failure needs.
  struct Case {
    const char* what;
    std::function<void()> setup;
  } cases[] = {
      {"claim list refused", [&] { platform_.Once("GET", "/claim", Answer::JSON({{"message", "no"}}, 500)); }},
      {"claim download fails",
       [&] {
         routes_.claims = {{hash('a'), {{"k", 1}}}, {hash('d'), {{"k", 2}}}};
         platform_.Once("GET", "/claim/0xd+", Answer::JSON({{"message", "boom"}}, 502));
       }},
      {"a name that is no hash", [&] { routes_.claims = {{hash('a'), {{"k", 1}}}, {"..%2F..%2Fetc", {{"k", 2}}}}; }},
  };
  for (const auto& c : cases) {
    c.setup();
    auto r = svc_.ExportClaims(ctx_, out_);
    EXPECT_FALSE(r) << c.what;
    EXPECT_EQ(readFile(out_), "earlier archive") << c.what;
  }
  // No temporary file stays behind.
  for (const auto& e : fs::directory_iterator(dir()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".claims.zip")) << e.path();
  // An output folder that does not exist is the file system's error.
  EXPECT_FALSE(svc_.ExportClaims(ctx_, (dir() / "missing" / "claims.zip").string()));
}

class IdentityTest : public ServiceTest {};

TEST_F(IdentityTest, CreateAndStatus) {
  auto created = svc_.CreateIdentity(ctx_, "bob@example.com", "Bob", "Builder", "+41790000000", "passport", "ch");
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_EQ(created->ID, "ident-1");
  EXPECT_EQ(created->VerificationURL, "https://ident.example/start/ident-1");
  auto posts = platform_.Requests("POST", "/user/identity/verify");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].Param("other-user"), "true");
  auto body = *posts[0].BodyJSON();
  // The full name is joined from the two name fields with one space. With both empty, as in the
  // second request below, the single space is still sent.
  EXPECT_EQ(body["name"], "Bob Builder");
  EXPECT_EQ(body["given_name"], "Bob");
  EXPECT_EQ(body["family_name"], "Builder");
  EXPECT_EQ(body["email"], "bob@example.com");
  EXPECT_EQ(body["phone_number"], "+41790000000");
  EXPECT_EQ(body["signature_level"], "QES");
  EXPECT_EQ(body["signature_jurisdiction"], "ch");
  EXPECT_EQ(body["document_type"], "passport");

  ASSERT_TRUE(svc_.CreateIdentity(ctx_, "", "", "", "", "", ""));
  EXPECT_EQ((*platform_.Requests("POST", "/user/identity/verify")[1].BodyJSON())["name"], " ");

  platform_.Once("POST", "/user/identity/verify", Answer::JSON({{"message", "no"}}, 403));
  auto refused = svc_.CreateIdentity(ctx_, "a@b.c", "A", "B", "", "", "");
  ASSERT_FALSE(refused);
  // The platform's own status must survive in the error, so that a caller can tell a refusal from
  // other failures.
  EXPECT_EQ(errors::GetStatusCodeFromError(refused.error()), 403);

  auto status = svc_.GetIdentityStatus(ctx_, "ident-1");
  ASSERT_TRUE(status);
  // Fields the platform did not send are left out. The second status check, with method and reason
  // set, shows them appear.
  EXPECT_EQ(json::Marshal(json::ToJson(*status)), R"({"id":"ident-1","status":"pending"})");
  EXPECT_EQ(requests("GET", "/user/identity/ident-1").at(0).Param("simplified-status"), "true");
  routes_.identity = {{"identification_method", "video"}, {"reason", "blurred"}};
  routes_.identityStatus = "failed";
  status = svc_.GetIdentityStatus(ctx_, "ident-1");
  ASSERT_TRUE(status);
  EXPECT_EQ(json::Marshal(json::ToJson(*status)),
            R"({"id":"ident-1","status":"failed","identification_method":"video","reason":"blurred"})");
  // An empty id is refused before any request.
  EXPECT_FALSE(svc_.GetIdentityStatus(ctx_, ""));
  // The two successful status calls are the whole count, so the call with the empty id sent
  // nothing.
  EXPECT_EQ(requests("GET", "/user/identity/").size(), 2u);
}

TEST_F(IdentityTest, RevokeByHashOrByTheDocumentsOwnHash) {
  // A hash is used as given; the document is not read.
  auto unreadable = std::make_shared<std::istringstream>("x");
  // Any read from a stream in this state fails, so a successful revocation shows that the document
  // was not touched.
  unreadable->setstate(std::ios::badbit);
  ASSERT_TRUE(svc_.Revoke(ctx_, FileReference{.Document = unreadable}, "0xabc"));
  // Without one, the Keccak-256 of the raw bytes, whatever they are.
  ASSERT_TRUE(svc_.Revoke(ctx_, FileReference{.Document = docOf("abc")}, ""));
  auto puts = platform_.Requests("PUT", "/file/revoke");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ((*puts[0].BodyJSON())[0]["hash"], "0xabc");
  // This is Keccak-256 with its original padding, as Ethereum uses it; the standardised SHA3-256
  // gives a different digest for the same three bytes.
  EXPECT_EQ((*puts[1].BodyJSON())[0]["hash"], "0x4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
  EXPECT_EQ(puts[1].Header("Content-Type"), "application/json");

  auto none = svc_.Revoke(ctx_, FileReference{}, "");
  ASSERT_FALSE(none);
  EXPECT_EQ(errors::GetError(none.error())->Message, "Missing file content");
  platform_.Once("PUT", "/file/revoke", Answer::JSON({{"message", "unknown"}}, 404));
  auto refused = svc_.Revoke(ctx_, FileReference{}, "0xabc");
  ASSERT_FALSE(refused);
  EXPECT_EQ(errors::GetStatusCodeFromError(refused.error()), 404);  // not mapped
}

TEST_F(IdentityTest, DeleteAccessByTheMetadatasFileID) {
  // Preparing a real document gives it metadata with a file id, which the deletion then has to
  // read back out of the PDF itself.
  PrepareParams pp;
  pp.Scope = "register";
  pp.EncryptionHexKey = kKeyHex;
  auto prepared = svc_.Prepare(ctx_, FileReference{.Document = docOf(pdf("gs"))}, pp);
  ASSERT_TRUE(prepared) << prepared.error().text();
  auto md = svc_.pdfProcessor->GetMetadata(*prepared->Document);
  ASSERT_TRUE(md);
  ASSERT_FALSE(md->FileUID.empty());
  ASSERT_TRUE(svc_.Delete(ctx_, FileReference{.Document = prepared->Document}));
  EXPECT_EQ(platform_.Count("DELETE", "/file/" + md->FileUID + "/access"), 1u);

  platform_.Once("DELETE", "/file/.*/access", Answer::JSON({{"message", "no"}}, 403));
  auto forbidden = svc_.Delete(ctx_, FileReference{.Document = prepared->Document});
  ASSERT_FALSE(forbidden);
  // Here a 403 is turned into a named error code, whereas Revoke passes the platform's status
  // through.
  EXPECT_EQ(errors::GetErrorCode(forbidden.error()), "forbidden");

  struct Case {
    FileReference file;
    const char* message;
  } cases[] = {
      {FileReference{}, "Missing file content"},
      {FileReference{.Document = docOf("not a pdf")}, "Unable to read metadata"},
      // A plain PDF names no file: nothing is asked.
      {FileReference{.Document = docOf(pdf("gs"))}, "The document carries no file id"},
  };
  for (const auto& c : cases) {
    auto r = svc_.Delete(ctx_, c.file);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(errors::GetError(r.error())->Message, c.message);
    EXPECT_EQ(errors::GetErrorCode(r.error()), "unable_to_process_input_file");
  }
  // Just the successful and the forbidden call reached the platform; the three unusable inputs
  // added no request.
  EXPECT_EQ(requests("DELETE", "/file/").size(), 2u);
}

}  // namespace
}  // namespace tess::cli::service::testing

namespace tess::cli::service::testing {
namespace {

TEST_F(ServiceTest, ConstructionTalksToTheNetworkOnlyToLogIn) {
  config::Config cfg;
  cfg.ApiURL = platform_.URL();
  config::LoginParams login;
  login.ApiURL = platform_.URL();
  login.IdentityServerURL = "http://127.0.0.1:1";  // nothing listens there
  login.AuthValue = "Bearer svc-token";
  // Drops what the fixture's own setup may have sent, so the empty list below speaks for this
  // construction alone.
  platform_.ClearRequests();
  auto plain = NewService(ctx_, cfg, login);
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_TRUE(platform_.Requests().empty());
  // Collaborators of later modules stay empty until they exist.
  EXPECT_NE(plain->verifier, nullptr);
  EXPECT_NE(plain->apiFetcher, nullptr);
  EXPECT_NE(plain->shortLinkResolver, nullptr);
  EXPECT_NE(plain->tslmClient, nullptr);

  // With auth parameters the login runs, and its failure ends the construction.
  login.AuthParams = "token-exchange;audience=platform";
  // The login now has to contact the identity server address where nothing listens, so the same
  // configuration that worked above fails.
  EXPECT_FALSE(NewService(ctx_, cfg, login));
}

}  // namespace
}  // namespace tess::cli::service::testing

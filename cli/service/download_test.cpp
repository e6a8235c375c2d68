// Archive download and signing evidence against the fake platform: documents decrypted from
// the external store, zips of several documents with their entry names, one-shot processes,
// identities per file and the evidence archives of verified signers.
#include <gmock/gmock.h>

#include "cli/service/fixture_test.hpp"
#include "cli/service/internal.hpp"
#include "platform/errors/errors.hpp"
#include "tests/fakeplatform/archive_store.hpp"
#include "tests/fakeplatform/evidence_routes.hpp"

namespace tess::cli::service::testing {
namespace {

using ::testing::HasSubstr;
namespace errors = tess::platform::errors;
namespace client = tess::pdf::client;

// The document client, with the resolution of signature-request links scripted.
class scriptedResolver final : public client::TslmClient {
 public:
  // Every override except the link resolution forwards its arguments unchanged, so the tests still
  // run the client that the service was set up with.
  explicit scriptedResolver(client::TslmClientPtr real) : real_(std::move(real)) {}
  // While this is empty, resolution falls through to the wrapped client. Once set, the same answer
  // is returned for every link, whatever password or options come with it.
  std::optional<client::SignatureRequestURI> answer;
  // Links in call order, recorded before the answer is chosen, so links that fall through to the
  // wrapped client are listed too. It is mutable because the interface methods are const.
  mutable std::vector<std::string> asked;

  Result<client::AddSignatureDocument> AddSignatureDirect(const Context& ctx, const client::AddSignatureDocument& d,
                                                          const tess::pdf::model::SignatureOptions& o,
                                                          const std::string& v) const override {
    return real_->AddSignatureDirect(ctx, d, o, v);
  }
  Result<client::FileURI> DecryptPasswordProtectedEncryptionKey(const Context& ctx, const client::FileURI& f,
                                                                std::string_view p) const override {
    return real_->DecryptPasswordProtectedEncryptionKey(ctx, f, p);
  }
  Result<client::ArchiveDocument> FetchDocument(const Context& ctx, std::string_view l,
                                                std::string_view p) const override {
    return real_->FetchDocument(ctx, l, p);
  }
  Result<client::SignatureRequestURI> ResolveSignatureRequestURL(
      const Context& ctx, std::string_view link, std::string_view password,
      const client::ResolveSignatureRequestURLOptions& options) const override {
    asked.emplace_back(link);
    if (answer) return *answer;
    return real_->ResolveSignatureRequestURL(ctx, link, password, options);
  }
  Result<std::vector<client::AddSignatureDocument>> SignDocuments(const Context& ctx,
                                                                  std::vector<client::AddSignatureDocument>& d,
                                                                  const std::string& t,
                                                                  const tess::pdf::model::SignatureOptions& o,
                                                                  const tess::pdf::model::FileStatusHandler& h) const override {
    return real_->SignDocuments(ctx, d, t, o, h);
  }
  Result<void> StoreDocument(const Context& ctx, const tess::pdf::model::DocumentStore& s,
                                    std::optional<std::string_view> prev, std::string_view doc, std::string_view v,
                                    std::string_view l, std::string_view p, std::string_view b) const override {
    return real_->StoreDocument(ctx, s, prev, doc, v, l, p, b);
  }
  Result<std::string> StoreFile(const Context& ctx, const tess::pdf::model::DocumentStore& s, std::string_view c,
                                std::string_view k, std::string_view b) const override {
    return real_->StoreFile(ctx, s, c, k, b);
  }

 private:
  client::TslmClientPtr real_;
};

// Answers from its public fields and logs process lookups and evidence downloads in one shared
// list, so a test can check the order across the two methods as well as the arguments.
class scriptedOneShot final : public api::oneshot::Client {
 public:
  // Returned by copy for any id; tests change it between calls to script the next answer.
  api::oneshot::OneShotProcess process;
  std::string evidence = "one-shot evidence";
  mutable std::vector<std::string> asked;
  // Fails on purpose: a download that tried to create a process would surface this error instead
  // of passing unnoticed.
  Result<api::oneshot::CreateProcessResponse> CreateProcess(const Context&,
                                                            const api::oneshot::CreateProcessRequest&) const override {
    return fail("not scripted");
  }
  Result<api::ByteStreamPtr> DownloadEvidences(const Context&, const std::string& path) const override {
    // The prefix keeps the two kinds of call apart in the log, so the path "/evidence/p-1" is
    // recorded as "evidence /evidence/p-1".
    asked.push_back("evidence " + path);
    return api::StringStream(evidence);
  }
  Result<api::oneshot::OneShotProcess> GetProcess(const Context&, const std::string& id) const override {
    asked.push_back("process " + id);
    return process;
  }
};

// unzip's verdict and the entry names of a zip.
struct ZipCheck {
  // Holds what std::system returned, where 0 means that unzip ran and found the archive intact.
  // The initial -1 cannot be mistaken for success.
  int test = -1;
  std::vector<std::string> names;
};
// Goes through a temporary file because unzip needs a real path, and runs it twice: once to test
// the archive, once to list it. The tests therefore depend on a shell and an installed unzip.
// Names are returned in the order in which the archive lists them, so callers may compare whole
// vectors.
ZipCheck checkZip(const std::string& bytes) {
  // An unseeded std::rand yields the same sequence in every process, so the pid is what separates
  // test processes running at the same time; the random part separates calls within one process.
  const fs::path p = fs::temp_directory_path() / fmt::format("tess-zip-{}-{}.zip", ::getpid(), std::rand());
  {
    // The inner scope closes the stream, and so flushes it, before unzip opens the file.
    std::ofstream f(p, std::ios::binary);
    f << bytes;
  }
  ZipCheck c;
  c.test = std::system(fmt::format("unzip -t '{}' > /dev/null 2>&1", p.string()).c_str());
  // With -Z1 unzip prints bare entry names, one per line, without the header or totals that would
  // otherwise have to be parsed away.
  FILE* list = ::popen(fmt::format("unzip -Z1 '{}' 2>/dev/null", p.string()).c_str(), "r");
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, list)) out.append(buf, n);
  ::pclose(list);
  std::istringstream lines(out);
  // getline yields nothing after the final newline, so an archive does not gain an empty last
  // name.
  for (std::string l; std::getline(lines, l);) c.names.push_back(l);
  fs::remove(p);
  return c;
}

// Drains the stream from its current position, so call it once per document and keep the result if
// it is needed again.
std::string bytesOf(const DocumentPtr& d) {
  std::ostringstream s;
  s << d->rdbuf();
  return s.str();
}

// Joins the fake platform with an archive store and evidence routes, and puts the two scripted
// clients into the service. Tests script the fakes first, then call svc_, then inspect the result
// and the recorded requests.
class DownloadTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    store_.Install(platform_);
    evidence_.Install(platform_);
    // The default user is extended so that its shortener and document store addresses lead back to
    // the fakes; uploads and downloads then stay inside the test.
    platform_.On("GET", "/user", [this](const Recorded& r, const std::smatch&) {
      Json user = fakeplatform::FakePlatform::DefaultUser();
      // Taken from the request itself, so the address matches the one by which the fake platform
      // was reached.
      user["features"]["digital_archive"]["shortener_url"] = "http://" + r.Header("Host");
      user["features"]["document_store"] = {{"store_base_url", store_.StoreBaseURL()},
                                            {"download_base_url", store_.DownloadBaseURL()}};
      return Answer::JSON(user);
    });
    // The wrapper must take the existing client before the field is overwritten in the next
    // statement; otherwise it would have nothing to forward to.
    resolver_ = std::make_shared<scriptedResolver>(svc_.tslmV2Client);
    svc_.tslmV2Client = resolver_;
    svc_.oneshotClient = oneshot_;
  }
  void TearDown() override {
    // Runs even when an assertion ends a test early, so the test that turns the mock on cannot
    // affect the ones after it.
    SetEvidenceMock(false);
    ServiceTest::TearDown();
  }
  // Archives `content` under a new link with kKeyHex (the link carries the key).
  std::string archive(const std::string& content) {
    // ASSERT macros need a function returning void, so a helper that returns the link has to use
    // EXPECT.
    auto user = svc_.apiClient->User(ctx_);
    EXPECT_TRUE(user);
    auto link = svc_.archiveService->GenerateID(ctx_, platform_.URL());
    EXPECT_TRUE(link);
    // The key is added before storing and the same keyed link is returned, so a test can download
    // the content with the link alone and an empty password.
    auto keyed = linkWithKey(*link, kKeyHex);
    EXPECT_TRUE(keyed);
    auto stored = svc_.archiveService->StoreDocument(ctx_, user->Features_.GetDocumentStore(), content, *keyed, "");
    EXPECT_TRUE(stored) << stored.error().text();
    return *keyed;
  }
  // Builds a file entry such as a link resolution returns. The link has to be a valid URL because
  // the parse result is dereferenced at once; id and name may be empty, which tests use to provoke
  // the fallback names.
  client::FileURI file(const std::string& link, std::string id, std::string name) {
    client::FileURI f;
    f.URL = *net::URL::Parse(link);
    f.ID = std::move(id);
    f.Filename = std::move(name);
    return f;
  }

  fakeplatform::ArchiveStore store_;
  fakeplatform::EvidenceRoutes evidence_;
  std::shared_ptr<scriptedResolver> resolver_;
  // Kept under its concrete type so that tests can change its fields after set-up; the service
  // shares the same object and sees the changes.
  std::shared_ptr<scriptedOneShot> oneshot_ = std::make_shared<scriptedOneShot>();
};

TEST_F(DownloadTest, ArchiveLinkWithTwoPacketsIsTheirConcatenation) {
  const std::string first = "%PDF-1.7 first version\n", tail = "appended signature bytes\n";
  const std::string link = archive(first);
  auto user = svc_.apiClient->User(ctx_);
  // The append receives both the old content and the complete new content. The test then expects
  // two stored packets, which shows that the first one was extended and not replaced.
  auto appended =
      svc_.archiveService->AppendDocument(ctx_, user->Features_.GetDocumentStore(), first, first + tail, "1", link, "");
  ASSERT_TRUE(appended) << appended.error().text();
  // The test archives a single document, so the first entry of the store is the one it appended
  // to.
  ASSERT_EQ(store_.Documents().begin()->second.packets.size(), 2u);

  auto got = svc_.Download(ctx_, link, "");
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_TRUE(got->Document);
  EXPECT_FALSE(got->Zip);
  EXPECT_EQ(bytesOf(got->Document), first + tail);
}

TEST_F(DownloadTest, UnknownArchiveLinkIsDocumentNotFound) {
  // The link resolves, but the store does not hold its document.
  const std::string link = *linkWithKey(platform_.URL() + "/Unknown0000A", kKeyHex);
  store_.PutShortLink("Unknown0000A", store_.StoreBaseURL() + "/bucket/storage/document/gone");
  auto got = svc_.Download(ctx_, link, "");
  ASSERT_FALSE(got);
  EXPECT_EQ(errors::GetErrorCode(got.error()), "document_not_found") << got.error().text();
}

TEST_F(DownloadTest, RequestLinkWithSeveralFilesGivesAZipWithSafeUniqueNames) {
  const std::vector<std::string> contents = {"doc A", "doc B", "doc C", "doc D", "doc E", "doc F"};
  std::vector<std::string> links;
  for (const auto& c : contents) links.push_back(archive(c));
  // The name is released only to the signer's token, so "from-platform.pdf" in the zip proves that
  // the lookup used the token from the resolved request.
  platform_.On("GET", "/file/F-named", [](const Recorded& r, const std::smatch&) {
    if (r.Header("Authorization") != "Bearer signer-tok") return Answer::JSON({{"message", "no"}}, 401);
    return Answer::JSON({{"name", "from-platform.pdf"}});
  });
  client::SignatureRequestURI sr;
  sr.SignerToken = "signer-tok";
  // Each entry takes a different route to its name. F1 keeps its own, F-missing has no name to
  // find and becomes Unknown-name-1.pdf, and F-named is looked up. F4 loses its directories and
  // becomes passwd. F5 is cut to contract.pdf, which is taken, so it becomes contract (2).pdf. The
  // last has no id and a name that cleans to nothing, giving Unknown-name-2.pdf.
  sr.Files = {file(links[0], "F1", "contract.pdf"),      file(links[1], "F-missing", ""),
              file(links[2], "F-named", ""),            file(links[3], "F4", "../../etc/passwd"),
              file(links[4], "F5", "C:\\docs\\contract.pdf"), file(links[5], "", "\x01..")};
  resolver_->answer = sr;

  auto got = svc_.Download(ctx_, "https://app.example/sign?signatureRequestID=sr-1#k", "");
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_TRUE(got->Zip);
  auto check = checkZip(bytesOf(got->Zip));
  EXPECT_EQ(check.test, 0);
  // The comparison also fixes the order: entries follow the order of the files in the request.
  EXPECT_EQ(check.names, (std::vector<std::string>{"contract.pdf", "Unknown-name-1.pdf", "from-platform.pdf", "passwd",
                                                   "contract (2).pdf", "Unknown-name-2.pdf"}));
}

TEST_F(DownloadTest, OneShotLinkZipsTheProcessDocumentsWithTheKeyAlone) {
  const std::string a = archive("one-shot A"), b = archive("one-shot B");
  // Both documents were archived with kKeyHex, so the key cut from the first link also opens the
  // second.
  const std::string key = a.substr(a.find('#') + 1);
  // The process lists its documents without their keys, so the download has to take the key from
  // the fragment of the one-shot link.
  oneshot_->process.Process.Output.Documents = {{.Filename = "a.pdf", .URL = a.substr(0, a.find('#'))},
                                                {.Filename = "b.pdf", .URL = b.substr(0, b.find('#'))}};
  // The extra "&lang=de" checks that the key ends at the first "&" of the fragment; taken whole,
  // the fragment would not be a usable key.
  auto got = svc_.Download(ctx_, "https://oneshot.example/done?process_id=p-1#" + key + "&lang=de", "");
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_TRUE(got->Zip);
  // One lookup serves both documents, and no evidence is fetched along the way.
  EXPECT_EQ(oneshot_->asked, (std::vector<std::string>{"process p-1"}));
  auto check = checkZip(bytesOf(got->Zip));
  EXPECT_EQ(check.test, 0);
  EXPECT_EQ(check.names, (std::vector<std::string>{"a.pdf", "b.pdf"}));

  // A process that exists but has no documents must give an error, not an empty zip.
  oneshot_->process.Process.Output.Documents.clear();
  got = svc_.Download(ctx_, "https://oneshot.example/done?process_id=p-1#" + key, "");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "no signed documents found");
}

TEST(LinkHelpers, TokensProcessIDsAndFragments) {
  // "t" wins when both parameters are present, and an empty "t" falls through to signerToken. A
  // link with neither is a success with an empty token, while a relative link is an error.
  EXPECT_EQ(*getSignerToken("https://a.example/sign?t=abc&signerToken=x"), "abc");
  EXPECT_EQ(*getSignerToken("https://a.example/sign?t=&signerToken=xyz"), "xyz");
  EXPECT_EQ(*getSignerToken("https://a.example/sign"), "");
  EXPECT_FALSE(getSignerToken("relative/path?t=abc"));
  // Unlike the token lookup, this accepts a link without a host.
  EXPECT_EQ(*getProcessID("/done?process_id=p-9"), "p-9");
  EXPECT_EQ(*getProcessID("https://o.example/done?process_id=p-9#key"), "p-9");
  // A parameter that is present but empty counts as missing.
  EXPECT_TRUE(Is(getProcessID("https://o.example/done?process_id=").error(), ErrNoProcessID));
  EXPECT_EQ(*getURLFragment("https://o.example/x#key&lang=de"), "key");
  EXPECT_EQ(*getURLFragment("https://o.example/x"), "");
  Service s;
  // The star reads the answer, so an empty process id is a plain "no". The relative link below has
  // no star because there the call itself must fail.
  EXPECT_FALSE(*s.IsOneShotURL("https://o.example/done?process_id="));
  EXPECT_TRUE(*s.IsOneShotURL("https://o.example/done?process_id=p"));
  EXPECT_FALSE(s.IsOneShotURL("relative/done?process_id=p"));
}

TEST(LinkHelpers, EntryNames) {
  // Everything up to the last slash, backslash or drive colon is cut, and control bytes such as
  // newline and 0x7f are dropped. Names that are only dots or directories come out empty, which
  // leaves the caller to supply a name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain.pdf", "plain.pdf"}, {"../../x.pdf", "x.pdf"}, {"a\\b\\c.pdf", "c.pdf"}, {"D:evil.pdf", "evil.pdf"},
      {"..", ""},                 {"a\nb\x7f.pdf", "ab.pdf"}, {"dir/", ""},          {"", ""}};
  for (const auto& [in, want] : cases) EXPECT_EQ(safeEntryName(in), want) << in;
  // Each call adds its result to this set, which is why the third "a.pdf" becomes "a (3).pdf". The
  // number goes before the extension, or at the end when there is none.
  std::set<std::string> taken;
  EXPECT_EQ(uniqueEntryName("a.pdf", taken), "a.pdf");
  EXPECT_EQ(uniqueEntryName("a.pdf", taken), "a (2).pdf");
  EXPECT_EQ(uniqueEntryName("a.pdf", taken), "a (3).pdf");
  EXPECT_EQ(uniqueEntryName("README", taken), "README");
  EXPECT_EQ(uniqueEntryName("README", taken), "README (2)");
}

Json identityJson(const std::string& uid, const std::string& status) { return {{"uid", uid}, {"status", status}}; }

TEST_F(DownloadTest, IdentitiesPerFileInFileOrderWith404AsNone) {
  // i-2 is listed under both files but must appear once, at its first position. F2-unknown has no
  // entry and adds nothing, without failing the call.
  evidence_.fileIdentities = {{"F1", Json::array({identityJson("i-1", "verified"), identityJson("i-2", "pending")})},
                              {"F3", Json::array({identityJson("i-2", "pending"), identityJson("i-3", "verified")})}};
  auto got = getIdentitiesByFileIDs(ctx_, {"F1", "F2-unknown", "F3"}, *svc_.apiClient);
  ASSERT_TRUE(got) << got.error().text();
  std::vector<std::string> uids;
  for (const auto& i : *got) uids.push_back(i.UID);
  EXPECT_EQ(uids, (std::vector<std::string>{"i-1", "i-2", "i-3"}));

  // Any failure other than a missing file fails the whole lookup, even though F1 could still be
  // read.
  evidence_.failingFiles = {{"F3", 500}};
  EXPECT_FALSE(getIdentitiesByFileIDs(ctx_, {"F1", "F3"}, *svc_.apiClient));
  // Cleared so that the last check sees only what the empty id list causes, which must be no
  // request at all.
  platform_.ClearRequests();
  auto none = getIdentitiesByFileIDs(ctx_, {}, *svc_.apiClient);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(platform_.Requests().empty());
}

TEST_F(DownloadTest, EvidenceOfVerifiedIdentities) {
  // i-404 is verified but has no evidence, and i-2 has the status in a different case, which must
  // not match.
  evidence_.fileIdentities = {{"F1", Json::array({identityJson("i-404", "verified"), identityJson("i-2", "Verified"),
                                                  identityJson("i-3", "verified"), identityJson("i-4", "verified")})}};
  // The content for i-2 exists so that a wrong status match would show up as an extra i-2.zip.
  evidence_.evidence = {{"i-2", "never"}, {"i-3", "evidence three"}, {"i-4", "evidence four"}};
  struct Case {
    const char* what;
    bool all;
    std::vector<std::string> names;
  };
  // Without AllIdentities the search passes over i-404 and stops at i-3. With it, i-3 and i-4 are
  // both collected, and the missing evidence of i-404 does not fail the call.
  for (const Case& c : {Case{"first with evidence", false, {"i-3.zip"}},
                        Case{"all with evidence", true, {"i-3.zip", "i-4.zip"}}}) {
    SCOPED_TRACE(c.what);
    // Each pass starts with an empty record, so the request checks below cover that pass alone.
    platform_.ClearRequests();
    auto got = svc_.DownloadEvidences(ctx_, {.SignatureRequestURL = "https://app.example/files/F1?t=abc#frag",
                                             .AllIdentities = c.all});
    ASSERT_TRUE(got) << got.error().text();
    auto check = checkZip(bytesOf(*got));
    EXPECT_EQ(check.test, 0);
    EXPECT_EQ(check.names, c.names);
    // The lookups and downloads authenticate as the signer; "Verified" is never asked for.
    for (const auto& r : requests("GET", "/")) {
      // Only file lookups and evidence downloads are bound to the signer's token, so other GET
      // requests are left out of the header check.
      if (r.path.starts_with("/file/") || r.path.find("/evidence") != std::string::npos) {
        EXPECT_EQ(r.Header("Authorization"), "Bearer abc") << r.path;
      }
      EXPECT_EQ(r.path.find("i-2"), std::string::npos);
    }
  }

  // signerToken when "t" is empty; the service's own authorization without either.
  platform_.ClearRequests();
  ASSERT_TRUE(svc_.DownloadEvidences(ctx_, {.SignatureRequestURL = "https://app.example/files/F1?t=&signerToken=st"}));
  EXPECT_EQ(requests("GET", "/file/F1")[0].Header("Authorization"), "Bearer st");
  platform_.ClearRequests();
  ASSERT_TRUE(svc_.DownloadEvidences(ctx_, {.SignatureRequestURL = "https://app.example/files/F1"}));
  EXPECT_EQ(requests("GET", "/file/F1")[0].Header("Authorization"), "Bearer svc-token");
}

TEST_F(DownloadTest, EvidenceFailures) {
  // F1 has verified identities whose evidence is missing, and F2 has only a pending one, so the
  // two files reach different errors.
  evidence_.fileIdentities = {{"F1", Json::array({identityJson("i-a", "verified"), identityJson("i-b", "verified")})},
                              {"F2", Json::array({identityJson("i-p", "pending")})}};
  // Every identity failed: the last failure, not "no evidence found".
  auto got = svc_.DownloadEvidences(ctx_, {.SignatureRequestURL = "https://app.example/files/F1", .AllIdentities = true});
  ASSERT_FALSE(got);
  EXPECT_EQ(errors::GetErrorCode(got.error()), "missing_signing_evidence");
  EXPECT_THAT(got.error().text(), HasSubstr("Error signing evidence was not found"));

  // The pending identity is filtered out before any download, so there is no failure to pass on
  // and the general message is used.
  got = svc_.DownloadEvidences(ctx_, {.SignatureRequestURL = "https://app.example/files/F2"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "no evidence found");

  got = svc_.DownloadEvidences(ctx_, {.SignatureRequestURL = "not/a/request/uri"});
  ASSERT_FALSE(got);
  EXPECT_EQ(errors::GetErrorCode(got.error()), "invalid_request_url");

  // A signature-request link: the file ids come from its resolution, fragment included.
  client::SignatureRequestURI sr;
  // F2 has only a pending identity, so ending in "no evidence found" shows that the resolved file
  // id was used.
  sr.Files = {file(platform_.URL() + "/AAAAAAAAAAA#k", "F2", "")};
  resolver_->answer = sr;
  got = svc_.DownloadEvidences(ctx_, {.SignatureRequestURL = "https://app.example/sign?t=abc#frag"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "no evidence found");
  EXPECT_EQ(resolver_->asked.back(), "https://app.example/sign?t=abc#frag");
}

TEST_F(DownloadTest, SampleEvidenceWhenMocked) {
  SetEvidenceMock(true);
  // With the mock on, even a request without a link succeeds, and the check at the end confirms
  // that the platform was not contacted.
  auto got = svc_.DownloadEvidences(ctx_, {});
  ASSERT_TRUE(got) << got.error().text();
  auto check = checkZip(bytesOf(*got));
  EXPECT_EQ(check.test, 0);
  EXPECT_THAT(check.names, ::testing::Contains("sample-identification/identification.xml"));
  EXPECT_TRUE(platform_.Requests().empty());
}

TEST_F(DownloadTest, OneShotEvidence) {
  // The path is handed to the one-shot client as the process gives it, which the log below
  // confirms.
  oneshot_->process.Process.Output.EvidencesURL = "/evidence/p-1";
  auto got = svc_.DownloadOneShotEvidences(ctx_, "https://oneshot.example/done?process_id=p-1#key");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*(*got)->ReadAll(), "one-shot evidence");
  // The process has to be looked up first, because its output holds the evidence path.
  EXPECT_EQ(oneshot_->asked, (std::vector<std::string>{"process p-1", "evidence /evidence/p-1"}));

  struct Case {
    std::string link, message;
  };
  // The two links fail at successive steps: the first does not parse as a full URL, the second
  // parses but has no process id.
  for (const auto& c : {Case{"relative/done?process_id=p", "Unable to parse request URL"},
                        Case{"https://o.example/done", "Unable to extract process id from request URL"}}) {
    auto r = svc_.DownloadOneShotEvidences(ctx_, c.link);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().text(), HasSubstr(c.message));
  }
  // The process is still found, so this reaches the last check, for a process without an evidence
  // path.
  oneshot_->process.Process.Output.EvidencesURL.clear();
  auto r = svc_.DownloadOneShotEvidences(ctx_, "https://oneshot.example/done?process_id=p-1");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().text(), HasSubstr("Unable to get EvidencesURL"));
}

}  // namespace
}  // namespace tess::cli::service::testing

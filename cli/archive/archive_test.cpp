// The archive link service against the fake platform (short links) and a recording stand-in for
// the document client facade; the plain download client against the fake platform.
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "cli/archive/archive.hpp"
#include "cli/archive/download.hpp"
#include "net/destination.hpp"
#include "net/url.hpp"
#include "platform/errors/errors.hpp"
#include "servicekit/tracing.hpp"
#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::cli::archive {
namespace {

using fakeplatform::Answer;
using fakeplatform::FakePlatform;
using fakeplatform::Json;

// Records what the archive link service asks of the document client facade.
class RecordingFacade final : public pdf::client::TslmClient {
 public:
  // Owns copies, because the views passed to StoreDocument need not outlive the call. hasPrevious
  // keeps a missing previous version apart from an empty one.
  struct Store {
    bool hasPrevious;
    std::string previous, document, version, link, password, bucket;
  };
  Result<pdf::client::AddSignatureDocument> AddSignatureDirect(const Context&, const pdf::client::AddSignatureDocument&,
                                                               const pdf::model::SignatureOptions&,
                                                               const std::string&) const override {
    return fail("not used");
  }
  Result<pdf::client::FileURI> DecryptPasswordProtectedEncryptionKey(const Context&, const pdf::client::FileURI&,
                                                                     std::string_view) const override {
    return fail("not used");
  }
  Result<pdf::client::ArchiveDocument> FetchDocument(const Context&, std::string_view link,
                                                     std::string_view password) const override {
    if (link.empty()) return fail("no link");
    // Packs link and password into the content, so a test can see from the result that both
    // arrived unchanged.
    return pdf::client::ArchiveDocument{"doc:" + std::string(link) + ":" + std::string(password), {{"version", "2"}}};
  }
  Result<pdf::client::SignatureRequestURI> ResolveSignatureRequestURL(
      const Context&, std::string_view, std::string_view,
      const pdf::client::ResolveSignatureRequestURLOptions&) const override {
    return fail("not used");
  }
  Result<std::vector<pdf::client::AddSignatureDocument>> SignDocuments(
      const Context&, std::vector<pdf::client::AddSignatureDocument>&, const std::string&,
      const pdf::model::SignatureOptions&, const pdf::model::FileStatusHandler&) const override {
    return fail("not used");
  }
  Result<void> StoreDocument(const Context&, const pdf::model::DocumentStore& store,
                                    std::optional<std::string_view> previous, std::string_view document,
                                    std::string_view version, std::string_view link, std::string_view password,
                                    std::string_view bucket) const override {
    std::lock_guard lk(mu_);
    // Checked on every store, so each test that stores a document also proves that the fixture's
    // store settings are handed through.
    EXPECT_EQ(store.StoreBaseUrl, "https://store.example");
    stores_.push_back(Store{previous.has_value(), std::string(previous.value_or("")), std::string(document),
                            std::string(version), std::string(link), std::string(password), std::string(bucket)});
    return {};
  }
  Result<std::string> StoreFile(const Context&, const pdf::model::DocumentStore&, std::string_view, std::string_view,
                                std::string_view) const override {
    return fail("not used");
  }
  // Returns a copy made under the lock, so callers can inspect it without holding the mutex.
  std::vector<Store> Stores() const {
    std::lock_guard lk(mu_);
    return stores_;
  }

 private:
  mutable std::mutex mu_;
  // Mutable because the facade interface is const throughout, yet recording a call has to change
  // the list. Access goes through mu_.
  mutable std::vector<Store> stores_;
};

// Gives each test its own running fake platform, a traced context, an API client and an empty
// recording facade. The tests build the service themselves, since several need their own random
// source.
class ArchiveLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server has to run before the client is built, because all three base URLs come from it.
    // A fatal failure in here keeps the test body from running.
    ASSERT_TRUE(fake.Start());
    auto c = servicekit::tracing::UpdateTraceContext(Context::Background());
    ASSERT_TRUE(c);
    ctx = *c;
    api = api::NewClient(config::LoginParams{.ApiURL = fake.URL(), .ZUVApiURL = fake.URL(), .IdentityServerURL = fake.URL(), .AuthValue = "Bearer tok", .Tenant = "acme", .Timeout = std::chrono::seconds(5)});
    facade = std::make_shared<RecordingFacade>();
  }
  std::size_t shortenerLookups() const {
    std::size_t n = 0;
    for (const auto& r : fake.Requests()) n += r.path.starts_with("/shortener/") ? 1 : 0;
    return n;
  }
  const pdf::model::DocumentStore store{"https://dl.example", "https://store.example"};
  FakePlatform fake;
  Context ctx;
  api::ClientPtr api;
  std::shared_ptr<RecordingFacade> facade;
};

// Eleven bytes giving the id "_-09azAZ_-0" (indices 0, 1, 2, 11, 12, 37, 38, 63 by their low 6 bits).
const std::vector<std::uint8_t> kDraw = {0, 1 + 64, 2 + 128, 11 + 192, 12, 37, 38 + 64, 63, 0, 1, 2};
// The high bits in kDraw must be masked away: 1 + 64 = 65 gives index 1, '-'; 2 + 128 = 130 gives
// 2, '0'; 11 + 192 = 203 gives 11, '9'; 38 + 64 = 102 gives 38, 'A'.
const std::string kDrawID = "_-09azAZ_-0";

// Two taken ids followed by a free one: the service has to skip the first two, return the third
// and then stop drawing.
TEST_F(ArchiveLinks, GenerateIDStopsAtTheFirstFreeID) {
  std::vector<std::uint8_t> bytes;
  // Fills two whole draws with one repeated byte each, 20 and then 21, so that the looked-up ids
  // are easy to recognise.
  for (int i = 0; i < 2; ++i) bytes.insert(bytes.end(), 11, static_cast<std::uint8_t>(20 + i));
  bytes.insert(bytes.end(), kDraw.begin(), kDraw.end());
  bytes.insert(bytes.end(), 11, 5);  // never drawn
  const ScriptedRandom random(bytes);
  fake.On("GET", "/shortener/.*", Answer::Text("taken"));
  // The test relies on this exact path winning over the wider pattern above, which reports every
  // other id as taken.
  fake.On("GET", "/shortener/" + kDrawID, Answer::JSON({{"message", "not found"}}, 404));
  auto svc = NewService(api, facade, random);
  auto link = svc->GenerateID(ctx, "https://s.example/a");
  ASSERT_TRUE(link) << link.error().text();
  EXPECT_EQ(*link, "https://s.example/a/" + kDrawID);
  auto reqs = fake.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].path, "/shortener/iiiiiiiiiii");  // 20 -> 'i'
  EXPECT_EQ(reqs[1].path, "/shortener/jjjjjjjjjjj");
  // Three draws use 33 of the 44 scripted bytes. The last 11 can fill this buffer only if the
  // service left them alone.
  std::vector<std::uint8_t> rest(11);
  EXPECT_TRUE(random.Fill(rest)) << "the fourth draw was never made";
}

// Covers the three ways generation fails: every draw taken, a lookup that gives no answer, and a
// random source that runs dry.
TEST_F(ArchiveLinks, GenerateIDGivesUpAfterTenKnownIDsOrAtTheFirstFailure) {
  fake.On("GET", "/shortener/.*", Answer::Text("taken"));
  {
    // Holds enough bytes for twelve draws, so stopping after ten shows the draw limit at work and
    // not an exhausted source. Every draw yields the same id, which the platform calls taken.
    const ScriptedRandom random(std::vector<std::uint8_t>(11 * 12, 7));
    auto e = NewService(api, facade, random)->GenerateID(ctx, "");
    ASSERT_FALSE(e);
    const auto err = platform::errors::GetError(e.error());
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Code, "unknown_error");
    EXPECT_EQ(err->Message, "failed to generated unique nanoid, retries count exceeded");
    EXPECT_EQ(fake.Requests().size(), 10u);
  }
  // The ten lookups above must not count towards the next block's single expected request.
  fake.ClearRequests();
  {
    // A 503 says neither "taken" nor "free". Reading it as free could hand out an id in use, and
    // reading it as taken would repeat the request ten times.
    fake.On("GET", "/shortener/.*", Answer::JSON({{"message", "down"}}, 503));
    const ScriptedRandom random(std::vector<std::uint8_t>(11 * 12, 7));
    EXPECT_FALSE(NewService(api, facade, random)->GenerateID(ctx, "https://s.example"));
    EXPECT_EQ(fake.Requests().size(), 1u) << "a failed test ends the generation at once";
  }
  fake.ClearRequests();
  {
    // Ten bytes are one short of an id, so the first fill fails and no lookup may be sent.
    const ScriptedRandom random(std::vector<std::uint8_t>(10, 7));
    EXPECT_FALSE(NewService(api, facade, random)->GenerateID(ctx, "https://s.example"));
    EXPECT_TRUE(fake.Requests().empty());
  }
}

TEST_F(ArchiveLinks, GeneratedIDsUseTheAlphabetOnly) {
  fake.On("GET", "/shortener/.*", Answer::JSON({{"message", "not found"}}, 404));
  // Leaves out the random argument, so this test runs on the default secure source instead of
  // scripted bytes.
  auto svc = NewService(api, facade);
  std::set<char> alphabet(kIDAlphabet.begin(), kIDAlphabet.end());
  for (int i = 0; i < 20; ++i) {
    auto link = svc->GenerateID(ctx, "");
    ASSERT_TRUE(link) << link.error().text();
    // With an empty base the link is just the slash and the 11 characters of the id.
    ASSERT_EQ(link->size(), 12u);
    EXPECT_EQ((*link)[0], '/');
    for (char c : link->substr(1)) EXPECT_TRUE(alphabet.contains(c)) << *link;
  }
}

// Walks one service through known, new and unusable links. The facade's list keeps growing over
// the whole test, so the later counts include the earlier stores.
TEST_F(ArchiveLinks, StoresADocumentOnlyWhenItsLinkIsNew) {
  fake.On("GET", "/shortener/.*", Answer::JSON({{"message", "not found"}}, 404));
  // A redirect answer means the id is registered. The lookup only has to notice that, without
  // needing the target to exist on the fake.
  fake.On("GET", "/shortener/known-id", Answer::Redirect("https://dl.example/storage/x", 302));
  auto svc = NewService(api, facade);

  // Query and fragment must be dropped to arrive at "known-id"; with either one left in, the
  // lookup would miss the known route and the document would be stored.
  auto same = svc->StoreDocumentIfRequired(ctx, store, "https://s.example/known-id?x=1#key", "PDF-1", "");
  ASSERT_TRUE(same) << same.error().text();
  EXPECT_TRUE(facade->Stores().empty());

  // The id is decoded to "new id" for the lookup and escaped again in the request path, while the
  // facade gets the link untouched, fragment included.
  auto stored = svc->StoreDocumentIfRequired(ctx, store, "https://s.example/new%20id#key", "PDF-2", "pw");
  ASSERT_TRUE(stored) << stored.error().text();
  ASSERT_EQ(facade->Stores().size(), 1u);
  const auto s = facade->Stores()[0];
  EXPECT_EQ(s.document, "PDF-2");
  EXPECT_FALSE(s.hasPrevious);
  EXPECT_EQ(s.version, "");
  EXPECT_EQ(s.bucket, "");
  EXPECT_EQ(s.link, "https://s.example/new%20id#key");
  EXPECT_EQ(s.password, "pw");
  EXPECT_EQ(fake.Requests().back().path, "/shortener/new%20id");

  // Without scheme or host the whole text is the path, and so the id. This is the second store of
  // the test.
  auto word = svc->StoreDocumentIfRequired(ctx, store, "word", "PDF-3", "");
  ASSERT_TRUE(word) << word.error().text();
  EXPECT_EQ(fake.Requests().back().path, "/shortener/word");

  fake.ClearRequests();
  // "%zz" is no valid escape, so parsing fails before there is an id to ask about.
  auto bad = svc->StoreDocumentIfRequired(ctx, store, "https://s.example/%zz#key", "PDF-4", "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(platform::errors::GetError(bad.error())->Message, "Unable to parse uri");
  // The trailing slash leaves an empty id. The API client has to reject that itself, as the count
  // below allows no request.
  auto dir = svc->StoreDocumentIfRequired(ctx, store, "https://s.example/dir/", "PDF-5", "");
  EXPECT_FALSE(dir) << "a link without archive id is no id to look up";
  EXPECT_TRUE(fake.Requests().empty());

  // An unauthorized answer leaves open whether the id exists, so the store must not go ahead.
  fake.On("GET", "/shortener/.*", Answer::JSON({{"message", "unauthorized"}}, 401));
  EXPECT_FALSE(svc->StoreDocumentIfRequired(ctx, store, "https://s.example/other", "PDF-6", ""));
  // The two are PDF-2 and PDF-3; the failed calls for PDF-4 to PDF-6 added none.
  EXPECT_EQ(facade->Stores().size(), 2u) << "an unanswered test stores nothing";
}

// Plain transfers involve no decision by the service: arguments reach the facade as given, and the
// short-link service is not asked, as the empty request list at the end shows.
TEST_F(ArchiveLinks, StoreAppendAndFetchPassThroughTheFacade) {
  auto svc = NewService(api, facade);
  ASSERT_TRUE(svc->StoreDocument(ctx, store, "NEW", "https://s.example/a#k", ""));
  ASSERT_TRUE(svc->AppendDocument(ctx, store, "OLD", "OLDNEW", "7", "https://s.example/a#k", "pw"));
  auto stores = facade->Stores();
  ASSERT_EQ(stores.size(), 2u);
  EXPECT_FALSE(stores[0].hasPrevious);
  // Only an append carries a previous version; the new document before it must come through with
  // none, not with an empty one.
  EXPECT_TRUE(stores[1].hasPrevious);
  EXPECT_EQ(stores[1].previous, "OLD");
  EXPECT_EQ(stores[1].version, "7");
  auto doc = svc->FetchDocument(ctx, "https://s.example/a#k", "pw");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->content, "doc:https://s.example/a#k:pw");
  EXPECT_EQ(doc->metadata.at("version"), "2");
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(ArchiveLinks, DocumentIDsOfLinks) {
  // The short link redirects to a viewer page whose file parameter holds the real document
  // address. The id has to come from that address, giving "doc-9", and not from the viewer's own
  // path "/v".
  fake.On("GET", "/s/short", Answer::Redirect("/v?file=" + net::QueryEscape("https://a.example/storage/doc-9"), 302));
  // These pages answer without a redirect, so the id is taken from the link itself.
  fake.On("GET", "/d/.*", Answer::Text("page"));
  fake.On("GET", "/gone", Answer::JSON({{"message", "gone"}}, 404));
  auto svc = NewService(api, facade);
  auto empty = svc->GetDocumentID(ctx, "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
  EXPECT_TRUE(fake.Requests().empty());

  struct Case {
    std::string link, id;
  };
  // In the second link "%20" decodes to a space and the following "10" is plain text, giving "doc
  // 10". The third shows that an empty id is a valid result here, unlike in the conditional store.
  for (const auto& c : {Case{fake.URL() + "/s/short#k", "doc-9"}, Case{fake.URL() + "/d/doc%2010?x=1#k", "doc 10"},
                        Case{fake.URL() + "/d/dir/", ""}}) {
    auto id = DocumentIDFromLink(ctx, *api, c.link);
    ASSERT_TRUE(id) << c.link << ": " << id.error().text();
    EXPECT_EQ(*id, c.id) << c.link;
  }
  // The platform's status must survive in the error, so that callers can tell a missing link from
  // other failures.
  auto gone = svc->GetDocumentID(ctx, fake.URL() + "/gone");
  ASSERT_FALSE(gone);
  EXPECT_EQ(platform::errors::GetStatusCodeFromError(gone.error()), 404);
}

// Runs the plain client through success, redirect, error statuses, an oversized body, foreign
// schemes and a timeout, all with one small-limit client.
TEST(PlainDownload, FetchesOnly2xxBodiesOfWebURLsWithinTheLimit) {
  FakePlatform fake;
  ASSERT_TRUE(fake.Start());
  fake.On("GET", "/img.png", Answer::Text("PNGDATA", 200, "image/png"));
  fake.On("GET", "/moved", Answer::Redirect("/img.png", 301));
  fake.On("GET", "/missing", Answer::Text("<html>not found</html>", 404, "text/html"));
  fake.On("GET", "/empty404", Answer::Status(404));
  fake.On("GET", "/big", Answer::Text(std::string(4096, 'x'), 200));
  // The delay of 2000 ms is far beyond the client's 300 ms timeout, so the answer cannot arrive in
  // time.
  fake.On("GET", "/slow", Answer{.status = 200, .body = "late", .contentType = "text/plain", .headers = {},
                                 .delay = std::chrono::milliseconds(2000), .truncateAt = std::nullopt});
  // The null transport selects the default one, so these requests use real connections to the
  // fake. The 1024-byte limit is a quarter of the "/big" body.
  auto client = download::NewClient({.timeout = std::chrono::milliseconds(300), .maxBodyBytes = 1024, .transport = nullptr});
  const Context ctx;

  auto img = client->GetFile(ctx, fake.URL() + "/img.png");
  ASSERT_TRUE(img) << img.error().text();
  EXPECT_EQ(*img, "PNGDATA");
  auto moved = client->GetFile(ctx, fake.URL() + "/moved");
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(*moved, "PNGDATA");

  // One error has a page as its body and the other has none; both must be reported by status, so
  // the check cannot depend on a body chunk arriving.
  for (const char* path : {"/missing", "/empty404"}) {
    auto e = client->GetFile(ctx, fake.URL() + path + "#secret");
    ASSERT_FALSE(e) << path;
    EXPECT_NE(e.error().text().find("404 Not Found"), std::string::npos) << e.error().text();
    // The fragment of a link can carry a key, so it must not show up in error text.
    EXPECT_EQ(e.error().text().find("secret"), std::string::npos) << e.error().text();
  }
  auto big = client->GetFile(ctx, fake.URL() + "/big");
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().text().find("exceeds 1024 bytes"), std::string::npos) << big.error().text();
  // Refused by scheme alone, before any connection is tried, so nothing needs to listen at these
  // addresses.
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
    auto e = client->GetFile(ctx, url);
    ASSERT_FALSE(e) << url;
    EXPECT_NE(e.error().text().find("only http and https"), std::string::npos) << e.error().text();
  }
  auto slow = client->GetFile(ctx, fake.URL() + "/slow");
  ASSERT_FALSE(slow);
  EXPECT_TRUE(Is(slow.error(), ErrDeadlineExceeded)) << slow.error().text();
  fake.Stop();
}

// The same server and URLs are used with and without the remote mark, so the context alone decides
// between refusal and download.
TEST(PlainDownload, ARequestFromAnotherMachineReachesNoInnerAddress) {
  FakePlatform fake;
  ASSERT_TRUE(fake.Start());
  fake.On("GET", "/doc.pdf", Answer::Text("%PDF-1.7", 200, "application/pdf"));
  fake.On("GET", "/moved", Answer::Redirect("/doc.pdf", 302));
  auto client = download::NewClient({.timeout = std::chrono::seconds(5), .maxBodyBytes = 1024, .transport = nullptr});
  const std::string port = std::to_string(fake.Port());

  // Marked as coming from another machine: loopback is refused, by address (also under a name),
  // before anything reaches the server.
  const Context remote = net::MarkRemotePeer(Context());
  // Three spellings that reach this machine: the fake's own URL, a name that has to be resolved
  // first, and the unspecified address.
  for (const std::string& url : {fake.URL() + "/doc.pdf", "http://localhost:" + port + "/doc.pdf",
                                "http://0.0.0.0:" + port + "/doc.pdf"}) {
    SCOPED_TRACE(url);
    auto refused = client->GetFile(remote, url);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("refused to connect to"), std::string::npos) << refused.error().text();
  }
  EXPECT_TRUE(fake.Requests().empty());

  // Without the mark (the command line, a request from this machine, a URL the platform gave),
  // the same URLs are fetched, redirects included.
  for (const Context& ctx : {Context(), net::WithoutRemotePeerMark(remote)}) {
    // Goes through the redirect on purpose: the connection policy has to let the second hop pass
    // as well as the first.
    auto doc = client->GetFile(ctx, "http://localhost:" + port + "/moved");
    ASSERT_TRUE(doc) << doc.error().text();
    EXPECT_EQ(*doc, "%PDF-1.7");
  }
  fake.Stop();
}

}  // namespace
}  // namespace tess::cli::archive

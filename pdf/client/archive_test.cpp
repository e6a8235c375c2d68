/*
 * Checks archive fetching and storing at two levels. The first tests call FetchDocument with a
 * lambda in place of the download and compare the results with vectors read from archive.json. The
 * ArchiveTransferTest cases run the real REST client against a fake platform on which an
 * ArchiveStore is installed, then look at the recorded requests and at what the store holds. Many
 * of them clear the recorded requests halfway, so that later counts cover only the step being
 * tested.
 */
#include "pdf/client/archive.hpp"

#include <gtest/gtest.h>

#include "pdf/client/packets.hpp"
#include "pdf/crypt/crypt.hpp"
#include "pdf/crypt/encoding.hpp"
#include "pdf/crypt/keccak.hpp"
#include "pdf/crypt/test_vectors.hpp"
#include "platform/errors/errors.hpp"
#include "tests/fakeplatform/archive_store.hpp"
#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::pdf::client {
namespace {

using crypt::testing::projectVectors;
using crypt::testing::str;
using crypt::testing::unhex;
using fakeplatform::Answer;
using fakeplatform::ArchiveStore;
using fakeplatform::FakePlatform;
using fakeplatform::Recorded;

const Context bg = Context::Background();

// Reads the machine code out of an error, the part callers can branch on; message texts are
// compared separately where they matter.
std::string errorCode(const Err& e) { return platform::errors::GetErrorCode(e); }

TEST(ArchiveKeyHash, MatchesIndependentVectors) {
  const auto vectors = projectVectors("archive.json");
  const auto& proc = *defaultDigitalArchivePdfProcessor();
  // The expected hashes come from the vector file, so a change in how the key is hashed shows up
  // here even if storing and fetching still agree with each other.
  for (const auto& v : vectors["archiveKeyHash"]) {
    auto hash = archiveKeyHash(bg, proc, str(v["keyHex"]));
    ASSERT_TRUE(hash);
    EXPECT_EQ(*hash, str(v["hash"]));
  }
}

// A processor without hashes cannot make a key hash.
class NoHashProcessor final : public digitalArchivePdfProcessor {
 public:
  Result<std::string> Decrypt(std::string_view, std::string_view, std::string_view, std::string_view) const override {
    return fail("unused");
  }
  Result<std::string> Encrypt(std::string_view, std::string_view) const override { return fail("unused"); }
  Result<model::PdfMetadata> GetMetadata(std::string_view) const override { return fail("unused"); }
  // The call succeeds but offers only a SHA-512 entry, so archiveKeyHash has to fail for want of a
  // usable hash, not because hashing itself failed.
  Result<model::Hashes> Hash(std::string_view) const override {
    return model::Hashes{model::Hash{model::HashSourceWholeDocument, model::HashAlgorithmSHA512, "0x00"}};
  }
};

// Sends each body form that a download can have through FetchDocument: a stream of packets, a
// single encrypted file without packet header, and a stream of one packet. The fragment is written
// differently each time, yet the key hash must come out as the vector says.
TEST(ArchiveFetch, DecodesAndDecryptsTheIndependentStream) {
  const auto v = projectVectors("archive.json")["archivedDocument"];
  const auto ks = projectVectors("archive.json")["archiveKeyHash"][0];
  struct Case {
    std::string name;
    std::string body;
    std::string fragment;
    std::string keyHash;
    std::string want;
  };
  const std::string parts0 = unhex(v["partsHex"][0]);
  // The last case cuts the stream after its first packet: 8 bytes, then an encrypted file as long
  // as its plaintext plus kFileOverhead. The result must therefore be the first part alone.
  const std::vector<Case> cases = {
      {"three packets", unhex(v["streamHex"]), str(v["keyBase64URL"]), str(v["keyHash"]), unhex(v["plaintextHex"])},
      {"a bare encrypted file", unhex(v["filesHex"][0]), str(v["keyHex"]), str(v["keyHash"]), parts0},
      {"one packet, versioned fragment", unhex(v["streamHex"]).substr(0, 8 + parts0.size() + crypt::kFileOverhead),
       "key=" + str(v["keyBase64URL"]) + "&type=doc_enc_key&v=1", str(v["keyHash"]), parts0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sentURL, sentHash;
    // Stands in for the download and notes what would have been sent, so the URL and key hash can
    // be checked without a server.
    DocumentFetcher fetcher = [&](const Context&, const std::string& url, const std::string& keyHash) {
      sentURL = url;
      sentHash = keyHash;
      return Result<api::FetchedDocument>(api::FetchedDocument{.bytes = c.body, .metadata = {{"version", "3"}}});
    };
    // The null processor makes FetchDocument use the default one.
    auto got = FetchDocument(bg, fetcher, nullptr, "https://archive.example/AbCdEfGhIjK#" + c.fragment, "");
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->content, c.want);
    EXPECT_EQ(got->metadata.at("version"), "3");
    EXPECT_EQ(sentHash, c.keyHash);
    EXPECT_EQ(sentURL, "https://archive.example/AbCdEfGhIjK");  // the fragment stays here

    // Compared with known bytes: the very bytes are the same and give no content; any other
    // bytes give the document as it is.
    const std::string link = "https://archive.example/AbCdEfGhIjK#" + c.fragment;
    auto same = FetchDocument(bg, fetcher, nullptr, link, "", c.want);
    ASSERT_TRUE(same) << same.error().text();
    EXPECT_TRUE(same->same);
    EXPECT_EQ(same->content, "");
    EXPECT_EQ(same->metadata.at("version"), "3");
    std::string flipped = c.want;
    flipped.back() = char(flipped.back() ^ 1);
    // Each value fails the comparison in its own way: one byte too many leaves a rest after the
    // last packet, a missing first byte shifts or shortens everything, a flipped last bit differs
    // only at the very end, and empty bytes are too short for the first packet. All of them must
    // fall back to the full decryption.
    for (const std::string& other : {c.want + "x", c.want.substr(1), flipped, std::string()}) {
      auto differs = FetchDocument(bg, fetcher, nullptr, link, "", other);
      ASSERT_TRUE(differs) << differs.error().text();
      EXPECT_FALSE(differs->same);
      EXPECT_EQ(differs->content, c.want);
    }
  }

  // Every key encoding of a link gives the same key hash.
  for (const char* k : {"keyHex", "keyUpperHex", "keyBase64URL", "keyBase64Std"}) {
    std::string sentHash;
    DocumentFetcher fetcher = [&](const Context&, const std::string&, const std::string& keyHash) {
      sentHash = keyHash;
      // The hash has been noted by now, so failing here ends the fetch before there is anything to
      // decrypt; that is why the result is ignored.
      return Result<api::FetchedDocument>(fail("stop"));
    };
    (void)FetchDocument(bg, fetcher, nullptr, "https://archive.example/x#" + str(ks[k]), "");
    EXPECT_EQ(sentHash, str(ks["hash"])) << k;
  }
}

TEST(ArchiveFetch, Failures) {
  const auto v = projectVectors("archive.json")["archivedDocument"];
  const std::string link = "https://archive.example/AbCdEfGhIjK#" + str(v["keyBase64URL"]);
  // Builds a fetcher that gives the same answer whatever it is asked. The answer is captured by
  // value, so the fetcher may outlive the argument.
  auto answering = [](Result<api::FetchedDocument> r) {
    return DocumentFetcher([r](const Context&, const std::string&, const std::string&) { return r; });
  };

  auto notFound = FetchDocument(bg, answering(fail(platform::errors::NewApiError(bg, 404, "gone", "not_found"))), nullptr, link, "");
  ASSERT_FALSE(notFound);
  EXPECT_EQ(errorCode(notFound.error()), "document_not_found");
  EXPECT_EQ(platform::errors::GetError(notFound.error())->Message, "There is no document stored at given url");
  // The 404 can still be read through the new error because the API error was passed along as its
  // cause.
  EXPECT_EQ(platform::errors::GetStatusCodeFromError(notFound.error()), 404);

  // A status other than 404 is not translated: the code the server sent comes through.
  auto other = FetchDocument(bg, answering(fail(platform::errors::NewApiError(bg, 500, "boom", "unknown_error"))), nullptr, link, "");
  ASSERT_FALSE(other);
  EXPECT_EQ(errorCode(other.error()), "unknown_error");

  // Three bytes are enough for the body to be taken for a packet stream, so it fails in the packet
  // decoding and is not tried as a bare encrypted file.
  auto truncated = FetchDocument(bg, answering(api::FetchedDocument{.bytes = "TSL", .metadata = {}}), nullptr, link, "");
  ASSERT_FALSE(truncated);
  EXPECT_EQ(errorCode(truncated.error()), "da_packet_decoding_failed");
  EXPECT_EQ(platform::errors::GetError(truncated.error())->Message, "Unable to read version");

  // A packet that does not authenticate under the key fails as a whole.
  std::string tampered = unhex(v["streamHex"]);
  // The last byte belongs to the last packet. The packets before it still decrypt, yet the caller
  // must get an error and no partial document.
  tampered[tampered.size() - 1] ^= 1;
  auto bad = FetchDocument(bg, answering(api::FetchedDocument{.bytes = tampered, .metadata = {}}), nullptr, link, "");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(Is(bad.error(), crypt::ErrDecryption)) << bad.error().text();
  // Compared with the plaintext it claims to be, it is no more the same: it fails just so.
  auto badSame = FetchDocument(bg, answering(api::FetchedDocument{.bytes = tampered, .metadata = {}}), nullptr, link,
                               "", unhex(v["plaintextHex"]));
  // The comparison itself reports no error; it only answers that the packet does not match. The
  // error comes from the full decryption that follows.
  ASSERT_FALSE(badSame);
  EXPECT_TRUE(Is(badSame.error(), crypt::ErrDecryption)) << badSame.error().text();

  NoHashProcessor noHash;
  // The key hash is made before the download, so the fetcher's own "unused" error must not be the
  // one that comes back.
  auto unhashed = FetchDocument(bg, answering(fail("unused")), &noHash, link, "");
  ASSERT_FALSE(unhashed);
  EXPECT_EQ(platform::errors::GetError(unhashed.error())->Message, "failed to hash encryption key");
  EXPECT_EQ(errorCode(unhashed.error()), "unknown_error");

  // The link says its key is protected but the password is empty. This is refused before the
  // fetcher is reached.
  auto locked = FetchDocument(bg, answering(fail("unused")), nullptr,
                              "https://archive.example/x#key=abc&pass_enc=xor-b58&type=doc_enc_key&v=1", "");
  ASSERT_FALSE(locked);
  EXPECT_EQ(errorCode(locked.error()), "no_encryption_key_password_provided");
}

// Covers the edges of taking the last path segment: several segments, a query and a fragment after
// the path, a path that is only "/", no path at all, and a URL that does not parse because its
// bracket is never closed.
TEST(ArchiveLinks, ArchiveIdAndStorageId) {
  EXPECT_EQ(getDigitalArchiveUriParts(bg, "https://a.example/AbCdEfGhIjK#key").value(), "AbCdEfGhIjK");
  EXPECT_EQ(getDigitalArchiveUriParts(bg, "https://a.example/first/second").value(), "second");
  EXPECT_EQ(getDigitalArchiveUriParts(bg, "https://a.example/d/AbCdEfGhIjK?x=1#key").value(), "AbCdEfGhIjK");
  EXPECT_EQ(getDigitalArchiveUriParts(bg, "https://a.example/").value(), "");
  // Without a path there is no slash to cut at, which is an error; the line above has a slash with
  // nothing after it, which gives an empty id.
  EXPECT_FALSE(getDigitalArchiveUriParts(bg, "https://a.example"));
  auto bad = getDigitalArchiveUriParts(bg, "http://[::1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(platform::errors::GetError(bad.error())->Message, "Unable to parse uri");

  EXPECT_EQ(getStorageId(bg, "https://s.example/bucket/storage/document/abc?x=1").value(), "abc");
  EXPECT_EQ(getStorageId(bg, "https://s.example/storage/").value(), "");
  EXPECT_FALSE(getStorageId(bg, "http://[::1"));
}

// Store and fetch through the REST client against the fake platform's archive.
class ArchiveTransferTest : public ::testing::Test {
 protected:
  // The archive is installed before the server starts, and the link is built only after that,
  // since it contains the server's URL. Link and keyHex carry the same key in two encodings: the
  // link goes to the code under test, the hex form to the tests' own decryption.
  void SetUp() override {
    archive.Install(platform);
    ASSERT_TRUE(platform.Start());
    client = api::NewClient(nullptr, platform.URL(), "api-key-1");
    auto keys = crypt::GenerateDigitalArchiveEncryptionKeys("");
    ASSERT_TRUE(keys);
    keyHex = keys->EncryptionKeyHex();
    link = platform.URL() + "/AbCdEfGhIjK#" + crypt::Base64URLEncode(keys->EncryptionKey);
    // A store with a StoreBaseUrl makes StoreDocument pick the external driver; a
    // default-constructed one leads to the embedded driver.
    external = {.DownloadBaseUrl = archive.DownloadBaseURL(), .StoreBaseUrl = archive.StoreBaseURL()};
  }
  void TearDown() override { platform.Stop(); }

  // Passes neither processor nor driver, so the choice of driver under test depends on the store
  // settings alone.
  Result<void> store(const model::DocumentStore& s, std::optional<std::string_view> previous,
                            std::string_view document, std::string_view version, std::string_view bucket = "") {
    return StoreDocument(bg, client, nullptr, nullptr, s, previous, document, version, link, "", bucket);
  }
  std::vector<Recorded> requests(std::string_view method) const {
    std::vector<Recorded> out;
    for (auto& r : platform.Requests())
      if (r.method == method) out.push_back(r);
    return out;
  }
  // Decrypts with the crypt function directly, not through FetchDocument, so what was uploaded is
  // checked independently of the download path.
  std::string decrypt(const std::string& file) const { return crypt::DecryptFile(file, keyHex, "", "").value(); }

  ArchiveStore archive;  // outlives the server
  FakePlatform platform;
  api::ClientPtr client;
  std::string keyHex;
  std::string link;
  model::DocumentStore external;
};

// A shortener base with a path ("/d"): the new document's short link is registered under the
// id drawn for it, the last segment, which is what the free-id check and the next store ask.
TEST_F(ArchiveTransferTest, AShortenerBaseWithAPathRegistersTheDrawnID) {
  // Puts "/d" in front of the id and keeps the fragment, so the key stays the one made in SetUp.
  link = platform.URL() + "/d/AbCdEfGhIjK" + link.substr(link.find('#'));
  auto stored = store(external, std::nullopt, "%PDF-1.7 new\n", "");
  ASSERT_TRUE(stored) << stored.error().text();
  auto shortener = platform.Requests("POST", "/shortener");
  ASSERT_EQ(shortener.size(), 1u);
  EXPECT_EQ(shortener[0].BodyJSON().value()["identifier"], "AbCdEfGhIjK");
  EXPECT_TRUE(archive.ShortLinks().contains("AbCdEfGhIjK"));
  // Taking the first path segment instead of the last would have registered "d".
  EXPECT_FALSE(archive.ShortLinks().contains("d"));
}

// Follows one document through its whole life: new at version 1, two appendices to version 3, an
// override to version 4, then a refused store. The steps build on each other, so their order and
// the version numbers passed in must agree.
TEST_F(ArchiveTransferTest, NewAppendedAndOverriddenDocumentsThroughTheExternalStore) {
  const std::string v1 = "%PDF-1.7 first version\n";
  const std::string v2 = v1 + "% incremental update one\n";
  const std::string v3 = v2 + "% incremental update two\n";
  const std::string keyHash = archiveKeyHash(bg, *defaultDigitalArchivePdfProcessor(), keyHex).value();

  // New: a fresh id, the lock skipped, the whole document, and the short link registered.
  auto stored = store(external, std::nullopt, v1, "");
  ASSERT_TRUE(stored) << stored.error().text();
  auto docs = archive.Documents();
  ASSERT_EQ(docs.size(), 1u);
  // The store's map key is the bucket and the id joined by "/", so the id is what follows the
  // slash.
  const std::string key = docs.begin()->first;
  const std::string id = key.substr(key.find('/') + 1);
  EXPECT_EQ(id.size(), 24u);
  EXPECT_EQ(archive.Locks().at(key).skipped, true);
  EXPECT_EQ(docs.begin()->second.keyHash, keyHash);
  ASSERT_EQ(docs.begin()->second.packets.size(), 1u);
  EXPECT_EQ(decrypt(docs.begin()->second.packets[0]), v1);
  const std::string fileURL = platform.URL() + "/store/bucket/storage/document/" + id;
  EXPECT_EQ(archive.ShortLinks().at("AbCdEfGhIjK"), fileURL);
  auto shortener = platform.Requests("POST", "/shortener");
  ASSERT_EQ(shortener.size(), 1u);
  EXPECT_EQ(shortener[0].BodyJSON().value(), (fakeplatform::Json{{"identifier", "AbCdEfGhIjK"}, {"fileURL", fileURL}}));

  // Fetched back: short link, redirect to the viewer's ?file=, the document with its version.
  auto fetched = FetchDocument(bg, *client, nullptr, link, "");
  ASSERT_TRUE(fetched) << fetched.error().text();
  EXPECT_EQ(fetched->content, v1);
  EXPECT_EQ(fetched->metadata.at("version"), "1");
  EXPECT_EQ(fetched->metadata.at("enc-key-hash"), keyHash);
  EXPECT_FALSE(fetched->metadata.contains("other"));

  // Appended twice: only the new tails go up, under a real lock and the version last seen.
  platform.ClearRequests();
  ASSERT_TRUE(store(external, v1, v2, fetched->metadata.at("version")));
  // The version is written out by hand because no fetch lies between the two appends: the first
  // one has raised 1 to 2.
  ASSERT_TRUE(store(external, v2, v3, "2"));
  auto puts = requests("PUT");
  ASSERT_EQ(puts.size(), 2u);
  // Decrypting the uploaded body gives only the added text, which shows that the part already
  // archived was not sent again.
  EXPECT_EQ(decrypt(puts[0].body), v2.substr(v1.size()));
  EXPECT_EQ(decrypt(puts[1].body), v3.substr(v2.size()));
  EXPECT_EQ(puts[0].Header("If-Match"), "1");
  EXPECT_EQ(puts[1].Header("If-Match"), "2");
  EXPECT_EQ(puts[0].query, "");
  // rfind with position 0 can match only at the start, so the result 0 means the header begins
  // with this text.
  EXPECT_EQ(puts[0].Header("Authorization").rfind("Bearer lock-token-", 0), 0u);
  EXPECT_EQ(archive.Locks().at(key).skipped, false);
  // The short link already leads to the stored document, so an appendix must not register it
  // again.
  EXPECT_TRUE(platform.Requests("POST", "/shortener").empty());

  fetched = FetchDocument(bg, *client, nullptr, link, "");
  ASSERT_TRUE(fetched) << fetched.error().text();
  EXPECT_EQ(fetched->content, v3);  // three packets, decrypted and joined
  EXPECT_EQ(fetched->metadata.at("version"), "3");
  EXPECT_EQ(archive.Documents().at(key).packets.size(), 3u);

  // Changed (the old bytes are not a prefix): the whole document replaces the stored one.
  platform.ClearRequests();
  const std::string changed = "%PDF-1.7 rewritten\n";
  ASSERT_TRUE(store(external, v3, changed, "3"));
  puts = requests("PUT");
  ASSERT_EQ(puts.size(), 1u);
  // The query is what tells an override from an appendix, whose query was empty above.
  EXPECT_EQ(puts[0].query, "override=true");
  EXPECT_EQ(decrypt(puts[0].body), changed);
  fetched = FetchDocument(bg, *client, nullptr, link, "");
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->content, changed);
  EXPECT_EQ(fetched->metadata.at("version"), "4");

  // A stale version is refused by the store and reported as it came.
  auto stale = store(external, changed, changed + "late", "3");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().text().rfind("error response from the server status: 409, body: ", 0), 0u)
      << stale.error().text();

  // The key never left the machine.
  const std::string keyText = link.substr(link.find('#') + 1);
  // Looks at path, query and headers of the requests recorded since the last clearing, which
  // include the override, the fetch after it and the refused store.
  for (const auto& r : platform.Requests()) {
    EXPECT_EQ(r.path.find(keyText), std::string::npos);
    EXPECT_EQ(r.query.find(keyText), std::string::npos);
    for (const auto& [k, val] : r.headers) EXPECT_EQ(val.find(keyText), std::string::npos) << k;
  }
}

TEST_F(ArchiveTransferTest, EmbeddedStorage) {
  const model::DocumentStore embedded{};
  const std::string doc = "%PDF-1.4 embedded\n";
  ASSERT_TRUE(store(embedded, std::nullopt, doc, ""));
  auto posts = platform.Requests("POST", "/storage");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(decrypt(posts[0].body), doc);
  EXPECT_EQ(archive.ShortLinks().at("AbCdEfGhIjK"), platform.URL() + "/storage/emb0001");

  auto fetched = FetchDocument(bg, *client, nullptr, link, "");
  ASSERT_TRUE(fetched) << fetched.error().text();
  EXPECT_EQ(fetched->content, doc);  // no packet header: one encrypted file

  // No appendix, no other bucket; nothing is sent for either.
  platform.ClearRequests();
  // The new text begins with the archived one, so it counts as an appendix.
  auto appendix = store(embedded, doc, doc + "more", "1");
  ASSERT_FALSE(appendix);
  EXPECT_EQ(errorCode(appendix.error()), "appendix_storage_not_support");
  EXPECT_EQ(platform::errors::GetError(appendix.error())->Message, "Adding appendix is not support by embedded storage driver");
  // Stored as new, without previous content: otherwise the appendix check, which comes first,
  // would answer instead of the bucket check.
  auto bucket = store(embedded, std::nullopt, doc, "", "attachment");
  ASSERT_FALSE(bucket);
  EXPECT_EQ(errorCode(bucket.error()), "bucket_storage_not_support");
  EXPECT_EQ(platform::errors::GetError(bucket.error())->Message, "Buckets are not support by embedded storage driver");
  // Both refusals come before the link is resolved or anything is uploaded, so not even a lookup
  // may show up.
  EXPECT_TRUE(platform.Requests().empty());

  // An override is a new object; the short link stays as it was.
  ASSERT_TRUE(store(embedded, doc, "%PDF-1.4 other\n", "1"));
  EXPECT_EQ(platform.Count("POST", "/storage"), 1u);
  EXPECT_EQ(platform.Count("POST", "/shortener"), 0u);
  EXPECT_EQ(archive.ShortLinks().at("AbCdEfGhIjK"), platform.URL() + "/storage/emb0001");
  EXPECT_EQ(archive.Embedded().size(), 2u);
}

TEST_F(ArchiveTransferTest, NothingIsStoredUnderAMissingOrMalformedKey) {
  const std::string base = platform.URL() + "/AbCdEfGhIjK";
  struct Case {
    std::string name;
    std::string link;
    std::string code;
  };
  // The cases stop at different stages. Missing or empty keys and those of the wrong length (32
  // hex digits are 16 bytes, 66 are 33) fail the length check; "%%%" is no valid escape and
  // already fails when the link is parsed; "%21%21" unescapes to "!!", which parses but cannot be
  // decoded as a key.
  const std::vector<Case> cases = {
      {"no fragment", base, "invalid_encryption_key"},
      {"empty key", base + "#key=&type=doc_enc_key&v=1", "invalid_encryption_key"},
      {"16-byte key", base + "#" + std::string(32, 'a'), "invalid_encryption_key"},
      {"33-byte key", base + "#" + std::string(66, 'a'), "invalid_encryption_key"},
      {"not a key at all", base + "#%%%", "failed_to_parse_signature_request_URL"},
      {"neither hex nor base64", base + "#key=%21%21&type=doc_enc_key&v=1", "unknown_error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs with both kinds of store, since the key has to be refused whichever driver would have
    // been chosen.
    for (const auto& s : {external, model::DocumentStore{}}) {
      auto r = StoreDocument(bg, client, nullptr, nullptr, s, std::nullopt, "doc", "", c.link, "", "");
      ASSERT_FALSE(r);
      EXPECT_EQ(errorCode(r.error()), c.code) << r.error().text();
    }
  }
  // Six links against two stores, and the server must not have heard of any of the twelve
  // attempts.
  EXPECT_TRUE(platform.Requests().empty());
}

// Here the link carries only XORKey, and the password has to be given as well to arrive at the
// real key.
TEST_F(ArchiveTransferTest, PasswordProtectedKey) {
  auto keys = crypt::GenerateDigitalArchiveEncryptionKeys("xor-b58");
  ASSERT_TRUE(keys);
  link = platform.URL() + "/ZyXwVuTsRqP#key=" + crypt::HexEncode(keys->XORKey) + "&pass_enc=xor-b58&type=doc_enc_key&v=1";
  // Replaces the key from SetUp so that decrypt() uses the unlocked one. The check below then
  // shows that the document was encrypted under that key and not under the value in the link.
  keyHex = keys->EncryptionKeyHex();
  ASSERT_TRUE(StoreDocument(bg, client, nullptr, nullptr, external, std::nullopt, "locked doc", "", link, keys->Password, ""));
  EXPECT_EQ(decrypt(archive.Documents().begin()->second.packets[0]), "locked doc");
  auto fetched = FetchDocument(bg, *client, nullptr, link, keys->Password);
  ASSERT_TRUE(fetched) << fetched.error().text();
  EXPECT_EQ(fetched->content, "locked doc");
}

// Builds a chain in front of a stored document and enters it at two places, one on each side of
// the limit.
TEST_F(ArchiveTransferTest, DownloadFollowsAtMostThreeRedirects) {
  ASSERT_TRUE(store(external, std::nullopt, "doc", ""));
  const std::string fileURL = archive.ShortLinks().at("AbCdEfGhIjK");
  // hop1 -> hop2 -> hop3 -> the document: three redirects.
  archive.PutRedirect("hop3aaaaaa", fileURL);
  archive.PutRedirect("hop2aaaaaa", platform.URL() + "/hop3aaaaaa");
  archive.PutRedirect("hop1aaaaaa", platform.URL() + "/hop2aaaaaa");
  // Entering here adds a fourth redirect: hop0 to hop1, hop1 to hop2, hop2 to hop3, hop3 to the
  // document.
  archive.PutRedirect("hop0aaaaaa", platform.URL() + "/hop1aaaaaa");
  // The redirect targets carry no fragment, so the key is added to the link each fetch starts
  // from.
  const std::string fragment = link.substr(link.find('#'));

  auto three = FetchDocument(bg, *client, nullptr, platform.URL() + "/hop1aaaaaa" + fragment, "");
  ASSERT_TRUE(three) << three.error().text();
  EXPECT_EQ(three->content, "doc");

  platform.ClearRequests();
  auto four = FetchDocument(bg, *client, nullptr, platform.URL() + "/hop0aaaaaa" + fragment, "");
  ASSERT_FALSE(four);
  EXPECT_NE(four.error().text().find("too many attempts"), std::string::npos) << four.error().text();
  // The four requests are the ones for hop0 to hop3. The document itself would have been the
  // fifth.
  EXPECT_EQ(platform.Requests().size(), 4u);  // the fourth redirect is not followed

  auto missing = FetchDocument(bg, *client, nullptr, platform.URL() + "/unknownlink" + fragment, "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(errorCode(missing.error()), "document_not_found");
}

// Stores a file under a key of its own and checks where it landed, what it was encrypted with, and
// that no short link was made, as there is no archive link to register.
TEST_F(ArchiveTransferTest, StoreFile) {
  // 64 hex digits, which is the 32 bytes StoreFile asks for.
  const std::string fileKey = std::string(64, 'c');
  auto url = StoreFile(bg, client, nullptr, nullptr, external, "attachment bytes", fileKey, "attachment");
  ASSERT_TRUE(url) << url.error().text();
  auto docs = archive.Documents();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_TRUE(docs.begin()->first.starts_with("attachment/"));
  // "attachment" has 10 characters, so the first 10 of the map key are the bucket and the id
  // starts at 11, after the slash.
  EXPECT_EQ(*url, platform.URL() + "/store/bucket/" + docs.begin()->first.substr(0, 10) + "/document/" +
                      docs.begin()->first.substr(11));
  EXPECT_EQ(crypt::DecryptFile(docs.begin()->second.packets[0], fileKey, "", "").value(), "attachment bytes");
  // The expected value is computed straight from the key's hex text, without going through
  // archiveKeyHash.
  EXPECT_EQ(docs.begin()->second.keyHash, crypt::Keccak256::SumHex0x(fileKey));
  EXPECT_EQ(platform.Count("POST", "/shortener"), 0u);

  // The empty store settings leave no driver for generic files, since StoreFile does not fall back
  // to the embedded one.
  auto embedded = StoreFile(bg, client, nullptr, nullptr, {}, "x", fileKey, "attachment");
  ASSERT_FALSE(embedded);
  EXPECT_EQ(errorCode(embedded.error()), "store_file_storage_not_support");
  EXPECT_EQ(platform::errors::GetError(embedded.error())->Message, "generic file storage not supported");

  // "abcd" is valid hex but only 2 bytes long, so it is the length that is refused.
  auto shortKey = StoreFile(bg, client, nullptr, nullptr, external, "x", "abcd", "attachment");
  ASSERT_FALSE(shortKey);
  EXPECT_EQ(errorCode(shortKey.error()), "invalid_encryption_key");
}

}  // namespace
}  // namespace tess::pdf::client

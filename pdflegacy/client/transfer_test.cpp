// The legacy archive transfer against the fake platform: new documents with their short link on
// the embedded and the external store, appendices that must extend the old bytes, fetching the
// packet stream back, and the failures.
#include "pdflegacy/client/transfer.hpp"

#include <gtest/gtest.h>

#include "pdf/client/packets.hpp"
#include "pdf/crypt/encoding.hpp"
#include "pdflegacy/crypt/crypt.hpp"
#include "pdflegacy/errors/errors.hpp"
#include "pdflegacy/reader/reader.hpp"
#include "pdflegacy/client/platform_test.hpp"

namespace tess::pdflegacy::client {
namespace {

using fakeplatform::Answer;
using fakeplatform::FakePlatform;
using fakeplatform::LegacyRoutes;

// A 32-byte document key and its link forms.
const std::string kKey = std::string("0123456789abcdef0123456789ABCDEF");

// Works out the expected hash straight from the reader, so the tests do not rely on the transfer's
// own helper of the same name.
std::string keyHashOf(const std::string& keyBytes) {
  return reader::Hash(pdf::crypt::HexEncode(keyBytes)).GetHash(model::AlgorithmKeccak256, model::SourceWholeDocument);
}

// Each test starts its own platform; stored documents, short links and recorded requests do not
// carry over from one test to the next.
class LegacyTransfer : public LegacyPlatformTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(startPlatform()); }
  // The fragment is used as given, so a test can pass any key form or a broken one.
  std::string link(const std::string& archiveID, const std::string& fragment) const {
    return fake.URL() + "/" + archiveID + "#" + fragment;
  }
  // With StoreBaseUrl set, a null driver becomes the external one; the tests pass {} instead to
  // get the embedded storage.
  model::DocumentStore external() const {
    return {.DownloadBaseUrl = routes->DownloadBaseURL(), .StoreBaseUrl = routes->StoreBaseURL()};
  }
  // Gives "" for an error without a code, so that the comparison fails cleanly.
  static std::string codeOf(const Err& e) {
    const auto* coded = Top<errors::Error>(e);
    return coded != nullptr ? coded->Code : "";
  }

};

TEST_F(LegacyTransfer, NewDocumentOnTheEmbeddedStorage) {
  const std::string l = link("shortid123", pdf::crypt::Base64StdEncode(kKey));
  auto r = StoreDocument(ctx, api, nullptr, nullptr, {}, std::nullopt, "%PDF-1.7 whole", "", l);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "%PDF-1.7 whole");
  auto embedded = routes->Archive().Embedded();
  ASSERT_EQ(embedded.size(), 1u);
  const auto& [id, bytes] = *embedded.begin();
  // Decrypting directly with the link's key shows that the upload was ciphertext under that key,
  // with no password involved.
  auto plain = crypt::DecryptFile(bytes, pdf::crypt::HexEncode(kKey), "", "");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "%PDF-1.7 whole");
  // Without a DownloadBaseUrl the short link points to "/storage/" plus the id under the API base.
  EXPECT_EQ(routes->Archive().ShortLinks().at("shortid123"), fake.URL() + "/storage/" + id);

  // And back through the short link's target.
  auto back = FetchDocument(ctx, api, nullptr, fake.URL() + "/storage/" + id + "#" + pdf::crypt::HexEncode(kKey), "");
  ASSERT_TRUE(back) << back.error().text();
  // The key was stored from its base64 form and is given here as hex; both decode to the same 32
  // bytes. The first path segment is "storage" this time, which does no harm because a fetch only
  // needs the segment to be present.
  EXPECT_EQ(back->content, "%PDF-1.7 whole");
}

TEST_F(LegacyTransfer, ExternalStoreWithAnAppendixFetchedAsOne) {
  const std::string key64 = pdf::crypt::Base64StdEncode(kKey);
  const std::string first = "%PDF-1.7 first version\n", second = first + "appended update\n";
  auto stored = StoreDocument(ctx, api, nullptr, nullptr, external(), std::nullopt, first, "", link("abcdefghij", key64));
  ASSERT_TRUE(stored) << stored.error().text();
  auto docs = routes->Archive().Documents();
  ASSERT_EQ(docs.size(), 1u);
  // The fake lists documents under "storage/" plus the id, so the prefix is cut off to get the
  // bare id.
  const std::string docID = docs.begin()->first.substr(std::string("storage/").size());
  EXPECT_EQ(docID.size(), 24u);
  // The external store keeps the key's hash next to the document and later compares requests by
  // it, so it has to match the hash that a fetch works out.
  EXPECT_EQ(docs.begin()->second.keyHash, keyHashOf(kKey));
  const std::string fileURL = routes->DownloadBaseURL() + "/" + docID;
  EXPECT_EQ(routes->Archive().ShortLinks().at("abcdefghij"), fileURL);

  // The appendix goes to the stored document that the archive link resolves to.
  const std::string archiveLink = fake.URL() + "/abcdefghij#" + key64;
  // The whole new content is passed along with the old one; the transfer itself cuts out the part
  // to upload.
  auto appended = StoreDocument(ctx, api, nullptr, nullptr, external(), first, second, "1", archiveLink);
  ASSERT_TRUE(appended) << appended.error().text();
  EXPECT_EQ(*appended, second);
  // docs is a copy from before the appendix, so it has to be read again.
  docs = routes->Archive().Documents();
  // Has to be an ASSERT, since packets[1] is read next.
  ASSERT_EQ(docs.begin()->second.packets.size(), 2u);
  auto part = crypt::DecryptFile(docs.begin()->second.packets[1], pdf::crypt::HexEncode(kKey), "", "");
  ASSERT_TRUE(part);
  // Only the bytes after the first version were encrypted, not the whole second version.
  EXPECT_EQ(*part, "appended update\n");
  EXPECT_EQ(routes->Archive().ShortLinks().size(), 1u) << "an appendix registers no short link";

  // Fetched through the short link: both packets decrypted and joined, with the metadata.
  auto back = FetchDocument(ctx, api, nullptr, archiveLink, "");
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->content, second);
  EXPECT_EQ(back->metadata.at("version"), "2");
  // The store saw the key hash, never the platform's token.
  for (const auto& r : fake.Requests("GET", "/store/bucket/storage/document/" + docID))
    EXPECT_EQ(r.Header("Authorization"), keyHashOf(kKey));
}

TEST_F(LegacyTransfer, StoreRefusals) {
  const std::string l = link("abcdefghij", pdf::crypt::Base64StdEncode(kKey));
  // "other" does not extend "old" either, but the storage is chosen before the contents are
  // compared, so the storage code is the one reported.
  auto embeddedAppendix = StoreDocument(ctx, api, nullptr, nullptr, {}, std::string("old"), "other", "1", l);
  ASSERT_FALSE(embeddedAppendix);
  EXPECT_EQ(codeOf(embeddedAppendix.error()), "appendix_storage_not_support");

  // Both contents are nine bytes long and differ from the first byte on.
  auto mismatch = StoreDocument(ctx, api, nullptr, nullptr, external(), std::string("old bytes"), "new bytes", "1", l);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(codeOf(mismatch.error()), "document_prefix_mismatch");
  // Here the new content is a prefix of the old one, 3 bytes against 9. It must be refused as
  // well, as there is no tail to cut out.
  auto longer = StoreDocument(ctx, api, nullptr, nullptr, external(), std::string("old bytes"), "old", "1", l);
  ASSERT_FALSE(longer);
  EXPECT_EQ(codeOf(longer.error()), "document_prefix_mismatch");

  // The fragment is no valid key; only the failure is checked, not its code.
  auto hexKey = StoreDocument(ctx, api, nullptr, nullptr, {}, std::nullopt, "x", "", link("abcdefghij", "zz%%"));
  EXPECT_FALSE(hexKey);
  // Covers all four refusals above: each comes from a local check made before the first request.
  EXPECT_EQ(fake.Requests().size(), 0u) << "nothing is sent for a refused store";
}

TEST_F(LegacyTransfer, FetchKeysPasswordsAndFailures) {
  const std::string keyHex = pdf::crypt::HexEncode(kKey);
  auto sealed = crypt::EncryptFile(std::string("plain document"), keyHex);
  ASSERT_TRUE(sealed);
  // One encrypted file without container, at an external store.
  fake.On("GET", "/ext/raw", Answer::Text(*sealed, 200, "application/octet-stream"));
  // All three forms stand for the same 32 bytes, so one sealed file serves every round.
  for (const std::string& fragment : {keyHex, pdf::crypt::Base64URLEncode(kKey), pdf::crypt::Base64StdEncode(kKey)}) {
    fake.ClearRequests();
    auto r = FetchDocument(ctx, api, nullptr, fake.URL() + "/ext/raw#" + fragment, "");
    ASSERT_TRUE(r) << fragment << ": " << r.error().text();
    EXPECT_EQ(r->content, "plain document");
  }

  // A wrapped key with "#xor-b58": hashed and decrypted with the unwrapped key.
  const std::string password = pdf::crypt::Base58Encode(std::string(32, '\x5a'));
  // Wrapping the document key with the password gives the text that the link carries in place of
  // the key.
  auto wrapped = crypt::XORBase58(keyHex, password);  // XOR is its own inverse
  ASSERT_TRUE(wrapped);
  // Packing the same sealed file twice shows that each chunk is decrypted on its own and that the
  // plaintexts are joined.
  auto packets = pdf::client::EncodeChunks(std::vector<std::string>{*sealed, *sealed});
  ASSERT_TRUE(packets);
  // The route answers only to the hash of the unwrapped key. Hashing the wrapped key from the link
  // would get a 403 and fail the fetch.
  fake.On("GET", "/ext/wrapped", [&](const fakeplatform::Recorded& req, const std::smatch&) {
    return req.Header("Authorization") == keyHashOf(kKey) ? Answer::Text(*packets) : Answer::Status(403);
  });
  // The fragment has two parts here, the wrapped key and the algorithm name.
  auto r = FetchDocument(ctx, api, nullptr, fake.URL() + "/ext/wrapped#" + *wrapped + "#xor-b58", password);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->content, "plain documentplain document");

  fake.On("GET", "/ext/missing", Answer::JSON({{"message", "no"}}, 404));
  auto missing = FetchDocument(ctx, api, nullptr, fake.URL() + "/ext/missing#" + keyHex, "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(codeOf(missing.error()), "document_not_found");

  // The explicit length keeps the zero bytes, at which a plain literal would end. The body starts
  // like a packet stream, so it fails while being split, before any decryption.
  fake.On("GET", "/ext/broken", Answer::Text(std::string("TSL\x02\0\0\0\0", 8)));
  auto broken = FetchDocument(ctx, api, nullptr, fake.URL() + "/ext/broken#" + keyHex, "");
  ASSERT_FALSE(broken);
  EXPECT_EQ(codeOf(broken.error()), "da_packet_decoding_failed");

  // "*" belongs neither to hex nor to either base64 alphabet, so every decoding attempt fails. The
  // route itself works, as the rounds above show, so the error comes from the key.
  auto badKey = FetchDocument(ctx, api, nullptr, fake.URL() + "/ext/raw#not*a*key", "");
  ASSERT_FALSE(badKey);
  EXPECT_NE(badKey.error().text().find("Unable to decode encryption key"), std::string::npos);
  // The key is valid but the link has no path, so it is refused while being parsed.
  auto noID = FetchDocument(ctx, api, nullptr, fake.URL() + "#" + keyHex, "");
  ASSERT_FALSE(noID);
  EXPECT_EQ(codeOf(noID.error()), "unknown_error");
}

}  // namespace
}  // namespace tess::pdflegacy::client

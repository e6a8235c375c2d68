/*
 * Tests link resolution against a fake platform server, going through the real REST client and,
 * except for one replaced metadata reader, the default document processor. The fixture starts the
 * server, points a client at it and loads keys from shared test vectors; each test then registers
 * the requests, redirects or documents it needs and resolves a link. The results are compared with
 * expected files and schemes, and the requests the server received are checked as well. Two plain
 * tests at the end cover the short-link rule and the choice among several requests without a
 * server.
 */
#include "pdf/client/signature_request.hpp"

#include <gtest/gtest.h>

#include "pdf/client/archive.hpp"
#include "pdf/crypt/crypt.hpp"
#include "pdf/crypt/encoding.hpp"
#include "pdf/crypt/test_vectors.hpp"
#include "platform/errors/errors.hpp"
#include "servicekit/log.hpp"
#include "tests/fakeplatform/archive_store.hpp"
#include "tests/fakeplatform/fake_platform.hpp"

namespace tess::pdf::client {
namespace {

using crypt::testing::projectVectors;
using crypt::testing::str;
using fakeplatform::Answer;
using fakeplatform::ArchiveStore;
using fakeplatform::FakePlatform;
using fakeplatform::Json;

const Context bg = Context::Background();

// What one resolved file should be.
struct WantFile {
  std::string redacted;  // scheme, host and path
  // Also gives the expected fragment, by way of ToFragment, so a case states its key once.
  links::EncryptionSchemeV1 scheme;
  std::string id;
  std::string filename;
};

// The default processor, except that every document names this file id.
class FixedFileIDProcessor final : public digitalArchivePdfProcessor {
 public:
  // The ID is handed in by the test, so a lookup under it shows that the resolver took it from
  // GetMetadata.
  explicit FixedFileIDProcessor(std::string id) : id_(std::move(id)) {}
  // Forwards to the default processor, so that documents are really encrypted and decrypted and
  // just the metadata is made up.
  Result<std::string> Decrypt(std::string_view f, std::string_view k, std::string_view p,
                              std::string_view a) const override {
    return defaultDigitalArchivePdfProcessor()->Decrypt(f, k, p, a);
  }
  Result<std::string> Encrypt(std::string_view c, std::string_view k) const override {
    return defaultDigitalArchivePdfProcessor()->Encrypt(c, k);
  }
  // Ignores the document's content, which lets a test store a few bytes that are not a complete
  // PDF.
  Result<model::PdfMetadata> GetMetadata(std::string_view) const override {
    model::PdfMetadata m;
    m.FileUID = id_;
    return m;
  }
  Result<model::Hashes> Hash(std::string_view c) const override { return defaultDigitalArchivePdfProcessor()->Hash(c); }

 private:
  std::string id_;
};

// Each test gets a fresh server, store and client. The key members fall into two groups:
// requestKey with the three parallel lists, taken from the vectors, and plainKey, which is
// unrelated to them and serves as a document key used directly.
class SignatureRequestTest : public ::testing::Test {
 protected:
  // The default answers and the archive's handlers are installed before the server starts. The
  // client comes after the start, as it is built from the server's URL.
  void SetUp() override {
    platform.InstallDefaults();
    archive.Install(platform);
    ASSERT_TRUE(platform.Start());
    client = api::NewClient(nullptr, platform.URL(), "api-key-1");

    const auto v = projectVectors("archive.json")["encDocEncKey"];
    requestKey = str(v["requestKeyBase64URL"]);
    // Index i means the same document key in all three lists: plain, wrapped in URL-safe base64,
    // and wrapped in standard base64.
    for (const auto& w : v["wrapped"]) {
      docKeys.push_back(str(w["documentKeyBase64URL"]));
      wrappedURL.push_back(str(w["encryptedBase64URL"]));
      wrappedStd.push_back(str(w["encryptedBase64Std"]));
    }
    plainKey = crypt::Base64URLEncode(std::string(32, '\x07'));
    // Requests that name this UID as signer or requester count as the current user's in
    // findMatchingSR.
    userUID = FakePlatform::DefaultUser()["uid"].get<std::string>();
  }
  void TearDown() override { platform.Stop(); }

  // Builds the scheme expected of a resolved file: a plain document key without password wrapping.
  static links::EncryptionSchemeV1 doc(std::string key) {
    return {.Key = std::move(key), .PasswordEncryptionScheme = "", .Type = links::DocEncKey};
  }

  // Declared before the platform and therefore destroyed after it, so the store is still there
  // while the server it was installed on is torn down.
  ArchiveStore archive;
  FakePlatform platform;
  api::ClientPtr client;
  std::string requestKey, plainKey, userUID;
  std::vector<std::string> docKeys, wrappedURL, wrappedStd;
};

// Runs each way of finding files and keys through one table. Every case checks the request's ID,
// its scheme and rewritten fragment, then each file's link, scheme, ID and name.
TEST_F(SignatureRequestTest, ResolvesLinksIntoFilesWithDocumentKeys) {
  // The first item's key is in URL-safe base64 and the second's in standard base64, so this one
  // request covers both alphabets.
  archive.PutSignatureRequest(Json{{"id", "sr-1"},
                                   {"envelope_items",
                                    {{{"link", "https://archive.example/AAAAAAAAAAA#" + wrappedURL[0]},
                                      {"filename", "a.pdf"},
                                      {"file_id", "F1"}},
                                     {{"link", "https://archive.example/BBBBBBBBBBB#" + wrappedStd[1]},
                                      {"filename", "b.pdf"},
                                      {"file_id", "F2"}}}},
                                   {"requester", {{"uid", "someone"}}},
                                   {"signer", {{"uid", userUID}}}});
  // Its single item has no link, which makes filesFromEnvelopeItems report the missing-link code
  // and sends the resolver to the link's own parameters.
  archive.PutSignatureRequest(Json{{"id", "sr-nolinks"}, {"envelope_items", {{{"filename", "c.pdf"}}}}});
  // The target has no fragment, so the request key can reach the result only if the short link's
  // fragment is carried over.
  archive.PutRedirect("ShortSR1234", "https://app.example/sign?signatureRequestID=sr-1");

  const std::string fileLink = "https://archive.example/CCCCCCCCCCC";
  const auto kek = links::EncryptionSchemeV1{.Key = requestKey, .PasswordEncryptionScheme = "", .Type = links::KeyEncKey};
  const std::vector<WantFile> fromRequest = {
      {"https://archive.example/AAAAAAAAAAA", doc(docKeys[0]), "F1", "a.pdf"},
      {"https://archive.example/BBBBBBBBBBB", doc(docKeys[1]), "F2", "b.pdf"},
  };
  struct Case {
    std::string name;
    std::string link;
    // The ID expected after resolution. It is empty for the unknown request although the link
    // names "missing", and stays "sr-nolinks" for a request that exists but has no archive links.
    std::string srID;
    links::EncryptionSchemeV1 requestScheme;
    std::vector<WantFile> files;
  };
  // File links sit inside the query, so their own "#", "=" and "&" are written as "%23", "%3D" and
  // "%26"; the bare "#" starts the request's fragment. In "file-F9=...%23" + wrappedURL[0] + "#" +
  // requestKey, decoding gives the file the wrapped key as its fragment, and the request key then
  // unwraps it to docKeys[0].
  const std::vector<Case> cases = {
      {"no request id, no files: the fragment is dropped", "https://app.example/sign#" + plainKey, "", {}, {}},
      {"request record with wrapped keys (URL-safe and standard base64)",
       "https://app.example/sign?signatureRequestID=sr-1#" + requestKey, "sr-1", kek, fromRequest},
      {"short link: the target keeps the short link's fragment", platform.URL() + "/ShortSR1234#" + requestKey, "sr-1",
       kek, fromRequest},
      {"unknown request id is cleared; the link's files are used",
       "https://app.example/sign?signatureRequestID=missing&file-F5=" + fileLink + "%23" + plainKey + "#" + plainKey, "",
       doc(plainKey), {{fileLink, doc(plainKey), "F5", ""}}},
      {"request without archive links: the link's files are used",
       "https://app.example/sign?signatureRequestID=sr-nolinks&file=" + fileLink + "#" + plainKey, "sr-nolinks",
       doc(plainKey), {{fileLink, doc(plainKey), "", ""}}},
      {"file link without fragment takes the request's key", "https://app.example/sign?file=" + fileLink + "#" + plainKey,
       "", doc(plainKey), {{fileLink, doc(plainKey), "", ""}}},
      {"legacy request key wraps the file's legacy key",
       "https://app.example/sign?file-F9=" + fileLink + "%23" + wrappedURL[0] + "#" + requestKey, "", kek,
       {{fileLink, doc(docKeys[0]), "F9", ""}}},
      {"versioned fragments", "https://app.example/sign?file=" + fileLink + "%23key%3D" + wrappedURL[1] +
           "%26type%3Denc_doc_enc_key%26v%3D1#key=" + requestKey + "&type=key_enc_key&v=1",
       "", kek, {{fileLink, doc(docKeys[1]), "", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the check on sent requests at the end of a case would also see those of
    // earlier cases.
    platform.ClearRequests();
    auto got = ResolveSignatureRequestURL(bg, client, nullptr, c.link, "");
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->SignatureRequestID, c.srID);
    EXPECT_EQ(got->EncryptionScheme, c.requestScheme);
    // For the case without files the expected scheme is empty, so this also checks that the link's
    // fragment is gone.
    EXPECT_EQ(got->URL.Fragment(), c.requestScheme.ToFragment());
    ASSERT_EQ(got->Files.size(), c.files.size());
    for (size_t i = 0; i < c.files.size(); i++) {
      const auto& f = got->Files[i];
      EXPECT_EQ(f.URL.Redacted(), c.files[i].redacted);
      EXPECT_EQ(f.EncryptionScheme, c.files[i].scheme);
      EXPECT_EQ(f.URL.Fragment(), c.files[i].scheme.ToFragment());  // the versioned form
      EXPECT_EQ(f.ID, c.files[i].id);
      EXPECT_EQ(f.Filename, c.files[i].filename);
      // Read back from link text, the fragment gives the same scheme.
      auto again = links::ParseFileURLToFileURI(bg, f.URL.String());
      ASSERT_TRUE(again);
      EXPECT_EQ(again->EncryptionScheme, c.files[i].scheme);
    }
    // No key or fragment went to the platform.
    for (const auto& r : platform.Requests()) {
      // A request key in a query or path would mean that a fragment had been sent along, for
      // example when asking for a short link's target.
      EXPECT_EQ(r.query.find(requestKey), std::string::npos);
      EXPECT_EQ(r.path.find(requestKey), std::string::npos);
    }
  }
}

// Resolves the same request with and without a token and compares the Authorization header that
// the server received.
TEST_F(SignatureRequestTest, SignerTokenAuthorisesTheLookups) {
  archive.PutSignatureRequest(Json{{"id", "sr-2"},
                                   {"envelope_items", {{{"link", "https://archive.example/AAAAAAAAAAA#" + plainKey}}}}});
  auto got = ResolveSignatureRequestURL(bg, client, nullptr,
                                        "https://app.example/sign?signatureRequestID=sr-2&signerToken=tok-9#" + plainKey, "");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->SignerToken, "tok-9");
  auto calls = platform.Requests("GET", "/signature/request/sr-2");
  // Exactly one call is expected, so the header checked below belongs to the only lookup of this
  // request.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Header("Authorization"), "Bearer tok-9");

  // Without a token the caller's own credential goes.
  platform.ClearRequests();
  // Uses the same client again, which also shows that the earlier resolution did not leave its
  // token on it.
  ASSERT_TRUE(ResolveSignatureRequestURL(bg, client, nullptr, "https://app.example/sign?signatureRequestID=sr-2#" + plainKey, ""));
  calls = platform.Requests("GET", "/signature/request/sr-2");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Header("Authorization"), "api-key-1");
}

// The request key is wrapped with a password, and the file key is wrapped with the request key, so
// both layers must be undone to reach the document key.
TEST_F(SignatureRequestTest, PasswordProtectedRequestKey) {
  // The password wrapping is applied to the key's hex text, so the key is first turned from base64
  // into hex.
  const std::string requestKeyHex = crypt::HexEncode(crypt::Base64URLDecode(requestKey).value());
  const std::string password = crypt::Base58Encode(std::string(32, '\x5c'));
  const std::string wrapped = crypt::XORBase58(requestKeyHex, password).value();
  // The "pass_enc" value in the fragment tells the resolver that the key is password-wrapped;
  // without it decryptFileURL would ignore the password.
  const std::string link = "https://app.example/sign?file=https://archive.example/AAAAAAAAAAA%23" + wrappedURL[0] +
                           "#key=" + wrapped + "&pass_enc=xor-b58&type=key_enc_key&v=1";
  auto got = ResolveSignatureRequestURL(bg, client, nullptr, link, password);
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_EQ(got->Files.size(), 1u);
  EXPECT_EQ(got->Files[0].EncryptionScheme, doc(docKeys[0]));
  // The request's own scheme stays wrapped.
  EXPECT_EQ(got->EncryptionScheme.PasswordEncryptionScheme, "xor-b58");

  // A wrong password shows up as a failure to decrypt the file key, as the message below confirms.
  // Callers get no separate error for the password.
  auto wrong = ResolveSignatureRequestURL(bg, client, nullptr, link, crypt::Base58Encode(std::string(32, '\x01')));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(platform::errors::GetError(wrong.error())->Message, "Unable decrypt encrypted file key");
}

// Walks the sibling lookup through four situations with the same link: a request the user signs,
// the option switched off, a request without archive links, and no requests at all.
TEST_F(SignatureRequestTest, SiblingFilesOfTheLinksOneFile) {
  const Json items = {{{"link", "https://archive.example/SSSSSSSSSSS#" + plainKey}, {"filename", "s.pdf"}, {"file_id", "S1"}}};
  // The request the user merely asked for stands first and has no items. Picking it would leave
  // the link's own file F9 in the result, so getting S1 shows that the signer's match wins over
  // the order of the list.
  archive.PutFileSignatureRequests(
      "F9", Json::array({Json{{"id", "sr-req"}, {"envelope_items", Json::array()}, {"requester", {{"uid", userUID}}}, {"signer", {{"uid", "x"}}}},
                         Json{{"id", "sr-sig"}, {"envelope_items", items}, {"requester", {{"uid", "x"}}}, {"signer", {{"uid", userUID}}}}}));
  // The ID is part of the parameter name, so no document has to be downloaded to find the file's
  // requests.
  const std::string link = "https://app.example/sign?file-F9=https://archive.example/CCCCCCCCCCC#" + plainKey;
  const ResolveSignatureRequestURLOptions siblings{.ResolveSiblingFiles = true};

  auto got = ResolveSignatureRequestURL(bg, client, nullptr, link, "", siblings);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->SignatureRequestID, "sr-sig");  // the user signs it
  ASSERT_EQ(got->Files.size(), 1u);
  EXPECT_EQ(got->Files[0].ID, "S1");
  EXPECT_EQ(got->Files[0].Filename, "s.pdf");

  // Without the option the link's own file stays.
  got = ResolveSignatureRequestURL(bg, client, nullptr, link, "");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Files.at(0).ID, "F9");

  // A request without archive links gives back the link's file under the file id.
  archive.PutFileSignatureRequests(
      "F9", Json::array({Json{{"id", "sr-empty"}, {"envelope_items", {{{"filename", "n.pdf"}}}}, {"requester", {{"uid", userUID}}}}}));
  // The user is the requester here, so this request is chosen. Its item lacks a link, and the
  // link's file is kept while the request's ID is still taken over.
  got = ResolveSignatureRequestURL(bg, client, nullptr, link, "", siblings);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->SignatureRequestID, "sr-empty");
  ASSERT_EQ(got->Files.size(), 1u);
  EXPECT_EQ(got->Files[0].URL.Redacted(), "https://archive.example/CCCCCCCCCCC");
  EXPECT_EQ(got->Files[0].ID, "F9");

  // No requests for the file: nothing changes.
  archive.PutFileSignatureRequests("F9", Json::array());
  // An empty answer leaves both the file and the empty request ID as they were, and is not an
  // error.
  got = ResolveSignatureRequestURL(bg, client, nullptr, link, "", siblings);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->SignatureRequestID, "");
  EXPECT_EQ(got->Files.at(0).ID, "F9");
}

TEST_F(SignatureRequestTest, SiblingFilesOfAnArchivedDocumentWithoutFileID) {
  // The file's id is read from the archived document, fetched with the request link's key.
  model::DocumentStore external{.DownloadBaseUrl = "", .StoreBaseUrl = archive.StoreBaseURL()};
  const std::string docLink = platform.URL() + "/DocArchive1#" + plainKey;
  // Stores the document under the link that the resolver will later build from the file's URL and
  // the request's key, so both sides must use plainKey.
  ASSERT_TRUE(StoreDocument(bg, client, nullptr, nullptr, external, std::nullopt, "%PDF-1.7 x", "", docLink, "", ""));
  const Json items = {{{"link", "https://archive.example/SSSSSSSSSSS#" + plainKey}, {"file_id", "S1"}}};
  // This ID appears nowhere in the link, so the request can be found only through the processor's
  // metadata.
  archive.PutFileSignatureRequests("F-from-pdf", Json::array({Json{{"id", "sr-x"}, {"envelope_items", items}}}));

  FixedFileIDProcessor processor("F-from-pdf");
  // The "#" is not percent-encoded, so it ends the query and the key belongs to the request link.
  // The file link inside has neither ID nor fragment, which forces the download with the borrowed
  // key.
  const std::string link = "https://app.example/sign?file=" + platform.URL() + "/DocArchive1#" + plainKey;
  auto got = ResolveSignatureRequestURL(bg, client, &processor, link, "", {.ResolveSiblingFiles = true});
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->SignatureRequestID, "sr-x");  // no user match: the first
  ASSERT_EQ(got->Files.size(), 1u);
  EXPECT_EQ(got->Files[0].ID, "S1");
  // Confirms that the lookup was made once and under the ID read from the document.
  EXPECT_EQ(platform.Count("GET", "/signature/F-from-pdf/request"), 1u);
}

// Each case breaks one step and expects that step's message, so the table also fixes the order in
// which the steps fail. The shared code alone could not tell them apart.
TEST_F(SignatureRequestTest, Failures) {
  // A 500 and not a 404: the resolver must stop here instead of falling back to the link's files.
  platform.On("GET", "/signature/request/broken", Answer::JSON({{"message", "boom"}}, 500));
  // The bracket of the IPv6 host is not closed, so the link cannot be parsed as a URL.
  archive.PutSignatureRequest(Json{{"id", "sr-badlink"}, {"envelope_items", {{{"link", "http://[::1"}}}}});
  const std::string fileLink = "https://archive.example/CCCCCCCCCCC";
  struct Case {
    std::string name;
    std::string link;
    std::string code;
    std::string message;
  };
  // Two cases differ only in how often "%" is encoded. "%23%25zz" decodes to "#%zz", whose bad
  // escape makes the file link itself unparsable. "%23%2525zz" decodes to "#%25zz", which is a
  // valid link, but its fragment then reads "%zz" and fails as query parameters. In the case with
  // two files, the wrapped key of file-1 makes the request's key a "key_enc_key", so file-2 has no
  // document key to inherit.
  const std::vector<Case> cases = {
      {"not a link", "http://[::1", "failed_to_parse_signature_request_URL", "Unable to url.parse SR URL"},
      {"server failure", "https://app.example/sign?signatureRequestID=broken", "failed_to_parse_signature_request_URL",
       "Unable to fetch SR from the server"},
      {"unknown short link", platform.URL() + "/NoSuchShort1#k", "failed_to_parse_signature_request_URL",
       "Unable to resolve shortened URL"},
      {"envelope link that does not parse", "https://app.example/sign?signatureRequestID=sr-badlink",
       "failed_to_parse_signature_request_URL", "Unable to url.parse file URL"},
      {"file link that does not parse", "https://app.example/sign?file=" + fileLink + "%23%25zz#" + plainKey,
       "failed_to_parse_signature_request_URL", "Unable to url.parse file URL"},
      {"file fragment that does not parse", "https://app.example/sign?file=" + fileLink + "%23%2525zz#" + plainKey,
       "failed_to_parse_signature_request_URL", "Unable to fragment as query params"},
      {"file without fragment under a request key",
       "https://app.example/sign?file-1=" + fileLink + "%23" + wrappedURL[0] + "&file-2=" + fileLink + "#" + requestKey,
       "failed_to_parse_signature_request_URL", "unexpted parent encryption scheme got key_enc_key expected doc_enc_key"},
      {"unsupported file key type", "https://app.example/sign?file=" + fileLink + "%23key%3Dx%26type%3Dweird%26v%3D1#" + plainKey,
       "failed_to_parse_signature_request_URL", "Unsupported file encryption key type: weird"},
      {"wrapped file key under a plain request key",
       "https://app.example/sign?file=" + fileLink + "%23key%3D" + wrappedURL[0] + "%26type%3Denc_doc_enc_key%26v%3D1#key=" +
           plainKey + "&type=doc_enc_key&v=1",
       "failed_to_parse_signature_request_URL", "Unexpected sr encryption scheme got: doc_enc_key, expected key_enc_key"},
      {"wrapped key that is not base64", "https://app.example/sign?file=" + fileLink + "%23%21%21#" + requestKey,
       "failed_to_parse_signature_request_URL", "Unable to decode encrypted file key SR URL"},
      {"wrapped key that does not authenticate", "https://app.example/sign?file=" + fileLink + "%23" + wrappedURL[0] +
           "#" + crypt::Base64URLEncode(std::string(32, 'q')),
       "failed_to_parse_signature_request_URL", "Unable decrypt encrypted file key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ResolveSignatureRequestURL(bg, client, nullptr, c.link, "");
    ASSERT_FALSE(got);
    auto e = platform::errors::GetError(got.error());
    // Checks that a coded platform error is present before its fields are read below.
    ASSERT_TRUE(e) << got.error().text();
    EXPECT_EQ(e->Code, c.code);
    EXPECT_EQ(e->Message, c.message);
    // Error texts may reach logs or users, so the request key must not appear in them.
    EXPECT_EQ(got.error().text().find(requestKey), std::string::npos);
  }
}

// Captures the log of a full resolution at debug level. The link takes the path through a short
// link, a signer token and a wrapped file key, so that each kind of secret passes through the code
// that logs.
TEST_F(SignatureRequestTest, DebugLogsCarryNoKeyTokenOrFragment) {
  namespace log = servicekit::log;
  auto out = std::make_shared<log::StringWriter>();
  // Replaces the process-wide default logger, so it has to be put back before the test ends.
  log::SetDefault(log::Logger(log::NewTextHandler(out, {.level = log::LevelDebug})));
  archive.PutSignatureRequest(Json{{"id", "sr-3"},
                                   {"envelope_items", {{{"link", "https://archive.example/AAAAAAAAAAA#" + wrappedURL[0]}}}}});
  // The token is in the redirect's target, so logging the resolved link with its query would
  // reveal it.
  archive.PutRedirect("ShortSR5678", "https://app.example/sign?signatureRequestID=sr-3&signerToken=secret-token-1");
  // The request key is not password-wrapped, so the password has no effect on the result; it is
  // passed to check that no more than its length is logged.
  auto got = ResolveSignatureRequestURL(bg, client, nullptr, platform.URL() + "/ShortSR5678#" + requestKey, "pw-123");
  // Comes before the first assertion that can leave the test early, so a failure does not keep the
  // capturing logger in place for later tests.
  log::ResetDefault();
  ASSERT_TRUE(got) << got.error().text();
  const std::string text = out->Str();
  // These two messages come from an early and a late step. Finding them shows that the log was
  // really captured, as an empty text would pass the search for secrets.
  EXPECT_NE(text.find("Detected signer token in URL"), std::string::npos) << text;
  EXPECT_NE(text.find("converting to new format"), std::string::npos);
  // The "#" stands for any link logged with its fragment, even one whose key is not in this list.
  for (const std::string& secret : {std::string("secret-token-1"), requestKey, wrappedURL[0], docKeys[0],
                                    std::string("pw-123"), std::string("#")})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
}

// The slash counts towards the length, so 9 and 22 letters give the limits 10 and 23, while 8 and
// 23 letters give 9 and 24 and fall outside. "/ab/" with 9 letters has a fitting length of 13 but
// two slashes. The last link shows that the query is not counted: its path is just "/sign".
TEST(SignatureRequestLinks, ShortLinkTest) {
  struct Case {
    std::string link;
    bool shortened;
  };
  const std::string host = std::string(shortLinkHostPrefix());
  for (const auto& c : std::vector<Case>{
           {"https://any.example/" + std::string(9, 'a'), true},
           {"https://any.example/" + std::string(22, 'a'), true},
           {"https://any.example/" + std::string(8, 'a'), false},
           {"https://any.example/" + std::string(23, 'a'), false},
           {"https://any.example/ab/" + std::string(9, 'a'), false},
           {"https://" + host + "any.example/sign/long/path", true},
           {"https://x." + std::string(shortLinkDomain()) + "/sign/long/path", true},
           {"https://any.example/sign?signatureRequestID=" + std::string(30, 'x'), false},
       }) {
    auto url = net::URL::Parse(c.link);
    ASSERT_TRUE(url);
    EXPECT_EQ(isShortenedURL(*url), c.shortened) << c.link;
  }
}

// In the first check the user requests "a" and signs "b", and the later "b" wins. In the second
// the user signs nothing, so the requested "b" is taken. In the third nothing matches, and the
// first entry is the fallback.
TEST(SignatureRequestLinks, MatchingRequest) {
  const model::User me{.UID = "me"};
  // The arguments are the ID, then the requester, then the signer; swapping the last two would
  // turn the first check's meaning around.
  auto sr = [](std::string id, std::string requester, std::string signer) {
    return model::SignatureRequestResponse{.ID = std::move(id), .EnvelopeItems = {}, .Requester = {.UID = std::move(requester)},
                                           .Signer = {.UID = std::move(signer)}};
  };
  // The result refers into the temporary list, which lives until the end of the full expression,
  // so the ID has to be read within the same statement.
  EXPECT_EQ(findMatchingSR(bg, {sr("a", "me", "x"), sr("b", "x", "me")}, me).ID, "b");
  EXPECT_EQ(findMatchingSR(bg, {sr("a", "x", "y"), sr("b", "me", "y")}, me).ID, "b");
  EXPECT_EQ(findMatchingSR(bg, {sr("a", "x", "y"), sr("b", "z", "y")}, me).ID, "a");
}

}  // namespace
}  // namespace tess::pdf::client

/*
 * Checks link completion and Info metadata, first on plain option values and then on real PDFs.
 * The document tests write entries through an incremental update, read the result back with the
 * reader and compare it with what was put in. Running the output through the same steps again
 * shows which entries survive a repeated preparation and which are replaced.
 */
#include "pdf/writer/metadata.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>

#include "pdf/reader/document.hpp"
#include "pdf/reader/metadata.hpp"
#include "pdf/writer/incremental.hpp"
#include "pdf/writer/testutil_test.hpp"

namespace tess::pdf::writer {
namespace {

// 32 bytes, so the base64url form has 44 characters including one "=" of padding, which the
// fragment keeps.
constexpr const char* kKeyHex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// base64url of the key above
constexpr const char* kKeyB64 = "ABEiM0RVZneImaq7zN3u_wARIjNEVWZ3iJmqu8zd7v8=";

// The key can be overridden so that a case can pass an empty or malformed one.
model::DocumentOptions withLink(std::string uri, std::string key = kKeyHex) {
  model::DocumentOptions o;
  o.DigitalArchiveOptions.Uri = std::move(uri);
  o.DigitalArchiveOptions.EncryptionKey = std::move(key);
  return o;
}

TEST(EnhanceArchiveLink, CompletesTheStoredAndThePrintedLink) {
  auto o = withLink("https://archive.example.com/d/AbCdEfGhIjK");
  ASSERT_TRUE(enhanceDigitalArchiveUriWithFragment(o));
  EXPECT_EQ(o.DigitalArchiveOptions.Uri, std::string("https://archive.example.com/d/AbCdEfGhIjK#") + kKeyB64);
  EXPECT_EQ(o.DigitalArchiveOptions.QrCodeUri, o.DigitalArchiveOptions.Uri);

  // A query stays in front of the fragment.
  auto q = withLink("https://archive.example.com/d/x?lang=de");
  ASSERT_TRUE(enhanceDigitalArchiveUriWithFragment(q));
  EXPECT_EQ(q.DigitalArchiveOptions.Uri, std::string("https://archive.example.com/d/x?lang=de#") + kKeyB64);

  auto x = withLink("https://archive.example.com/d/x");
  x.DigitalArchiveOptions.PasswordEncryptionAlgorithm = "xor-b58";
  // The bytes ff ee encode to "_-4=", which shows both characters that base64url has in place of
  // "+" and "/", and the marker follows the padding.
  x.DigitalArchiveOptions.EncryptedEncryptionKey = "ffee";
  ASSERT_TRUE(enhanceDigitalArchiveUriWithFragment(x));
  EXPECT_EQ(x.DigitalArchiveOptions.Uri, "https://archive.example.com/d/x#_-4=&xor-b58");
  EXPECT_EQ(x.DigitalArchiveOptions.QrCodeUri, std::string("https://archive.example.com/d/x#") + kKeyB64);

  // No encrypted key is set here: empty hex decodes to no bytes, so the fragment is the marker
  // alone and the call still succeeds.
  x = withLink("https://archive.example.com/d/x");
  x.DigitalArchiveOptions.PasswordEncryptionAlgorithm = "xor-b58";
  ASSERT_TRUE(enhanceDigitalArchiveUriWithFragment(x));
  EXPECT_EQ(x.DigitalArchiveOptions.Uri, "https://archive.example.com/d/x#&xor-b58");
}

TEST(EnhanceArchiveLink, FailuresLeaveTheOptionsUnchanged) {
  struct Case {
    model::DocumentOptions opts;
    const char* want;  // exact text, or a prefix when it ends in "*"
  };
  // Link and key are valid, so this case gets past every earlier check and fails only at the
  // choice of algorithm.
  auto argon = withLink("https://a.example/d/x");
  argon.DigitalArchiveOptions.PasswordEncryptionAlgorithm = "xor-argon";
  // Fails late, after the plain link has been built, and so shows that nothing is assigned before
  // the encrypted key is decoded.
  auto badEnc = withLink("https://a.example/d/x");
  badEnc.DigitalArchiveOptions.PasswordEncryptionAlgorithm = "xor-b58";
  badEnc.DigitalArchiveOptions.EncryptedEncryptionKey = "zz";
  Case cases[] = {
      {withLink(""), "no digital archive URI"},
      {withLink("https://a.example/d/x", ""), "no digital archive encryption key"},
      {withLink("https://a.example/d/x#abc"), "digital archive URI already enhanced"},
      {withLink("https://a.example/d/x#"), "digital archive URI already enhanced"},
      {argon, "password encryption algorithm not supported"},
      {withLink("https://a.example/d/%zz"), "invalid URL escape"},
      {withLink("https://a.example/d/\x01"), "net/url: invalid control character in URL"},
      {withLink("https://a.example/d/x", "not hex"), "*"},
      {badEnc, "*"},
  };
  for (auto& c : cases) {
    // The call edits its argument in place, so the comparison below needs a copy taken beforehand.
    auto before = c.opts;
    auto r = enhanceDigitalArchiveUriWithFragment(c.opts);
    ASSERT_FALSE(r) << c.want;
    std::string want = c.want;
    // A lone "*" leaves an empty prefix, which matches any text: those cases require a failure
    // without fixing the wording of the hex decoder's error.
    if (want.ends_with("*")) {
      EXPECT_TRUE(r.error().text().starts_with(want.substr(0, want.size() - 1))) << r.error().text();
    } else {
      EXPECT_EQ(r.error().text(), want);
    }
    EXPECT_EQ(c.opts, before);
  }
}

// A trailing slash and a missing path both give an empty uid, not an error. The last case has
// slashes in the query and the fragment, which must not be taken for path separators.
TEST(FileUID, LastPathPiece) {
  EXPECT_EQ(fileUIDOfLink("https://a.example/d/abc").value(), "abc");
  EXPECT_EQ(fileUIDOfLink("https://a.example/d/").value(), "");
  EXPECT_EQ(fileUIDOfLink("https://a.example").value(), "");
  EXPECT_EQ(fileUIDOfLink("https://a.example/d/a%20b?x=/y#frag/z").value(), "a b");
}

// Writes the metadata into the document through an incremental update.
std::string prepare(const std::string& in, const model::DocumentOptions& o, const Clock& clock,
                    crypt::ClaimEncryptionKeys* keys) {
  QPDF pdf;
  // QPDF reads from this buffer without copying it, so `in` has to outlive `pdf`.
  pdf.processMemoryFile("in", in.data(), in.size());
  auto upd = IncrementalUpdate::New(pdf, in);
  EXPECT_TRUE(upd);
  QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
  auto k = addTessellariumMetadata(info, o, clock);
  EXPECT_TRUE(k) << k.error().text();
  if (keys != nullptr) *keys = *k;
  // The entries were set on the dictionary in place; it is handed to the update before Write so
  // that they reach the output.
  upd->Put(info);
  return upd->Write().value().data;
}

TEST(AddTessellariumMetadata, WritesAndReadsBackAndKeepsTheSaltOnRepreparation) {
  auto o = withLink("https://archive.example.com/d/abc");
  o.Locale = "de";
  o.SignaturePlacement = "additional_page";
  o.SignatureCount = 3;
  // Runs before the metadata is written, so the options stored and compared below include the
  // completed link.
  ASSERT_TRUE(enhanceDigitalArchiveUriWithFragment(o));
  // A fixed clock makes the expected dates computable with pdfDate, in whatever zone the machine
  // uses.
  FakeClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1709640000)));
  crypt::ClaimEncryptionKeys keys;
  std::string once = prepare(testing::samplePdf(1, "Vertrag"), o, clock, &keys);

  auto read = reader::ReadPdf(std::make_shared<const std::string>(once));
  ASSERT_TRUE(read) << read.error().text();
  auto md = reader::ExtractTessellariumMetadata(read->info);
  ASSERT_TRUE(md) << md.error().text();
  EXPECT_EQ(md->Salt.size(), 64u);
  // No character outside the alphabet is found, so the salt is made up of the default alphabet
  // alone.
  EXPECT_EQ(md->Salt.find_first_not_of(crypt::kDefaultAlphabet), std::string::npos);
  EXPECT_EQ(md->ClaimEncryptionPublicKey, keys.PublicKey);
  EXPECT_EQ(md->ClaimEncryptionPrivateKey, keys.PrivateKey);
  // The stored link already has its fragment, yet the uid is only the last path piece.
  EXPECT_EQ(md->FileUID, "abc");
  EXPECT_EQ(md->DocumentOptions, o);
  // The title was in the input and isn't among the entries written, so it must come through
  // unchanged.
  EXPECT_EQ(reader::getMetadataString(read->info, "Title"), "Vertrag");
  EXPECT_EQ(reader::getMetadataString(read->info, "Creator"), "Tessellarium AG - https://tessellarium.example");
  EXPECT_EQ(reader::getMetadataString(read->info, "Producer"),
            "Tessellarium AG - https://tessellarium.example - PDF library v4.4.0");
  std::string created = reader::getMetadataString(read->info, "CreationDate");
  EXPECT_EQ(created, pdfDate(clock.Now()));
  EXPECT_EQ(reader::getMetadataString(read->info, "ModDate"), created);
  // The instant is noon UTC on day 5 of the month, which is day 05 or 06 in local time; the prefix
  // stops before that last digit and holds in either case.
  EXPECT_TRUE(created.starts_with("D:2024030"));

  // Preparing again: same salt and creation date, new key pair, new modification date; a
  // link-less preparation keeps the file uid.
  clock.Advance(std::chrono::hours(24));
  // Default options have no link, so the uid entry isn't written again, while the options entry is
  // replaced by these defaults.
  model::DocumentOptions again;
  crypt::ClaimEncryptionKeys keys2;
  std::string twice = prepare(once, again, clock, &keys2);
  auto read2 = reader::ReadPdf(std::make_shared<const std::string>(twice));
  ASSERT_TRUE(read2);
  auto md2 = reader::ExtractTessellariumMetadata(read2->info);
  ASSERT_TRUE(md2);
  EXPECT_EQ(md2->Salt, md->Salt);
  EXPECT_NE(md2->ClaimEncryptionPrivateKey, md->ClaimEncryptionPrivateKey);
  // Differing from the old key isn't enough: the stored key must be the one returned by this
  // second call.
  EXPECT_EQ(md2->ClaimEncryptionPrivateKey, keys2.PrivateKey);
  EXPECT_EQ(md2->FileUID, "abc");
  EXPECT_EQ(md2->DocumentOptions, again);
  EXPECT_EQ(reader::getMetadataString(read2->info, "CreationDate"), created);
  EXPECT_EQ(reader::getMetadataString(read2->info, "ModDate"), pdfDate(clock.Now()));
}

// A salt under the older key counts as present, so no new one is generated and the old entry is
// neither moved nor copied to the current name.
TEST(AddTessellariumMetadata, KeepsALegacySaltWhereItIs) {
  std::string in = testing::samplePdf(1);
  QPDF pdf;
  pdf.processMemoryFile("in", in.data(), in.size());
  QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
  info.replaceKey("/tessellarium_salt", QPDFObjectHandle::newString("legacy"));
  ASSERT_TRUE(addTessellariumMetadata(info, model::DocumentOptions{}));
  EXPECT_FALSE(info.hasKey("/TessellariumSalt"));
  EXPECT_EQ(info.getKey("/tessellarium_salt").getStringValue(), "legacy");
  // This source has no bytes to give, and the empty dictionary has no salt, so the call has to ask
  // for random data and must report the failure.
  ScriptedRandom empty({});
  EXPECT_FALSE(addTessellariumMetadata(QPDFObjectHandle::newDictionary(), model::DocumentOptions{}, RealClock(), empty))
      << "a failing random source must not write an empty salt";
}

}  // namespace
}  // namespace tess::pdf::writer

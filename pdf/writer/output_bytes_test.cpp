// The exact bytes of a prepared, archived and signed document. With the same inputs, clock,
// random source, keys and signer answer, the output must not change by a single byte: the
// digests the platform registers and the archive's ciphertext are taken over these bytes, so a
// change in how the document is read, copied, hashed or written shows here first.
//
// The one varying part is the second element of the trailer's /ID, which the PDF library draws
// from the time of writing; it is zeroed before the comparison (the first element, which keys
// the owner-password encryption, is the input's own).
#include <cstdint>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "base/clock.hpp"
#include "pdf/crypt/crypt.hpp"
#include "pdf/reader/hash.hpp"
#include "pdf/writer/pades.hpp"
#include "pdf/writer/prepare.hpp"
#include "pdf/writer/testutil_test.hpp"
#include "pdf/writer/watermark.hpp"
#include "tests/pdfs/image_pdf.hpp"

namespace tess::pdf::writer {
namespace {

using testing::kKey;
using testing::kLink;
using testing::shared;

std::string sha256Hex(std::string_view data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

// One page that draws two images: 300 KiB of noise (written as it is) and a smooth 384 KiB
// gradient (deflated on writing), with an /Info and a fixed /ID.
std::string fixturePdf() {
  std::string out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  std::vector<std::size_t> offs;
  auto obj = [&](const std::string& body) {
    offs.push_back(out.size());
    out += fmt::format("{} 0 obj\n", offs.size()) + body + "\nendobj\n";
  };
  const std::string rough = testpdf::noiseSamples(320 * 320 * 3, 0x9e3779b97f4a7c15ULL);
  std::string smooth(256 * 512 * 3, '\0');
  for (std::size_t i = 0; i < smooth.size(); ++i) smooth[i] = char((i / 3 / 512 + i % 3 * 40) & 0xff);
  obj("<< /Type /Catalog /Pages 2 0 R >>");
  obj("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /A 5 0 R /B 6 0 R >> "
      "/Font << /F1 7 0 R >> >> /Contents 4 0 R >>");
  const std::string content = "q 300 0 0 300 50 450 cm /A Do Q q 300 0 0 150 50 250 cm /B Do Q "
                              "BT /F1 18 Tf 72 200 Td (Byte identity) Tj ET";
  obj(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
  obj(fmt::format("<< /Type /XObject /Subtype /Image /Width 320 /Height 320 /ColorSpace /DeviceRGB "
                  "/BitsPerComponent 8 /Length {} >>\nstream\n",
                  rough.size()) +
      rough + "\nendstream");
  obj(fmt::format("<< /Type /XObject /Subtype /Image /Width 512 /Height 256 /ColorSpace /DeviceRGB "
                  "/BitsPerComponent 8 /Length {} >>\nstream\n",
                  smooth.size()) +
      smooth + "\nendstream");
  obj("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  obj("<< /Title (Byte identity) /Producer (tests) >>");
  const std::size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offs.size() + 1);
  for (auto o : offs) out += fmt::format("{:010} 00000 n \n", o);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R /Info 8 0 R /ID [<00112233445566778899aabbccddeeff>"
                     "<00112233445566778899aabbccddeeff>] >>\nstartxref\n{}\n%%EOF\n",
                     offs.size() + 1, xref);
  return out;
}

// The document with the second element of every trailer /ID zeroed.
std::string withoutWriteID(std::string pdf) {
  static const std::regex id(R"(/ID ?\[ ?<([0-9a-fA-F]{32})> ?<([0-9a-fA-F]{32})>)");
  std::string out;
  auto begin = std::sregex_iterator(pdf.begin(), pdf.end(), id);
  std::size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    const auto at = std::size_t(m.position(2));
    out.append(pdf, last, at - last);
    out.append(32, '0');
    last = at + 32;
  }
  out.append(pdf, last);
  return out;
}

// A random source that never runs dry: byte i is (i * 37 + 11) mod 256, skipping zeros.
class CountingRandom final : public Random {
 public:
  Result<void> Fill(std::span<std::uint8_t> out) const override {
    for (auto& b : out) {
      do {
        b = std::uint8_t(next_++ * 37 + 11);
      } while (b == 0);
    }
    return {};
  }

 private:
  mutable std::uint64_t next_ = 0;
};

std::string fileOf(const char* path) {
  return testing::readFile(std::filesystem::path(TESS_SOURCE_DIR) / path);
}

const Clock::Time kAt = Clock::Time(std::chrono::seconds(1'790'000'000));

TEST(OutputBytes, RegisteredDocumentAndItsArchiveCopyStayTheSame) {
  FakeClock clock(kAt);
  CountingRandom random;
  const std::string templ = fileOf("tests/pdfs/samples/template.pdf");
  ASSERT_FALSE(templ.empty());
  auto out = AddMetadataAndWatermark(Context::Background(), shared(fixturePdf()), shared(templ),
                                     {{"{{NAME}}", "Jane Roe"}}, kLink, /*addQR*/ true, kKey,
                                     PrepareEnv{.clock = &clock, .random = &random});
  ASSERT_TRUE(out) << out.error().text();
  // The digests taken while writing are those of the bytes written.
  ASSERT_TRUE(out->hashes);
  EXPECT_EQ(out->hashes->Get(), reader::Hash(std::string_view(out->data)));
  const std::string fixed = withoutWriteID(out->data);
  EXPECT_NE(fixed, out->data) << "the written /ID was found";
  EXPECT_EQ(out->data.size(), 313562u);
  EXPECT_EQ(sha256Hex(fixed), "5dab7a33bbde7e30efb3c4537bba8ff16fc0cc27576010d41d8b196dbf1fdb4a");

  // The archive's copy: the document encrypted under its key with a given nonce.
  ScriptedRandom nonce(std::vector<std::uint8_t>(24, 0x5a));
  auto sealed = crypt::EncryptFile(fixed, kKey, nonce);
  ASSERT_TRUE(sealed) << sealed.error().text();
  EXPECT_EQ(sealed->size(), fixed.size() + crypt::kFileOverhead);
  EXPECT_EQ(sha256Hex(*sealed), "c7bb8b9030e82dfb9f4330925b3ca8767e0b8eacc1786fdf72865b15fc14dfb1");
}

TEST(OutputBytes, PreparedAndSignedDocumentStaysTheSame) {
  FakeClock clock(kAt);
  CountingRandom random;
  model::DocumentOptions opts;
  opts.SignaturePlacement = model::SignaturePlacementAdditionalPage;
  opts.SignatureCount = 1;
  opts.DigitalArchiveOptions.Uri = kLink;
  opts.DigitalArchiveOptions.QrCodeUri = kLink;
  opts.DigitalArchiveOptions.AddQrCode = true;
  opts.DigitalArchiveOptions.EncryptionKey = kKey;
  auto prepared = PrepareForSigning(Context::Background(), shared(fixturePdf()), opts,
                                    PrepareEnv{.clock = &clock, .random = &random});
  ASSERT_TRUE(prepared) << prepared.error().text();
  const std::string fixed = withoutWriteID(prepared->data);
  EXPECT_EQ(sha256Hex(fixed), "5e70bae9b4b53c060386e2a1df75a5b1133b39b796150d1b60825886982509b2");

  model::SignatureOptions signer;
  signer.Name = "Jane Roe";
  signer.LegalWeight = "aes";
  signer.AddDate = true;
  signer.FreeTextLineOne = "Board member";
  signer.SignedAt = Time::FromSys(kAt);
  std::string digests;
  auto sign = [&](const std::string& sha512Hex, const std::string& sha256Hex) -> Result<SignatureComponents> {
    digests = sha512Hex + " " + sha256Hex;
    // Stands in for the signer's CMS answer: any bytes fill the reserved room.
    return SignatureComponents{.Value = "0\x82\x01\x00" + std::string(256, '\x42'), .State = std::nullopt};
  };
  auto signedDoc = AddPDFSignature(Context::Background(), shared(fixed), sign, signer, {});
  ASSERT_TRUE(signedDoc) << signedDoc.error().text();
  EXPECT_EQ(signedDoc->substr(0, fixed.size()), fixed);
  EXPECT_EQ(digests,
            "78c2c2c53821e1bfd497a37925f4cacf911e65d64bfd8ba41ddcbeae6e9ba27b364a7df9059b34776417bf826880a54f4f09d3"
            "1244e89c2edca43403023a402a 813ce97f4096e2cd2a384530cea6310f33531e7f5d20727a228413b1628babb3");
  EXPECT_EQ(sha256Hex(*signedDoc), "1be6a1ba84f57f915819101acb6785af91357a877afdd067f189866a94a6b581");
}

}  // namespace
}  // namespace tess::pdf::writer

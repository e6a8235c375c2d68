/*
 * Tests how prescription links are written, read, signed and drawn as QR codes. Reference vectors
 * fix the link format in both directions. FakeSigner takes the platform's place and records what
 * it is asked to sign, which lets the tests show that a failure came before signing. The QR code
 * tests decode the PNG again, and one of them also runs the zbarimg program, which must be
 * installed for it to pass.
 */
#include "erx/link.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "erx/chmed.hpp"
#include "erx/testutil_test.hpp"
#include "pdf/writer/raster.hpp"

namespace tess::erx {
namespace {

using testing::codeOf;
using testing::messageOf;

// Links written by the reference writer of tests/vectors/generate.mjs.
TEST(SignedLinkTest, MatchesReferenceLinks) {
  for (const auto& c : testing::vectors().at("links")) {
    EXPECT_EQ(GenerateSignedERx(c.at("baseURL").get<std::string>(), c.at("text").get<std::string>(),
                                c.at("signature").get<std::string>(), c.at("signer").get<std::string>(),
                                c.at("timestamp").get<std::int64_t>()),
              c.at("link").get<std::string>());
  }
  // A blank and an "&" of the signer.
  EXPECT_EQ(GenerateSignedERx("https://b", "CHMED16A1x", "00", "A & B", 5), "https://b/#CHMED16A1x&i=A+%26+B&t=5&s=00");
}

// Reads the same vectors that the writing test has to reproduce, so both directions are held to
// one format.
TEST(SignedLinkTest, ParsesReferenceLinks) {
  for (const auto& c : testing::vectors().at("links")) {
    auto parts = ParseSignedERxParts(Context(), c.at("link").get<std::string>());
    ASSERT_TRUE(parts.has_value()) << parts.error().text();
    EXPECT_EQ(parts->Hash, PrescriptionHash(c.at("text").get<std::string>()));
    EXPECT_EQ(parts->Signer, c.at("signer").get<std::string>());
    // The parts keep the time as text, so the number of the vector is turned into decimal digits
    // for the comparison.
    EXPECT_EQ(parts->Timestamp, std::to_string(c.at("timestamp").get<std::int64_t>()));
    EXPECT_EQ(parts->FormatForHashing(), parts->Hash + parts->Signer + parts->Timestamp);
  }
  auto first = ParseSignedERxParts(Context(), testing::vectors().at("links").at(0).at("link").get<std::string>());
  // The signature comes back as two raw bytes, not as the hex digits of the link.
  EXPECT_EQ(first->Signature, std::string("\xab\x01"));
  EXPECT_EQ(first->ID, "rx-link-1");
  auto second = ParseSignedERxParts(Context(), testing::vectors().at("links").at(1).at("link").get<std::string>());
  EXPECT_EQ(second->Signature, "");  // an empty "s" is an empty signature, not an error
}

TEST(SignedLinkTest, ParseFailures) {
  const std::string link = testing::vectors().at("links").at(0).at("link");
  const std::string text = testing::vectors().at("links").at(0).at("text");
  // "%zz" is a broken escape and fails while the query is split, whereas "xyz" is a legal value
  // that only the hex decoding refuses. An "Id" that is the number 7 counts as missing, as does an
  // absent one. The first row is a valid link made unreadable by its line break alone.
  struct Case {
    std::string input;
    const char* message;
  } cases[] = {
      {link + "\n", "unable parse input URL"},
      {"https://erx.example/#" + text, "unexpected format of input string"},
      {"https://erx.example/#" + text + "&s=%zz", "unable parse input URL"},
      {"https://erx.example/#" + text + "&s=xyz", "unable to decode signature value"},
      {"https://erx.example/#nochmed&s=00", "missing CHMED16A1 prefix"},
      {"https://erx.example/#" + *EncodeCHMED16A1({{"Id", 7}}) + "&s=00", "missing ePrescription ID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto got = ParseSignedERxParts(Context(), c.input);
    ASSERT_FALSE(got.has_value());
    // All rows share one code, so only the message shows which check refused the input.
    EXPECT_EQ(codeOf(got.error()), "unable_to_process_input_file");
    EXPECT_EQ(messageOf(got.error()), c.message);
  }
}

// ---- SignERx ----

struct FakeSigner {
  std::vector<std::pair<std::string, std::string>> calls;  // hash, id
  std::optional<Err> failure;
  // The returned function holds `this`, so the FakeSigner has to outlive it.
  PrescriptionSigner fn() {
    return [this](const Context&, const std::string& hash, const std::string& id) -> Result<PrescriptionSignature> {
      // The call is recorded before a failure is returned, so `calls` counts refused requests too.
      calls.emplace_back(hash, id);
      if (failure) return fail(*failure);
      // The blanks and the "&" in the signer's name make every link built from this answer depend
      // on the escaping.
      return PrescriptionSignature{"c0ffee", "Dr. A & B", 1717000000};
    };
  }
};

TEST(SignERxTest, TrimsTheTextThatIsHashedAndLinked) {
  const std::string text = *EncodeCHMED16A1({{"Id", "rx-9"}});
  FakeSigner signer;
  std::istringstream in("\t" + text + "\r\n");
  // Leading white space is not a CHMED16A1 prefix; only trailing white space is trimmed here.
  auto bad = SignERx(Context(), in, "data", 0, "https://erx.example", signer.fn());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(messageOf(bad.error()), "missing CHMED16A1 prefix");

  std::istringstream in2(text + "\r\n");
  // The size 123 has no effect, as "data" output draws nothing.
  auto link = SignERx(Context(), in2, "data", 123, "https://erx.example", signer.fn());
  ASSERT_TRUE(link.has_value()) << link.error().text();
  EXPECT_EQ(*link, "https://erx.example/#" + text + "&i=Dr.+A+%26+B&t=1717000000&s=c0ffee");
  // One call in total: the first attempt, with the leading tab, failed before it reached the
  // signer.
  ASSERT_EQ(signer.calls.size(), 1u);
  EXPECT_EQ(signer.calls[0].first, PrescriptionHash(text));
  EXPECT_EQ(signer.calls[0].second, "rx-9");
  // The link verifies: the hash a reader recomputes is the hash that was signed.
  auto parts = ParseSignedERxParts(Context(), *link);
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->Hash, signer.calls[0].first);
}

TEST(SignERxTest, RefusesOtherOutputFormatsBeforeReading) {
  // "QRCode" differs from the accepted "qrcode" only in case, so the format names are
  // case-sensitive.
  for (const char* format : {"QRCode", "", "pdf"}) {
    std::istringstream in("CHMED16A1...");
    FakeSigner signer;
    auto got = SignERx(Context(), in, format, 0, "https://b", signer.fn());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), "no valid outputFormat given");
    // The stream still stands at its start, which shows that nothing was read.
    EXPECT_EQ(in.tellg(), 0);
    EXPECT_TRUE(signer.calls.empty());
  }
}

TEST(SignERxTest, RefusesAnOversizedQRCodeBeforeSigning) {
  std::istringstream in(*EncodeCHMED16A1({{"Id", "rx-1"}}));
  FakeSigner signer;
  // The prescription itself is valid and the size is just one above the limit, so the size alone
  // causes the refusal. With no call recorded, the prescription id has not been used up.
  auto got = SignERx(Context(), in, "qrcode", MaxQRCodeSize + 1, "https://b", signer.fn());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(messageOf(got.error()), "unable to generate QR code");
  EXPECT_TRUE(signer.calls.empty());
}

TEST(SignERxTest, MapsPlatformFailures) {
  const std::string text = *EncodeCHMED16A1({{"Id", "rx-1"}});
  struct Case {
    int status;
    const char* code;
  } cases[] = {{409, "prescription_already_exists"}, {401, "unauthorized"}, {403, "forbidden"}, {500, "unknown_error"}};
  // SignERx maps the 409 itself; the other statuses show what HandleAPIError makes of them. The
  // same text serves every row, so the signer's failure is the only difference.
  for (const auto& c : cases) {
    FakeSigner signer;
    signer.failure = testing::apiFailure(c.status);
    std::istringstream in(text);
    auto got = SignERx(Context(), in, "data", 0, "https://b", signer.fn());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(codeOf(got.error()), c.code);
    if (c.status == 409) {
      EXPECT_EQ(messageOf(got.error()), "prescription with given ID already exists");
    }
  }
  FakeSigner signer;
  // The data loads without an error but holds no "Id", so the failure comes from PrescriptionID,
  // ahead of the signer.
  std::istringstream noID(*EncodeCHMED16A1({{"Other", "x"}}));
  auto got = SignERx(Context(), noID, "data", 0, "https://b", signer.fn());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(messageOf(got.error()), "missing ePrescription ID");
  EXPECT_TRUE(signer.calls.empty());
}

// ---- QR codes ----

std::string decodeWithZbar(const std::string& png) {
  // The process id in the name keeps test processes that run at the same time from overwriting
  // each other's image.
  auto path = std::filesystem::temp_directory_path() / ("erx_qr_" + std::to_string(::getpid()) + ".png");
  // The stream is a temporary that is closed at the end of this statement, so the whole file is on
  // disk before zbarimg opens it.
  std::ofstream(path, std::ios::binary) << png;
  std::string out;
  // If zbarimg is not installed, its output is empty and the caller's comparison fails; the test
  // is not skipped.
  if (FILE* p = ::popen(("zbarimg --raw -q '" + path.string() + "' 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  std::filesystem::remove(path);
  // zbarimg ends its result with a line break that is not part of the content; only that one is
  // removed.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The error-correction level from the format information next to the top-left finder
// pattern: its two highest bits, XOR 0b10, at modules (0, 8) and (1, 8); Q is 0b11.
std::string eccLevel(const pdf::writer::Image& img) {
  // Find the finder pattern's top-left corner and module size from the first dark pixels.
  int x0 = -1, y0 = -1;
  // The break below leaves only the inner loop; the test of y0 ends the outer one once a dark
  // pixel is found.
  for (int y = 0; y < img.height && y0 < 0; ++y)
    for (int x = 0; x < img.width; ++x)
      if (img.at(x, y).r < 128) {
        x0 = x;
        y0 = y;
        break;
      }
  int w = 0;
  while (x0 + w < img.width && img.at(x0 + w, y0).r < 128) ++w;
  // A dark run of 21 pixels gives modules of 3 pixels.
  const int module = w / 7;  // the finder's top edge is 7 modules wide
  // Samples the middle of a module to stay clear of its edges. With 3-pixel modules, module (0, 8)
  // is read at x0 + 1 and y0 + 25.
  auto dark = [&](int mx, int my) { return img.at(x0 + mx * module + module / 2, y0 + my * module + module / 2).r < 128; };
  // For level Q the module at (0, 8) is light and the one at (1, 8) is dark: (0 ^ 1) << 1 gives 2,
  // 1 ^ 0 gives 1, together 3.
  const int bits = ((dark(0, 8) ? 1 : 0) ^ 1) << 1 | ((dark(1, 8) ? 1 : 0) ^ 0);
  return bits == 3 ? "Q" : bits == 1 ? "L" : bits == 0 ? "M" : "H";
}

TEST(QRCodeTest, SignedLinkAtLevelQDecodesWithZbar) {
  const std::string text = *EncodeCHMED16A1({{"Id", "rx-qr"}, {"Patient", {{"FName", "Anna"}}}});
  // 0 asks for the default of 600 pixels, and 300 checks that a given size is kept.
  for (int size : {0, 300}) {
    SCOPED_TRACE(size);
    FakeSigner signer;
    std::istringstream in(text + "\n");
    auto png = SignERx(Context(), in, "qrcode", size, "https://erx.example", signer.fn());
    ASSERT_TRUE(png.has_value()) << png.error().text();
    auto img = pdf::writer::DecodeImage(*png);
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->width, size == 0 ? 600 : 300);
    EXPECT_EQ(img->height, img->width);
    EXPECT_EQ(eccLevel(*img), "Q");
    // The trailing line break of the input must not appear in the decoded link.
    EXPECT_EQ(decodeWithZbar(*png), "https://erx.example/#" + text + "&i=Dr.+A+%26+B&t=1717000000&s=c0ffee");
  }
}

TEST(QRCodeTest, SizesAndOverlongContent) {
  // Several sizes: the default; a size below the module count: one pixel per module.
  const int two[] = {100, 200};
  // With two sizes neither is used, so the image is 600 pixels wide and not 100 or 200.
  auto png = GenerateQRCode("hello", two);
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(pdf::writer::DecodeImage(*png)->width, 600);
  const int tiny[] = {5};
  auto small = GenerateQRCode("hello", tiny);
  ASSERT_TRUE(small.has_value());
  // "hello" fits the smallest QR code of 21 modules; the white border adds 4 on each side, which
  // makes 29 pixels at one pixel per module.
  EXPECT_EQ(pdf::writer::DecodeImage(*small)->width, 21 + 8);
  // A size above the limit is refused before any pixel is drawn.
  const int huge[] = {MaxQRCodeSize + 1};
  EXPECT_FALSE(GenerateQRCode("hello", huge).has_value());

  // Level Q holds at most 1663 bytes.
  std::string tooLong(1700, 'A');
  EXPECT_FALSE(GenerateQRCode(tooLong).has_value());
  FakeSigner signer;
  // Incompressible padding: the link is far beyond a QR code's capacity.
  std::string noise;
  // The fixed start value gives the same noise in every run.
  std::uint32_t state = 12345;
  for (int i = 0; i < 3000; ++i) {
    state = state * 1103515245u + 12345u;
    // The upper bits are used because the low bits of such a generator repeat after short periods.
    noise.push_back(static_cast<char>('a' + (state >> 16) % 26));
  }
  // A random letter out of 26 carries about 4.7 bits, so 3000 of them need about 1760 bytes even
  // when packed tightly, more than the 1663 that level Q can hold.
  std::istringstream in2(*EncodeCHMED16A1({{"Id", "rx-long"}, {"Pad", noise}}));
  // Size 0 passes the early check and the signer succeeds, so this failure comes from drawing the
  // finished link.
  auto got = SignERx(Context(), in2, "qrcode", 0, "https://b", signer.fn());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(codeOf(got.error()), "unknown_error");
  EXPECT_EQ(messageOf(got.error()), "unable to generate QR code");
}

}  // namespace
}  // namespace tess::erx

#include "pdf/writer/internal.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf/reader/hash.hpp"
#include "pdf/writer/prepare.hpp"
#include "pdf/writer/testutil_test.hpp"
#include "tests/pdfs/image_pdf.hpp"
#include "tests/resident.hpp"

namespace tess::pdf::writer {
namespace {

using testing::kKey;
using testing::kLink;
using testing::q;
using testing::run;
using testing::shared;
using tess::testpdf::imagesPdf;
using tess::testpdf::noiseSamples;

// A one-page PDF drawing two unfiltered 512 by 512 grey images: `noise` (which deflate cannot
// shrink) and `stripes` (which it can).
struct TwoImages {
  std::string pdf, noise, stripes;
};

TwoImages twoImagesPdf() {
  constexpr int kSide = 512;
  TwoImages t;
  t.noise = noiseSamples(kSide * kSide, 0x9e3779b97f4a7c15ULL);
  t.stripes.resize(kSide * kSide);
  for (std::size_t i = 0; i < t.stripes.size(); ++i) t.stripes[i] = char((i / 16) % 2 ? 0xff : 0x20);
  t.pdf = imagesPdf({{kSide, t.noise, "Noise"}, {kSide, t.stripes, "Stripes"}});
  return t;
}

// The bytes with the second /ID element, which the writer draws from the time, zeroed.
std::string withoutTimeDrawnId(std::string s) {
  const auto id = s.rfind("/ID [<");
  if (id != std::string::npos) {
    const auto from = s.find("><", id);
    for (auto i = from + 2; i < s.size() && s[i] != '>'; ++i) s[i] = '0';
  }
  return s;
}

// The same document with its objects in object streams and a cross-reference stream.
std::string withObjectStreams(const std::string& pdf) {
  QPDF in;
  in.processMemoryFile("input", pdf.data(), pdf.size());
  QPDFWriter w(in);
  w.setOutputMemory();
  w.setObjectStreamMode(qpdf_o_generate);
  w.setCompressStreams(false);
  w.write();
  auto b = w.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

// A whole rewrite deflates what shrinks, copies what does not, and hands back the hashes of
// exactly the bytes it wrote; the data copied unchanged is put in after the writer's pass when
// the document has a cross-reference table, and written by the writer itself when it has a
// cross-reference stream.
TEST(WriteWhole, DeflatesOnlyWhatShrinksAndHashesWhatItWrote) {
  const TwoImages in = twoImagesPdf();
  const struct {
    const char* name;
    std::string pdf;
    bool xrefStream;
  } cases[] = {{"cross-reference table", in.pdf, false}, {"cross-reference stream", withObjectStreams(in.pdf), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = AddMetadata(Context::Background(), shared(c.pdf), kLink, kKey);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->data.find("/Type /XRef") != std::string::npos, c.xrefStream);

    ASSERT_TRUE(out->hashes);
    const model::Hashes whole = reader::Hash(std::string_view(out->data));
    ASSERT_EQ(out->hashes->Get().size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(out->hashes->Get()[i].Value, whole[i].Value);

    testing::TempDir dir;
    testing::writeFile(dir / "out.pdf", out->data);
    auto check = run("qpdf --check " + q(dir / "out.pdf"));
    EXPECT_EQ(check.status, 0) << check.out;

    auto doc = reader::CreatePdfReader(shared(out->data));
    ASSERT_TRUE(doc) << doc.error().text();
    auto pages = QPDFPageDocumentHelper(doc->qpdf()).getAllPages();
    ASSERT_EQ(pages.size(), 1u);
    QPDFObjectHandle xo = pages[0].getObjectHandle().getKey("/Resources").getKey("/XObject");
    QPDFObjectHandle noise = xo.getKey("/Noise"), stripes = xo.getKey("/Stripes");
    ASSERT_TRUE(noise.isStream() && stripes.isStream());
    EXPECT_TRUE(noise.getDict().getKey("/Filter").isNull());
    EXPECT_TRUE(stripes.getDict().getKey("/Filter").isNameAndEquals("/FlateDecode"));
    EXPECT_LT(stripes.getRawStreamData()->getSize(), in.stripes.size() / 10);
    auto data = [](QPDFObjectHandle s) {
      auto b = s.getStreamData(qpdf_dl_generalized);
      return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
    };
    EXPECT_EQ(data(noise), in.noise);
    EXPECT_EQ(data(stripes), in.stripes);
    // The noise went in unchanged, so the document is hardly larger than its samples.
    EXPECT_LT(out->data.size(), in.noise.size() + in.noise.size() / 8);
  }
}

// A document written twice gives the same bytes both times (but for the time-drawn second /ID
// element): the first writing leaves the streams it put in afterwards with their own data.
// Encrypted or not.
TEST(WriteWhole, SecondWritingOfTheSameDocumentGivesTheSameBytes) {
  const TwoImages in = twoImagesPdf();
  for (const bool encrypted : {true, false}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "not encrypted");
    auto doc = reader::CreatePdfReader(shared(in.pdf));
    ASSERT_TRUE(doc) << doc.error().text();
    const ScriptedRandom random(std::vector<std::uint8_t>(16, 0x11)), again(std::vector<std::uint8_t>(16, 0x11));
    auto first = internal::writeWhole(doc->qpdf(), encrypted ? &random : nullptr, in.pdf.size());
    ASSERT_TRUE(first) << first.error().text();
    auto second = internal::writeWhole(doc->qpdf(), encrypted ? &again : nullptr, in.pdf.size());
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_EQ(withoutTimeDrawnId(first->bytes), withoutTimeDrawnId(second->bytes));
    // Unencrypted, the noise is in the output as it is.
    EXPECT_EQ(first->bytes.find(in.noise) != std::string::npos, !encrypted);
    testing::TempDir dir;
    testing::writeFile(dir / "out.pdf", second->bytes);
    auto check = run("qpdf --check " + q(dir / "out.pdf"));
    EXPECT_EQ(check.status, 0) << check.out;
  }
}

// Data put in after the writer's pass gives the bytes the writer itself writes: several such
// streams (their lengths of other widths, every offset after them moved) and one that nothing
// refers to, encrypted or not.
TEST(WriteWhole, DataPutInAfterTheWriterIsWhatTheWriterWrites) {
  const std::string pdf = imagesPdf({{512, noiseSamples(512 * 512, 1), "A"},
                                     {1100, noiseSamples(1100 * 1100, 2), "B"},
                                     {600, noiseSamples(600 * 600, 3), ""}});
  for (const bool encrypted : {true, false}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "not encrypted");
    auto write = [&](bool after) {
      auto doc = reader::CreatePdfReader(shared(pdf));
      EXPECT_TRUE(doc) << doc.error().text();
      const ScriptedRandom random(std::vector<std::uint8_t>(16, 0x11));
      auto w = internal::writeWhole(doc->qpdf(), encrypted ? &random : nullptr, pdf.size(), true, after);
      EXPECT_TRUE(w) << w.error().text();
      return std::move(*w);
    };
    const internal::Written spliced = write(true), usual = write(false);
    EXPECT_EQ(spliced.putInAfter, 2u);
    EXPECT_EQ(usual.putInAfter, 0u);
    EXPECT_EQ(withoutTimeDrawnId(spliced.bytes), withoutTimeDrawnId(usual.bytes));
    const model::Hashes whole = reader::Hash(std::string_view(spliced.bytes));
    ASSERT_TRUE(spliced.hashes);
    ASSERT_EQ(spliced.hashes->Get().size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(spliced.hashes->Get()[i].Value, whole[i].Value);
    testing::TempDir dir;
    testing::writeFile(dir / "out.pdf", spliced.bytes);
    auto check = run("qpdf --check " + q(dir / "out.pdf"));
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out.find("damaged"), std::string::npos) << check.out;
  }
}

// Bytes handed over are let go of as the data put in after the writer's pass is read the last
// time, and the written bytes are the same; other bytes stay as they are.
TEST(WriteWhole, HandedOverBytesAreLetGoOfAtTheirLastReading) {
  const std::string pdf = imagesPdf({{4000, noiseSamples(4000 * 4000, 7), "A"}});
  for (const bool encrypted : {true, false}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "not encrypted");
    auto write = [&](std::shared_ptr<const std::string> bytes) {
      auto doc = reader::CreatePdfReader(std::move(bytes));
      EXPECT_TRUE(doc) << doc.error().text();
      const ScriptedRandom random(std::vector<std::uint8_t>(16, 0x11));
      auto w = internal::writeWhole(doc->qpdf(), encrypted ? &random : nullptr, pdf.size(), true, true,
                                    [&](bool on) { doc->LetGoOfReads(on); });
      EXPECT_TRUE(w) << w.error().text();
      return std::move(w->bytes);
    };
    const auto kept = shared(pdf);
    const std::string usual = write(kept);
    EXPECT_EQ(*kept, pdf) << "bytes not handed over were changed";
    EXPECT_GT(tess::testing::residentBytes(kept->data(), kept->size()), pdf.size() / 2);

    const auto handed = reader::HandedOver(std::string(pdf));
    const std::string fromHanded = write(handed);
    EXPECT_EQ(withoutTimeDrawnId(fromHanded), withoutTimeDrawnId(usual));
    EXPECT_LT(tess::testing::residentBytes(handed->data(), handed->size()), pdf.size() / 4)
        << "the image's pages stayed in memory";
  }
}

}  // namespace
}  // namespace tess::pdf::writer

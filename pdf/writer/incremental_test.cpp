/*
 * Appends updates to PDFs held in memory and judges the results from outside, with the qpdf,
 * pdfinfo and pdftotext commands and, in the parameterised test, by reading the output into a
 * second QPDF. A test opens a QPDF on a byte string, makes an IncrementalUpdate from the same
 * string, changes objects, puts the changed ones and calls Write. The QPDF and the update both
 * refer to that string, so it has to live and stay unmodified until Write returns. Objects that
 * are new in the QPDF are often left unput on purpose, to prove that Write finds them by
 * reference.
 */
#include "pdf/writer/incremental.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "pdf/writer/testutil_test.hpp"

namespace tess::pdf::writer {
namespace {

using testing::q;
using testing::run;

struct Variant {
  // Also the test's name suffix, so letters, digits and underscores only. The test derives its
  // encryption expectation from it: an encrypted variant must start with "rc4" or "aes".
  const char* name;
  // Goes into the command line unquoted, so one string can carry several options.
  const char* qpdfArgs;  // how the input is made from the plain sample
  // True where object streams are generated: objects packed in them can be located only through a
  // cross-reference stream, not a classic table.
  bool xrefStream;
};

const Variant kVariants[] = {
    {"plain", "--object-streams=disable", false},
    {"objstm", "--object-streams=generate", true},
    {"rc4_128", "--allow-weak-crypto --encrypt '' owner 128 --use-aes=n --", false},
    {"aes_128", "--encrypt '' owner 128 --use-aes=y --", false},
    {"aes_256", "--encrypt '' owner 256 --", false},
    {"aes_256_objstm", "--object-streams=generate --encrypt '' owner 256 --", true},
};

// Readable test names (gtest prints parameters by their bytes otherwise).
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

class IncrementalTest : public ::testing::TestWithParam<Variant> {};

TEST_P(IncrementalTest, AppendsInfoAndPageKeepingThePrefix) {
  const Variant& v = GetParam();
  testing::TempDir dir;
  testing::writeFile(dir / "sample.pdf", testing::samplePdf(2));
  auto made = run(fmt::format("qpdf {} {} {}", v.qpdfArgs, q(dir / "sample.pdf"), q(dir / "in.pdf")));
  ASSERT_EQ(made.status, 0) << made.out;
  // processMemoryFile does not copy the buffer, so this string must outlive `pdf` as well as
  // `upd`.
  const std::string input = testing::readFile(dir / "in.pdf");

  QPDF pdf;
  pdf.processMemoryFile("in.pdf", input.data(), input.size());
  auto upd = IncrementalUpdate::New(pdf, input);
  ASSERT_TRUE(upd) << upd.error().text();
  EXPECT_EQ(upd->usesXRefStream(), v.xrefStream);
  EXPECT_EQ(upd->encrypted(), std::string(v.name).starts_with("rc4") || std::string(v.name).starts_with("aes"));

  QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
  ASSERT_TRUE(info.isIndirect());
  info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString("Grüße (appended)"));
  // A newline, unbalanced parentheses and a backslash: written unescaped in a literal string, the
  // ")" would end it early.
  info.replaceKey("/TessKey", QPDFObjectHandle::newString("value\n)(\\"));
  upd->Put(info);

  // A new page with its own content stream and font.
  QPDFObjectHandle font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>"));
  std::string text = "BT /F9 20 Tf 72 200 Td (Appended page) Tj ET";
  // In a content stream "%" starts a comment up to the line end, so the padding adds bytes but
  // draws nothing.
  text += "\n% padding so the stream is compressed ";
  text += std::string(200, 'x');
  QPDFObjectHandle content = pdf.newStream(text);
  QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
  page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
  page.replaceKey("/MediaBox", QPDFObjectHandle::parse("[0 0 400 300]"));
  QPDFObjectHandle res = QPDFObjectHandle::newDictionary();
  QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
  fonts.replaceKey("/F9", font);
  res.replaceKey("/Font", fonts);
  page.replaceKey("/Resources", res);
  page.replaceKey("/Contents", content);
  // The font and the content stream are not put here. Write has to reach them through the
  // references that start at the /Pages node AppendPage puts.
  ASSERT_TRUE(AppendPage(pdf, *upd, page));

  // A raw object whose bytes must stay as given (a signature reservation does this).
  QPDFObjectHandle reserved = upd->Reserve();
  // PutRaw encrypts nothing, so the string must arrive already encrypted. The token is made for
  // the reserved object's own number because RC4 and 128-bit AES derive the key from it; a token
  // made for another object would decrypt to garbage.
  auto nameToken = upd->StringToken(reserved.getObjGen(), "raw");
  ASSERT_TRUE(nameToken);
  upd->PutRaw(reserved.getObjGen(), "<< /Type /Sig /ByteRange [0 0 0 0] /Contents <00000000> /Name " + *nameToken + " >>");
  pdf.getRoot().replaceKey("/TessRaw", reserved);
  // A serialised dictionary with fixed-width placeholders: its other strings are encrypted.
  QPDFObjectHandle sig = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Sig /ByteRange [] /Contents <> >>"));
  sig.replaceKey("/Name", QPDFObjectHandle::newUnicodeString("Zoë"));
  upd->SetVerbatimValue(sig.getObjGen(), "/ByteRange", "[0 0000000000 0000000000 0000000000]");
  // 16 hex digits stand for 8 bytes, which is the length expected when the value is read back
  // below.
  upd->SetVerbatimValue(sig.getObjGen(), "/Contents", "<" + std::string(16, '0') + ">");
  pdf.getRoot().replaceKey("/TessSig", sig);
  // The root was changed in place, so it has to be put or neither new key would be written. `sig`
  // is not put itself and gets into the file because the root refers to it.
  upd->Put(pdf.getRoot());

  auto out = upd->Write();
  ASSERT_TRUE(out) << out.error().text();
  ASSERT_GT(out->data.size(), input.size());
  EXPECT_EQ(out->data.substr(0, input.size()), input) << "the original must stay an exact prefix";
  // find answers an offset into the whole of `data`, not into the object's body, so it can index
  // `data` directly.
  std::size_t tok = out->find(reserved.getObjGen(), "<00000000>");
  ASSERT_NE(tok, std::string::npos);
  EXPECT_EQ(out->data.substr(tok, 10), "<00000000>");
  std::size_t br = out->find(sig.getObjGen(), "[0 0000000000 ");
  ASSERT_NE(br, std::string::npos);
  ASSERT_NE(out->find(sig.getObjGen(), "<0000000000000000>"), std::string::npos);
  if (v.xrefStream) {
    // Searching starts behind the original, whose own cross-reference stream would otherwise
    // satisfy the check.
    EXPECT_NE(out->data.find("/Type /XRef", input.size()), std::string::npos);
  } else {
    EXPECT_EQ(out->data.compare(out->xrefOffset, 4, "xref"), 0);
  }

  testing::writeFile(dir / "out.pdf", out->data);
  // qpdf exits with 0 only when it has neither errors nor warnings; warnings alone give status 3.
  auto check = run("qpdf --check " + q(dir / "out.pdf"));
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(check.out.find("WARNING"), std::string::npos) << check.out;
  auto info2 = run("pdfinfo " + q(dir / "out.pdf"));
  EXPECT_EQ(info2.status, 0) << info2.out;
  EXPECT_NE(info2.out.find("Grüße (appended)"), std::string::npos) << info2.out;
  // Two sample pages plus the appended one.
  EXPECT_NE(info2.out.find("Pages:           3"), std::string::npos) << info2.out;
  auto txt = run("pdftotext -f 3 -l 3 " + q(dir / "out.pdf") + " -");
  EXPECT_NE(txt.out.find("Appended page"), std::string::npos) << txt.out;
  // An untouched page still has to resolve through the original's cross-reference section.
  auto first = run("pdftotext -f 1 -l 1 " + q(dir / "out.pdf") + " -");
  EXPECT_NE(first.out.find("Page 1"), std::string::npos) << first.out;

  // Read back with qpdf: the new values and the raw object.
  QPDF back;
  back.processMemoryFile("out.pdf", out->data.data(), out->data.size());
  EXPECT_EQ(back.getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), "Grüße (appended)");
  EXPECT_EQ(back.getTrailer().getKey("/Info").getKey("/TessKey").getStringValue(), "value\n)(\\");
  // Put writes the whole dictionary again, so a key nobody changed must survive too, including its
  // encryption.
  EXPECT_EQ(back.getTrailer().getKey("/Info").getKey("/Producer").getStringValue(), "tests");
  QPDFObjectHandle raw = back.getRoot().getKey("/TessRaw");
  EXPECT_EQ(raw.getKey("/Contents").getStringValue(), std::string(4, '\0'));
  EXPECT_EQ(raw.getKey("/Name").getStringValue(), "raw");
  QPDFObjectHandle sig2 = back.getRoot().getKey("/TessSig");
  EXPECT_EQ(sig2.getKey("/Contents").getStringValue(), std::string(8, '\0'));
  EXPECT_EQ(sig2.getKey("/Name").getUTF8Value(), "Zoë");
  auto pages = QPDFPageDocumentHelper(back).getAllPages();
  ASSERT_EQ(pages.size(), 3u);
  auto data = pages[2].getObjectHandle().getKey("/Contents").getStreamData();
  // getStreamData undoes encryption and compression, so the result is compared with the plain
  // text.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()), text);
  // qpdf can rebuild a damaged cross-reference table and carry on with a warning, so the values
  // above prove little unless there were none.
  EXPECT_FALSE(back.anyWarnings());
}

INSTANTIATE_TEST_SUITE_P(Inputs, IncrementalTest, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IncrementalUpdate, ChainsSeveralUpdatesAndCreatesMissingInfo) {
  // A document without Info gets one; a second update on top chains /Prev again.
  std::string input = testing::samplePdf(1);
  QPDF pdf;
  pdf.processMemoryFile("in", input.data(), input.size());
  // The sample comes with an /Info; dropping it from the trailer stands in for a document that has
  // none.
  pdf.getTrailer().removeKey("/Info");
  auto upd = IncrementalUpdate::New(pdf, input);
  ASSERT_TRUE(upd);
  QPDFObjectHandle info = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Title (first) >>"));
  // The new dictionary is not put: the trailer's reference alone must get it written.
  pdf.getTrailer().replaceKey("/Info", info);
  auto one = upd->Write();
  ASSERT_TRUE(one) << one.error().text();
  EXPECT_FALSE(upd->Write()) << "an update is written once";

  QPDF pdf2;
  pdf2.processMemoryFile("one", one->data.data(), one->data.size());
  auto upd2 = IncrementalUpdate::New(pdf2, one->data);
  ASSERT_TRUE(upd2);
  QPDFObjectHandle info2 = pdf2.getTrailer().getKey("/Info");
  info2.replaceKey("/Title", QPDFObjectHandle::newString("second"));
  upd2->Put(info2);
  auto two = upd2->Write();
  ASSERT_TRUE(two);
  // The prefix is now the original plus the first update, so both earlier layers stay intact.
  EXPECT_EQ(two->data.substr(0, one->data.size()), one->data);
  testing::TempDir dir;
  testing::writeFile(dir / "two.pdf", two->data);
  auto check = run("qpdf --check " + q(dir / "two.pdf"));
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(run("pdfinfo " + q(dir / "two.pdf")).out.find("second"), std::string::npos);
}

TEST(IncrementalUpdate, MakesADirectInfoDictionaryIndirect) {
  std::string input = testing::samplePdf(1);
  // 11 is the length of "/Info 4 0 R". The new text is 16 bytes longer, but a classic trailer
  // follows the objects and the table, so their offsets still hold.
  input.replace(input.rfind("/Info 4 0 R"), 11, "/Info << /Title (Direct) >>");
  QPDF pdf;
  pdf.processMemoryFile("in", input.data(), input.size());
  auto upd = IncrementalUpdate::New(pdf, input);
  ASSERT_TRUE(upd);
  auto info = IndirectInfo(pdf);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->isIndirect());
  EXPECT_EQ(info->getKey("/Title").getStringValue(), "Direct");
  // Changed after IndirectInfo and without a Put: Write serialises the state it finds, reaching
  // the new object from the trailer.
  info->replaceKey("/Subject", QPDFObjectHandle::newString("added"));
  auto out = upd->Write();
  ASSERT_TRUE(out);
  testing::TempDir dir;
  testing::writeFile(dir / "out.pdf", out->data);
  EXPECT_EQ(run("qpdf --check " + q(dir / "out.pdf")).status, 0);
  auto shown = run("pdfinfo " + q(dir / "out.pdf")).out;
  EXPECT_NE(shown.find("Direct"), std::string::npos) << shown;
  EXPECT_NE(shown.find("added"), std::string::npos) << shown;
}

// A trailer that claims far more objects than the file holds (qpdf reads such a file with a
// warning): the update numbers its objects after the real ones and writes a /Size that fits.
TEST(IncrementalUpdate, IgnoresAnImpossibleTrailerSize) {
  testing::TempDir dir;
  testing::writeFile(dir / "sample.pdf", testing::samplePdf(1));
  for (const char* args : {"--object-streams=disable", "--object-streams=generate"}) {
    SCOPED_TRACE(args);
    auto made = run(fmt::format("qpdf {} {} {}", args, q(dir / "sample.pdf"), q(dir / "in.pdf")));
    ASSERT_EQ(made.status, 0) << made.out;
    std::string input = testing::readFile(dir / "in.pdf");
    auto at = input.rfind("/Size ");
    ASSERT_NE(at, std::string::npos);
    // `at` + 6 skips "/Size ", so `end` is just behind the digits of the count.
    auto end = input.find_first_not_of("0123456789", at + 6);
    // The largest signed 32-bit value: numbering onwards from it would overflow, hence the check
    // for a negative /Size below.
    std::string claimed = "/Size 2147483647";
    // An xref stream's rows follow /Index, which defaults to [0 /Size]: keep it at the real count.
    if (std::string_view(args) == "--object-streams=generate") {
      // With a real count of 12, "/Size 12" becomes "/Index [0 12] /Size 2147483647".
      claimed = "/Index [0 " + input.substr(at + 6, end - at - 6) + "] " + claimed;
    }
    input.replace(at, end - at, claimed);

    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("in", input.data(), input.size());
    auto upd = IncrementalUpdate::New(pdf, input);
    ASSERT_TRUE(upd) << upd.error().text();
    QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
    info.replaceKey("/Title", QPDFObjectHandle::newString("updated"));
    upd->Put(info);
    // Nothing refers to this object, so it is put explicitly; it forces the update to hand out a
    // number beyond the existing ones.
    upd->Put(pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Note (new) >>")));
    auto out = upd->Write();
    ASSERT_TRUE(out) << out.error().text();
    // The original prefix still holds the false size, so only the appended part is searched.
    EXPECT_EQ(out->data.find("/Size 2147483647", input.size()), std::string::npos);
    EXPECT_EQ(out->data.find("/Size -", input.size()), std::string::npos);
    testing::writeFile(dir / "out.pdf", out->data);
    auto check = run("qpdf --check " + q(dir / "out.pdf"));
    EXPECT_EQ(check.status, 0) << check.out;
  }
}

TEST(IncrementalUpdate, RefusesADocumentWithoutCrossReference) {
  std::string input = testing::samplePdf(1);
  // Without startxref, qpdf recovers by scanning for objects and opens the document anyway, so the
  // refusal has to come from New.
  std::string broken = input.substr(0, input.rfind("startxref"));
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  pdf.processMemoryFile("broken", broken.data(), broken.size());
  auto upd = IncrementalUpdate::New(pdf, broken);
  ASSERT_FALSE(upd);
  EXPECT_EQ(upd.error().text(), "document has no valid cross-reference section");
}

}  // namespace
}  // namespace tess::pdf::writer

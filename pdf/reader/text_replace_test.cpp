/*
 * Tests the text replacement, the page text extraction and the content tokeniser, on sample PDFs
 * and on documents built in memory. Most replacement tests go through replaceIn, which edits the
 * first page and collects counts and warnings, and then compare the page content byte for byte.
 * checkedText adds an outside view: it writes the result to disk, has qpdf check it and returns
 * what pdftotext reads. The commands qpdf and pdftotext must therefore be installed.
 */
#include "pdf/reader/text_replace.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf/reader/content.hpp"
#include "pdf/reader/document.hpp"
#include "pdf/reader/log.hpp"
#include "pdf/reader/testutil_test.hpp"
#include "pdf/reader/text.hpp"

namespace tess::pdf::reader {
namespace {

using testing::pdf;
using testing::pdfDir;
using testing::run;

// The memory output has to be chosen before write(), and the buffer can be fetched only
// afterwards.
std::string write(Document& doc) {
  QPDFWriter w(doc.qpdf());
  w.setOutputMemory();
  w.write();
  auto b = w.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

// Writes the document, checks it with qpdf --check and returns pdftotext's text of page 1.
std::string checkedText(Document& doc, const std::string& name) {
  auto path = pdfDir() / name;
  testing::writeFile(path, write(doc));
  // Starts at -1 so that the check below fails if run() does not report a status.
  int status = -1;
  auto check = run("qpdf --check " + path.string() + " 2>&1", &status);
  EXPECT_EQ(status, 0) << check;
  return run("pdftotext -layout " + path.string() + " - 2>/dev/null");
}

// Keeps the edited document alive next to the counts, so a test can still read its page content or
// write it out.
struct Replaced {
  Document doc;
  SearchReplaceResult result;
  std::vector<std::string> warnings;
};

// Replacements run one after another, so each works on the content stored by the one before it.
// Occurrences and unencodable characters are summed over all of them, while undecodable codes are
// not carried over.
Replaced replaceIn(const std::string& file, const std::vector<Replacement>& reps) {
  auto d = CreatePdfReader(pdf(file));
  EXPECT_TRUE(d);
  Replaced r{std::move(*d), {}, {}};
  // The sink refers to the local r, so it has to be replaced before this function returns.
  SetLogSink([&](const Context&, LogLevel l, std::string_view msg, const LogAttrs&) {
    if (l == LogLevel::Warn) r.warnings.emplace_back(msg);
  });
  for (const auto& rep : reps) {
    auto page = QPDFPageObjectHelper(r.doc.qpdf().getAllPages()[0]);
    auto res = SearchReplacePageText(Context::Background(), page, rep.Placeholder, rep.Replacement);
    EXPECT_TRUE(res) << (res ? "" : res.error().text());
    if (res) {
      r.result.occurrences += res->occurrences;
      r.result.unencodable += res->unencodable;
    }
  }
  SetLogSink(nullptr);
  return r;
}

std::string pageContent(Document& doc) {
  auto c = PageContentBytes(QPDFPageObjectHelper(doc.qpdf().getAllPages()[0]));
  EXPECT_TRUE(c);
  return c ? *c : std::string();
}

// The same placeholder occurs once split over two strings of a TJ array and once whole inside a
// single Tj string.
TEST(SearchReplace, PlaceholderSplitAcrossTJPiecesAndKerning) {
  auto r = replaceIn("hand.pdf", {{"{{NAME}}", "Alice"}});
  EXPECT_EQ(r.result.occurrences, 2);  // the Helvetica line and the Courier line
  auto content = pageContent(r.doc);
  // The first piece takes the whole replacement, the second loses the rest of the
  // placeholder; the kerning and the untouched hex string keep their bytes.
  EXPECT_NE(content.find("[(Dear Alice) -20 (, ) 30 <77656c636f6d65>] TJ"), std::string::npos) << content;
  EXPECT_NE(content.find("q BT /F2 10 Tf 72 500 Td (Courier Alice text) Tj ET Q"), std::string::npos) << content;
  // The signature marker on the same page is no match, so its two strings must come through
  // unchanged.
  EXPECT_NE(content.find(R"(BT /F1 10 Tf 72 600 Td (##SIG{"id":"hand1",) Tj ( "w":"72pt"}) Tj ET)"), std::string::npos);
  auto text = checkedText(r.doc, "replaced1.pdf");
  EXPECT_NE(text.find("Dear Alice, welcome"), std::string::npos) << text;
  EXPECT_EQ(text.find("{{NAME}}"), std::string::npos);
}

// Even without a match the page gets a newly serialised and compressed stream. Equal content
// therefore shows that parsing and serialising lose nothing, comments and spacing included.
TEST(SearchReplace, UntouchedContentKeepsItsBytes) {
  auto d = CreatePdfReader(pdf("hand.pdf"));
  ASSERT_TRUE(d);
  auto before = pageContent(*d);
  auto r = replaceIn("hand.pdf", {{"not on the page", "x"}});
  EXPECT_EQ(r.result.occurrences, 0);
  EXPECT_EQ(pageContent(r.doc), before);
  // Compares the full list, so an additional warning would fail the test as well.
  EXPECT_EQ(r.warnings, std::vector<std::string>{"Text placeholder not found in page content (after normalization)"});
  checkedText(r.doc, "replaced0.pdf");
}

// The marker starts in one Tj string and ends in the next. With an empty replacement both strings
// become "()", but their operators stay. The marker counts once and {{X}} twice, which makes 3.
TEST(SearchReplace, MarkerOverTwoOperatorsErasedAndRepeatedOccurrences) {
  auto r = replaceIn("hand.pdf", {{"##SIG{\"id\":\"hand1\", \"w\":\"72pt\"}", ""}, {"{{X}}", "Y"}});
  EXPECT_EQ(r.result.occurrences, 3);
  auto content = pageContent(r.doc);
  EXPECT_NE(content.find("BT /F1 10 Tf 72 600 Td () Tj () Tj ET"), std::string::npos) << content;
  EXPECT_NE(content.find("(Twice Y and Y here) Tj"), std::string::npos) << content;
  auto text = checkedText(r.doc, "replaced2.pdf");
  EXPECT_EQ(text.find("##SIG"), std::string::npos);
}

TEST(SearchReplace, UnencodableCharacterWarns) {
  auto r = replaceIn("hand.pdf", {{"{{X}}", "\xCE\xA9-\xC3\xA9"}});  // Omega has no WinAnsi code
  // Both occurrences lie in one string, which is encoded once, so a single call reports both
  // failures.
  EXPECT_EQ(r.result.unencodable, 2);  // two occurrences, one Omega each
  EXPECT_NE(std::find(r.warnings.begin(), r.warnings.end(), "WARN: some runes could not be encoded."),
            r.warnings.end());
  auto content = pageContent(r.doc);
  // The Omega is left out while the rest of the replacement is kept; é is byte 0xE9 in WinAnsi,
  // written as octal 351.
  EXPECT_NE(content.find("(Twice -\\351 and -\\351 here) Tj"), std::string::npos) << content;
  checkedText(r.doc, "replaced3.pdf");
}

TEST(SearchReplace, EmbeddedFontsOfOtherProducers) {
  for (const char* file : {"gs.pdf", "objstm.pdf", "rc4.pdf", "aes256.pdf"}) {
    SCOPED_TRACE(file);
    auto r = replaceIn(file, {{"{{NAME}}", "Bob"}});
    EXPECT_EQ(r.result.occurrences, 1);
    EXPECT_EQ(r.result.unencodable, 0);
    // Each input gets its own output name, so a failing file is not overwritten by the next round.
    auto text = checkedText(r.doc, std::string("replaced-") + file);
    // The words on both sides show that the neighbouring text is still read correctly after the
    // edit.
    EXPECT_NE(text.find("Hello Bob world"), std::string::npos) << text;
  }
}

TEST(SearchReplace, CompositeFontCodesAndEmbeddedSubset) {
  auto doc = CreatePdfReader(pdf("type0.pdf"));
  ASSERT_TRUE(doc);
  auto text = ExtractPageText(QPDFPageObjectHelper(doc->qpdf().getAllPages()[0]));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text, "{{ABC}}");
  ASSERT_EQ(text->marks.size(), 7u);
  // CID widths: { 300, A 500, B 600, C 700 (1/1000 of 10 pt).
  EXPECT_NEAR(text->marks[2].llx, 26, 1e-9);
  // The text starts at x = 20. Two braces of 3 pt each put A at 26, and A's width of 5 pt puts B
  // at 31.
  EXPECT_NEAR(text->marks[3].llx, 31, 1e-9);
  EXPECT_NEAR(text->marks[0].lly, 198, 1e-9);  // baseline 200, descent 0.2 of 10 pt

  auto r = replaceIn("type0.pdf", {{"{{ABC}}", "CAB"}});
  EXPECT_EQ(r.result.occurrences, 1);
  auto content = pageContent(r.doc);
  // Codes take two bytes in this font, with A = 1, B = 2 and C = 3, so "CAB" is written as 3, 1,
  // 2.
  EXPECT_NE(content.find("(\\000\\003\\000\\001\\000\\002) Tj"), std::string::npos) << content;
  checkedText(r.doc, "replaced-type0.pdf");

  // Ghostscript's embedded subset: letters of the page are encodable.
  auto g = replaceIn("gs-embedded.pdf", {{"{{NAME}}", "world"}});
  EXPECT_EQ(g.result.occurrences, 1);
  EXPECT_EQ(g.result.unencodable, 0);
  auto t = checkedText(g.doc, "replaced-gs-embedded.pdf");
  EXPECT_NE(t.find("Hello world world"), std::string::npos) << t;
}

// Forms that draw each other a thousand times each would mean 10^12 operations; the page's
// operation budget ends the walk instead.
TEST(Content, NestedFormBombStaysBounded) {
  QPDF q;
  q.emptyPDF();
  auto font = QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  QPDFObjectHandle inner;
  // Level 0 shows one letter, and levels 1 to 3 each draw the form below them 1000 times. The page
  // draws the top form twice, so a full walk would show the letter 2 * 1000^3 = 2 * 10^9 times.
  for (int level = 0; level < 4; level++) {
    std::string content;
    if (level == 0) content = "BT /F1 1 Tf (x) Tj ET";
    else
      for (int i = 0; i < 1000; i++) content += "/Fm Do\n";
    auto form = QPDFObjectHandle::newStream(&q, content);
    form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 10 10]"));
    auto res = QPDFObjectHandle::newDictionary();
    auto fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/F1", font);
    res.replaceKey("/Font", fonts);
    if (level > 0) {
      auto x = QPDFObjectHandle::newDictionary();
      x.replaceKey("/Fm", inner);
      res.replaceKey("/XObject", x);
    }
    form.getDict().replaceKey("/Resources", res);
    // The next level refers to this form as an indirect object, so the document stays small
    // however often the form is drawn.
    inner = q.makeIndirectObject(form);
  }
  auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 100 100] >>");
  auto res = QPDFObjectHandle::newDictionary();
  auto x = QPDFObjectHandle::newDictionary();
  x.replaceKey("/Fm", inner);
  res.replaceKey("/XObject", x);
  page.replaceKey("/Resources", res);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&q, "/Fm Do /Fm Do"));
  auto text = ExtractPageText(QPDFPageObjectHelper(q.makeIndirectObject(page)));
  // Reaching the budget is not an error: the text gathered so far is returned. It must be more
  // than 1000 bytes, which shows that the forms were really walked, and less than 16 MiB.
  ASSERT_TRUE(text);
  EXPECT_GT(text->text.size(), 1000u);
  EXPECT_LT(text->text.size(), size_t(16) << 20);
}

// A predictor row of 431 million colours would make the decoder allocate gigabytes.
TEST(Content, HostileDecodeParametersAreRefused) {
  QPDF q;
  q.emptyPDF();
  auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 100 100] >>");
  // The length is given explicitly because the data contains zero bytes, at which a plain C string
  // would end.
  auto stream = QPDFObjectHandle::newStream(&q, std::string("x\x9c\x03\x00\x00\x00\x00\x01", 8));
  stream.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
  stream.getDict().replaceKey("/DecodeParms",
                              QPDFObjectHandle::parse("<< /Predictor 10 /Colors 431887462 /Columns 1 /BitsPerComponent 8 >>"));
  page.replaceKey("/Contents", stream);
  auto helper = QPDFPageObjectHelper(q.makeIndirectObject(page));
  auto text = ExtractPageText(helper);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "page content stream cannot be decoded");
  // The replacement extracts the page text first and passes on its error, so it fails before it
  // changes the page.
  EXPECT_FALSE(SearchReplacePageText(Context::Background(), helper, "a", "b"));
}

// The data mixes a comment, an escaped parenthesis, a hex string and an inline image with binary
// bytes, and serialising must return all of it unchanged.
TEST(Content, TokensSerialiseToTheirExactBytes) {
  std::string data = "q 1 0 0 1 0 0 cm % comment\nBT /F1 12 Tf [(a\\)b) -3.5 <4142>] TJ ET\n"
                     "BI /W 2 /H 1 /BPC 8 /CS /G ID \x01\x02 EI Q";
  auto cs = ContentStream::Parse(data);
  ASSERT_TRUE(cs);
  EXPECT_EQ(cs->Serialize(), data);
  ASSERT_GE(cs->operations().size(), 5u);
  // The operations before it are q, cm, BT and Tf, so TJ has index 4. Its single operand is the
  // array, whose items are a string, a number and a string.
  const auto& tj = cs->operations()[4];
  EXPECT_EQ(tj.op, "TJ");
  ASSERT_EQ(tj.operands.size(), 1u);
  ASSERT_EQ(tj.operands[0].items.size(), 3u);
  // Operand values are decoded: the backslash escape is resolved, and the hex digits 4142 become
  // "AB". The raw token keeps its original spelling.
  EXPECT_EQ(tj.operands[0].items[0].value, "a)b");
  EXPECT_EQ(tj.operands[0].items[2].value, "AB");
  // Parentheses and the backslash get a backslash, the line break becomes \n, and the byte 0xE9
  // becomes octal 351.
  EXPECT_EQ(LiteralString("a(b)\\\n\xE9"), "(a\\(b\\)\\\\\\n\\351)");
}

}  // namespace
}  // namespace tess::pdf::reader

/*
 * Checks where signature slots land on a page, which slot comes next, how placeholders are found
 * in form fields and in drawn text, and how lengths are parsed. The inputs are PDFs from the
 * generated test directory, plus a one-page file that cairo writes into the same directory for
 * markers made up on the spot. Marker positions are compared with what pdftotext reports, so they
 * do not rest on the reader's own text code. Tests that look at log output install a sink first
 * and take it out again before their fatal assertions.
 */
#include "pdf/reader/signatures.hpp"

#include <cmath>
#include <regex>

#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "pdf/reader/log.hpp"
#include "pdf/reader/testutil_test.hpp"
#include "pdf/reader/text.hpp"

namespace tess::pdf::reader {
namespace {

using testing::pdf;
using testing::pdfDir;
using testing::run;

// Opens a document from bytes in memory. The error text is fetched only on failure, because a
// successful result has no error to ask for.
Document open(const std::string& bytes) {
  auto d = CreatePdfReader(bytes);
  EXPECT_TRUE(d) << (d ? "" : d.error().text());
  return std::move(*d);
}

// A one-page cairo PDF with a marker drawn at (x, baseline y from the top).
std::string cairoPdf(const std::string& text, double x, double yTop, double size) {
  // Each call overwrites the same file, so a test has to read the bytes before it draws the next
  // one.
  auto path = pdfDir() / "cairo.pdf";
  cairo_surface_t* s = cairo_pdf_surface_create(path.c_str(), 595, 842);
  cairo_t* cr = cairo_create(s);
  cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_move_to(cr, x, yTop);
  cairo_show_text(cr, text.c_str());
  cairo_show_page(cr);
  cairo_destroy(cr);
  // Finishing the surface writes out the rest of the PDF, so it must come before the file is read
  // back below.
  cairo_surface_finish(s);
  cairo_surface_destroy(s);
  // Release cairo's and fontconfig's caches, so that leak checking sees only our memory.
  cairo_debug_reset_static_data();
  // Comes after cairo's reset, since cairo's cached fonts hold fontconfig objects that must be let
  // go first.
  FcFini();
  return testing::readFile(path);
}

// The usable width is 595.2756 - 80 = 515.2756, and one unit u is a hundredth of it, 5.152756. A
// slot in two columns is 48.5 u = 249.909 wide and 0.4 times that high, 99.964. The lower edge of
// the first row is 841.8898 - 100 - 99.964 = 641.926, as PDF coordinates grow upwards from the
// bottom.
TEST(Slots, GeometryOfTheWorkedA4Numbers) {
  const double W = 595.2756, H = 841.8898;
  auto d = GetSignatureDimension(2, 40, W);
  EXPECT_NEAR(d.width, 249.909, 0.001);
  EXPECT_NEAR(d.height, 99.964, 0.001);
  auto r1 = CalculateSignaturePosition(2, 1, 100, 40, W, H);
  EXPECT_NEAR(r1[0], 40, 1e-9);
  EXPECT_NEAR(r1[1], 641.926, 0.001);
  EXPECT_NEAR(r1[2] - r1[0], d.width, 1e-9);
  EXPECT_NEAR(r1[3] - r1[1], d.height, 1e-9);
  double u = (W - 80) / 100;
  auto r2 = CalculateSignaturePosition(2, 2, 100, 40, W, H);
  EXPECT_NEAR(r2[0], 40 + d.width + 3 * u, 1e-9);  // right column, same row
  EXPECT_NEAR(r2[1], r1[1], 1e-9);
  // Two slots of 48.5 u and the gap of 3 u make exactly 100 u.
  EXPECT_NEAR(r2[2], W - 40, 1e-9);  // two columns fill the usable width
  auto r3 = CalculateSignaturePosition(2, 3, 100, 40, W, H);
  EXPECT_NEAR(r3[0], 40, 1e-9);
  // The gap between rows is the same 3 u as between columns, so row two lies 15.458 + 99.964
  // points lower.
  EXPECT_NEAR(r1[1] - r3[1], 3 * u + d.height, 1e-9);
  // With one column even slot 5 starts at the left margin; only its height on the page changes.
  auto one = CalculateSignaturePosition(1, 5, 100, 40, W, H);
  EXPECT_NEAR(one[0], 40, 1e-9);
  // Three columns: first of a row in the middle, second left, third right.
  auto t1 = CalculateSignaturePosition(3, 1, 100, 40, W, H), t2 = CalculateSignaturePosition(3, 2, 100, 40, W, H),
       t3 = CalculateSignaturePosition(3, 3, 100, 40, W, H);
  EXPECT_LT(t2[0], t1[0]);
  EXPECT_LT(t1[0], t3[0]);
}

// Runs the slot search on a document that already holds slots 1 and 2 on page 2, then on one
// without slots. The same options object is changed step by step, so each check builds on the
// values set before it.
TEST(Slots, FieldsAndNextPosition) {
  auto doc = open(pdf("fields.pdf"));
  auto fields = GetTessellariumSignatureFields(doc);
  ASSERT_EQ(fields.size(), 2u);  // "ts_sig;v1;p2" has no slot part
  EXPECT_EQ(fields[0].name, "ts_sig;v1;p2;s1");
  EXPECT_EQ(GetCurrentSignaturePageNoAndCount(doc), std::make_pair(2, 2));

  model::DocumentOptions o;
  o.SignaturePageStart = 2;
  o.SignaturePageEnd = 2;
  o.SignaturePageColumns = 2;
  o.SignatureCountMax = 10;
  auto next = GetNextSignaturePosition(doc, 100, 40, o);
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(next->page, 2);
  EXPECT_EQ(next->slot, 3);
  EXPECT_NEAR(next->rect[0], 40, 1e-9);  // slot 3: left column, second row

  // Slots 1 and 2 are taken, so a maximum of 2 leaves no room for slot 3.
  o.SignatureCountMax = 2;
  EXPECT_EQ(GetNextSignaturePosition(doc, 100, 40, o).error().text(), "max signatures exceeded");
  o.SignatureCountMax = 4;  // two per page over pages 1..2: slot 3 would be on page 3
  o.SignaturePageStart = 1;
  EXPECT_EQ(GetNextSignaturePosition(doc, 100, 40, o).error().text(), "invalid signature page");
  o.SignaturePageColumns = 0;
  EXPECT_FALSE(GetNextSignaturePosition(doc, 100, 40, o));  // no division by zero

  auto plain = open(pdf("gs.pdf"));
  model::DocumentOptions p{};
  p.SignaturePageStart = 1;
  p.SignaturePageEnd = 1;
  p.SignaturePageColumns = 2;
  p.SignatureCountMax = 10;
  // Without earlier slots the search begins at slot 1 of the start page.
  auto first = GetNextSignaturePosition(plain, 100, 40, p);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->page, 1);
  EXPECT_EQ(first->slot, 1);
  // A capacity of one over two signature pages is less than one slot per page, yet the
  // first slot still fits on the first page.
  p.SignaturePageEnd = 2;
  p.SignatureCountMax = 1;
  auto only = GetNextSignaturePosition(plain, 100, 40, p);
  ASSERT_TRUE(only) << only.error().text();
  EXPECT_EQ(only->page, 1);
  EXPECT_EQ(only->slot, 1);
}

TEST(Placeholders, SignatureFields) {
  auto doc = open(pdf("fields.pdf"));
  std::vector<std::string> debug;
  SetLogSink([&](const Context&, LogLevel, std::string_view msg, const LogAttrs&) { debug.emplace_back(msg); });
  auto found = FindSignaturePlaceholders(Context::Background(), doc);
  // The sink holds a reference to the local vector. It is removed before the ASSERT lines because
  // a failing ASSERT returns at once and would leave the sink pointing at a dead object.
  SetLogSink(nullptr);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->count("sigA"), 1u);
  const auto& a = found->at("sigA");
  EXPECT_EQ(a.PlaceholderType, "signature_field");
  EXPECT_EQ(a.PageNumber, 1);
  // The corners are expected in the order lower left, upper right, whatever order the file gives
  // them in.
  EXPECT_EQ(a.Rectangle, (model::Rectangle{100, 150, 300, 200}));  // normalised
  ASSERT_TRUE(a.Widget);
  // The placeholder names its widget by object number and generation, so it can only be looked up
  // in the document it was found in.
  auto widget = doc.qpdf().getObjectByID(a.Widget->ObjectNumber, a.Widget->Generation);
  EXPECT_EQ(widget.getKey("/T").getUTF8Value(), "sigA");
  // A signed field is no longer a placeholder; it is left out, and a log message says so.
  EXPECT_EQ(found->count("signed"), 0u);
  EXPECT_NE(std::find(debug.begin(), debug.end(), "Signature field is already signed, skipping"), debug.end());
  ASSERT_EQ(found->count("nested"), 1u);  // a field whose widget is its kid
  EXPECT_EQ(found->at("nested").PageNumber, 2);
  EXPECT_EQ(found->count("ts_sig;v1;p2;s1"), 1u);
}

// A word's box in pdftotext's terms: points, with y growing downwards from the top of the page.
struct BBox {
  double xMin, yMin, xMax, yMax;
};
// The first word of pdftotext -bbox output that starts with the prefix.
BBox popplerWord(const std::filesystem::path& file, const std::string& prefix) {
  auto xml = run("pdftotext -bbox " + file.string() + " - 2>/dev/null");
  // The raw string needs its own delimiter because the pattern contains a parenthesis followed by
  // a quote, which would end a plain one.
  std::regex re(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), re); it != std::sregex_iterator(); ++it) {
    // Comparing only the start is enough, since the quotes inside a marker come out as XML
    // entities.
    if ((*it)[5].str().rfind(prefix, 0) == 0)
      return {std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])};
  }
  ADD_FAILURE() << "no word " << prefix << " in " << file;
  return {};
}

TEST(Placeholders, TextMarkersMatchPopplerPositions) {
  struct Case {
    std::string file, name;
    double width, height;
  };
  // Only the height is given. The expected width of 141.7325 is 2.5 times 56.693, the proportion
  // of the 180 by 72 base size checked at the end.
  cairoPdf("##SIG{\"id\":\"cairo1\",\"h\":\"2cm\"}", 100, 300, 14);
  std::vector<Case> cases = {{"gs.pdf", "gs1", 141.7325, 56.693},
                             {"objstm.pdf", "gs1", 141.7325, 56.693},
                             {"aes128.pdf", "gs1", 141.7325, 56.693},
                             {"rotated.pdf", "gs1", 141.7325, 56.693},
                             {"gs-embedded.pdf", "gs1", 141.7325, 56.693},
                             {"cairo.pdf", "cairo1", 141.7325, 56.693}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto doc = open(pdf(c.file));
    auto found = FindSignaturePlaceholders(Context::Background(), doc);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->count(c.name), 1u);
    const auto& ph = found->at(c.name);
    EXPECT_EQ(ph.PlaceholderType, "text_field");
    EXPECT_EQ(ph.PageNumber, 1);
    EXPECT_NEAR(ph.Rectangle[2] - ph.Rectangle[0], c.width, 1e-3);
    EXPECT_NEAR(ph.Rectangle[3] - ph.Rectangle[1], c.height, 1e-3);
    EXPECT_EQ(ph.PlaceholderText.rfind("##SIG{", 0), 0u);
    // The anchor is the top edge's left end: (llx, ury).
    double x0 = ph.Rectangle[0], y0 = ph.Rectangle[3];
    auto w = popplerWord(pdfDir() / c.file, "##SIG");
    auto fonts = ExtractPageText(QPDFPageObjectHelper(doc.qpdf().getAllPages()[0]));
    ASSERT_TRUE(fonts);
    double size = c.file == "cairo.pdf" ? 14 : 12;
    // This gives 3 points at size 12 and 3.5 at size 14. The anchor is near the baseline, while
    // pdftotext's box reaches down to the descent.
    double descent = 0.25 * size;  // tolerance: the font's descent
    if (c.file == "rotated.pdf") {
      // pdftotext reports the displayed (turned) page: x' = y, y' = x for a page turned by 90.
      EXPECT_NEAR(x0, w.yMin, descent + 0.5);
      EXPECT_NEAR(y0, w.xMin, descent + 0.5);
    } else {
      EXPECT_NEAR(x0, w.xMin, 1.0);
      // 842 is the page height, and subtracting turns pdftotext's downward y into PDF's upward
      // one.
      EXPECT_NEAR(y0, 842 - w.yMax, descent);
    }
  }
  auto doc = open(pdf("gs.pdf"));
  auto found = FindSignaturePlaceholders(Context::Background(), doc);
  ASSERT_EQ(found->count("buyer"), 1u);  // named by "role"; base size 180 by 72
  EXPECT_NEAR(found->at("buyer").Rectangle[2] - found->at("buyer").Rectangle[0], 180, 1e-9);
  EXPECT_NEAR(found->at("buyer").Rectangle[3] - found->at("buyer").Rectangle[1], 72, 1e-9);
}

// Covers a marker whose text is spread over several show operators, then markers that must be
// refused with a warning while the search itself still succeeds.
TEST(Placeholders, MarkerSplitOverOperatorsAndBadMarkers) {
  auto doc = open(pdf("hand.pdf"));
  auto found = FindSignaturePlaceholders(Context::Background(), doc);
  ASSERT_TRUE(found);
  ASSERT_EQ(found->count("hand1"), 1u);
  EXPECT_NEAR(found->at("hand1").Rectangle[0], 72, 1e-6);
  EXPECT_NEAR(found->at("hand1").Rectangle[2] - found->at("hand1").Rectangle[0], 72, 1e-6);

  std::vector<std::string> warns;
  SetLogSink([&](const Context&, LogLevel l, std::string_view msg, const LogAttrs&) {
    if (l == LogLevel::Warn) warns.emplace_back(msg);
  });
  // Three bad markers on one line: a number as a value, neither id nor role, and a nested object
  // as a value. The first and third fail as JSON, so values have to be strings.
  cairoPdf("##SIG{\"id\":1} ##SIG{\"x\":\"1\"} ##SIG{\"id\":\"n\",\"o\":{\"a\":\"b\"}}", 50, 100, 10);
  auto bad = open(pdf("cairo.pdf"));
  auto none = FindSignaturePlaceholders(Context::Background(), bad);
  SetLogSink(nullptr);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Comparing the whole list also fixes the order of the warnings and rules out extra ones.
  EXPECT_EQ(warns, (std::vector<std::string>{"Failed to parse ##SIG placeholder JSON",
                                              "##SIG placeholder missing 'id' or 'role' field",
                                              "Failed to parse ##SIG placeholder JSON"}));

  // Sizes no page can show are refused when the marker is read: none, negative, not a
  // dimension, or beyond the page (60 inches would make a raster card of 0.9 GB).
  warns.clear();
  SetLogSink([&](const Context&, LogLevel l, std::string_view msg, const LogAttrs&) {
    if (l == LogLevel::Warn) warns.emplace_back(msg);
  });
  cairoPdf("##SIG{\"id\":\"a\",\"w\":\"0\"} ##SIG{\"id\":\"b\",\"w\":\"-5cm\"} ##SIG{\"id\":\"c\",\"w\":\"60in\"} "
           "##SIG{\"id\":\"d\",\"w\":\"wide\"} ##SIG{\"id\":\"e\",\"h\":\"12in\"} ##SIG{\"id\":\"f\",\"w\":\"8in\"}",
           10, 100, 4);
  auto sized = open(pdf("cairo.pdf"));
  auto fit = FindSignaturePlaceholders(Context::Background(), sized);
  SetLogSink(nullptr);
  ASSERT_TRUE(fit);
  ASSERT_EQ(fit->size(), 1u);
  // 8in is 576 points and fits the 595-point page. 60in is 4320 points wide and 12in is 864 points
  // high, more than the page's 842.
  EXPECT_NEAR(fit->at("f").Rectangle[2] - fit->at("f").Rectangle[0], 576, 1e-6);
  EXPECT_EQ(warns, std::vector<std::string>(5, "##SIG placeholder size does not fit the page"));
}

// A number without a unit counts as points, and a user unit of 2 halves the result: 72 becomes 36.
// A unit of 0 acts like 1. Spaces around the text are fine, but one between number and unit is an
// error, as is a decimal point without digits after it.
TEST(Dimensions, ParseAndNormalise) {
  struct Case {
    const char* text;
    double unit;
    double want;
    bool ok;
  } cases[] = {{"5cm", 1, 141.7325, true},  {" 2mm ", 1, 5.6693, true}, {"1in", 1, 72, true},
               {"-3.5pt", 1, -3.5, true},   {"30", 1, 30, true},        {"72", 2, 36, true},
               {"72", 0, 72, true},         {"5 cm", 1, 0, false},      {"cm", 1, 0, false},
               {"1.cm", 1, 0, false},       {"", 1, 0, false}};
  for (const auto& c : cases) {
    auto v = parseDimension(c.text, c.unit);
    EXPECT_EQ(bool(v), c.ok) << c.text;
    if (v && c.ok) {
      EXPECT_NEAR(*v, c.want, 1e-9) << c.text;
    }
    if (!v) {
      EXPECT_EQ(v.error().text(), "invalid dimension format");
    }
  }
  EXPECT_EQ(NormalizeWhitespace("a b\tc\r\nd"), "abcd");
  // A no-break space is two bytes in UTF-8 and is kept. The literal is split because b is a hex
  // digit and would otherwise be read as part of the escape.
  EXPECT_EQ(NormalizeWhitespace("a\xC2\xA0" "b"), "a\xC2\xA0" "b");
}

}  // namespace
}  // namespace tess::pdf::reader

/*
 * Builds small PDFs in memory and checks what the legacy reader makes of them: Info metadata,
 * whole-document hashes, slot rectangles and the place of the next signature. A Fixture names the
 * Info entries and form fields, makePdf serialises it and open parses the result, so the position
 * tests read a finished file rather than live qpdf objects. The metadata and hash tests skip open
 * and hand over streams or raw bytes. The position tests start from kSlots, and their expected
 * pages, slots and rectangles depend on its values.
 */
#include "pdflegacy/reader/reader.hpp"

#include <sstream>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf/crypt/test_vectors.hpp"

namespace tess::pdflegacy::reader {
namespace {

// Tests fill this in member order, as in {kSlots, names}, so a new member belongs at the end. The
// default page count has to cover the signature pages 2 and 3 of kSlots.
struct Fixture {
  std::vector<std::pair<std::string, std::string>> info;
  std::vector<std::string> fields;  // partial names of the form's fields, in order
  int pages = 3;
};

// A small document with the given Info entries and form fields, every page 595 x 842.
std::string makePdf(const Fixture& f) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFPageDocumentHelper pages(pdf);
  for (int i = 0; i < f.pages; ++i) {
    auto page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] >>"));
    // False appends the page at the end, which keeps the pages in loop order.
    pages.addPage(page, false);
  }
  auto info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
  // PDF names start with a slash, while the fixture's keys leave it out. A key listed twice keeps
  // its last value.
  for (const auto& [k, v] : f.info) info.replaceKey("/" + k, QPDFObjectHandle::newUnicodeString(v));
  pdf.getTrailer().replaceKey("/Info", info);
  auto fieldList = QPDFObjectHandle::newArray();
  for (const auto& name : f.fields) {
    auto field = QPDFObjectHandle::newDictionary();
    field.replaceKey("/FT", QPDFObjectHandle::newName("/Sig"));
    field.replaceKey("/T", QPDFObjectHandle::newUnicodeString(name));
    // Each field becomes an object of its own and the array refers to it in fixture order, which
    // the tie test relies on.
    fieldList.appendItem(pdf.makeIndirectObject(field));
  }
  auto acro = QPDFObjectHandle::newDictionary();
  acro.replaceKey("/Fields", fieldList);
  pdf.getRoot().replaceKey("/AcroForm", pdf.makeIndirectObject(acro));
  QPDFWriter w(pdf);
  // The memory target has to be chosen before write(), and the buffer can be fetched only after
  // it.
  w.setOutputMemory();
  w.write();
  auto buf = w.getBufferSharedPointer();
  // The length is passed explicitly because PDF bytes may contain zeros.
  return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

Document open(const Fixture& f) {
  auto doc = CreatePdfReader(makePdf(f));
  EXPECT_TRUE(doc);
  return std::move(*doc);
}

// Eight signatures over pages 2 and 3 make four per page, which two columns arrange in two rows.
const std::vector<std::pair<std::string, std::string>> kSlots = {{"TessellariumSignaturePageStart", "2"},
                                                                  {"TessellariumSignaturePageEnd", "3"},
                                                                  {"TessellariumSignatureColumns", "2"},
                                                                  {"TessellariumSignatureMax", "8"}};

void expectRect(const Rectangle& r, double llx, double lly, double urx, double ury) {
  EXPECT_NEAR(r.Llx, llx, 1e-3);
  EXPECT_NEAR(r.Lly, lly, 1e-3);
  EXPECT_NEAR(r.Urx, urx, 1e-3);
  EXPECT_NEAR(r.Ury, ury, 1e-3);
}

TEST(LegacyReader, FirstGenerationInfoEntriesAndHashes) {
  Fixture f;
  // The empty first entry forces the fallback to the older salt key. The private key has 62
  // digits, two short of 64, so it must gain exactly two leading zeros.
  f.info = {{"TessellariumSalt", ""},
            {"tessellarium_salt", "old-salt"},
            {"TessellariumEncryptionPublicKey", "04abcd"},
            {"TessellariumEncryptionPrivateKey", std::string(62, 'f')},
            {"TessellariumDigitalArchiveUri", "https://archive.example.org/abc#key"},
            {"TessellariumFileUID", "file-1"},
            {"TessellariumLocale", "de"}};
  const std::string bytes = makePdf(f);
  std::istringstream in(bytes);
  in.seekg(5);  // read from the start whatever the position
  auto m = ExtractTessellariumMetadata(in);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->Salt, "old-salt");
  EXPECT_EQ(m->EncryptionPublicKey, "04abcd");
  EXPECT_EQ(m->EncryptionPrivateKey, "00" + std::string(62, 'f'));
  EXPECT_EQ(m->DigitalArchiveUri, "https://archive.example.org/abc#key");
  EXPECT_EQ(m->FileUID, "file-1");
  // The document does hold a locale, "de", so this shows that the entry is ignored and not merely
  // absent.
  EXPECT_EQ(m->Locale, "");
  ASSERT_EQ(m->Hashes.size(), 2U);
  EXPECT_EQ(m->Hashes[0].Algorithm, "Keccak256");
  EXPECT_EQ(m->Hashes[1].Algorithm, "SHA-512");
  // The hashes cover the serialised file, so they must equal a direct Hash of the same bytes
  // despite the seek above.
  EXPECT_EQ(m->Hashes, Hash(bytes));

  // Without a private key entry the field stays empty: padding must not turn it into 64 zeros.
  Fixture bare;
  std::istringstream in2(makePdf(bare));
  auto empty = ExtractTessellariumMetadata(in2);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->EncryptionPrivateKey, "");
  EXPECT_EQ(empty->Salt, "");

  std::istringstream notPdf("not a pdf");
  EXPECT_FALSE(ExtractTessellariumMetadata(notPdf));
}

TEST(LegacyReader, HashesMatchIndependentVectors) {
  // Keccak-256 from @noble/hashes (tests/vectors/crypt.json); SHA-512 of "abc" from FIPS 180-2.
  const auto vectors = pdf::crypt::testing::projectVectors("crypt.json");  // kept alive for the loop
  for (const auto& v : vectors["keccak"]) {
    auto hs = Hash(pdf::crypt::testing::unhex(v["hex"]));
    // GetHash yields a 0x prefix that the vector file leaves out.
    EXPECT_EQ(hs.GetHash("Keccak256", "whole_document"), "0x" + v["keccak256"].get<std::string>());
  }
  EXPECT_EQ(Hash(std::string_view("abc")).GetHash("SHA-512", "whole_document"),
            "0xddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
            "454d4423643ce80e2a9ac94fa54ca49f");
}

// The usable width is 595 - 2 * 40 = 515, so columns lie 30.9 apart and rows 15.45. Two columns
// share 515 - 30.9 = 484.1, which makes a box 242.05 wide and 121.025 high. The first row's top is
// 842 - 100 = 742 and its bottom 620.975.
TEST(LegacyReader, SlotRectanglesOfA4) {
  // Two columns, top margin 100, side margin 40.
  expectRect(CalculateSignaturePosition(2, 1, 100, 40, 595, 842), 40, 620.975, 282.05, 742);
  expectRect(CalculateSignaturePosition(2, 2, 100, 40, 595, 842), 312.95, 620.975, 555, 742);
  // Slot 3 opens the second row in the left column again, with its top at 620.975 - 15.45 =
  // 605.525.
  expectRect(CalculateSignaturePosition(2, 3, 100, 40, 595, 842), 40, 484.5, 282.05, 605.525);
  // Three columns: middle, left, right; each box 156.2167 wide.
  const double xs[] = {227.1167, 40, 414.2333};
  // The width is 515 / 3 - 15.45 = 156.2167. The expected order fits the slot number modulo 3
  // counted from the right: 1 is the middle column, 2 the left one and 0 the right one.
  for (int i = 1; i <= 3; ++i) {
    Rectangle r = CalculateSignaturePosition(3, i, 100, 40, 595, 842);
    EXPECT_NEAR(r.Llx, xs[i - 1], 1e-3) << i;
    EXPECT_NEAR(r.Urx - r.Llx, 156.2167, 1e-3);
    EXPECT_NEAR((r.Urx - r.Llx) / (r.Ury - r.Lly), 2.0, 1e-9);
  }
}

// Both ends are included. Slot numbers run on across pages, so a full page 3 of kSlots holds 5 to
// 8, not 1 to 4.
std::vector<std::string> slotNames(int page, int from, int to) {
  std::vector<std::string> out;
  for (int s = from; s <= to; ++s) out.push_back("ts_sig;v1;p" + std::to_string(page) + ";s" + std::to_string(s));
  return out;
}

TEST(LegacyReader, NextSignaturePosition) {
  {  // No slot yet: page start, slot 1.
    Fixture f{kSlots, {}};
    auto doc = open(f);
    EXPECT_EQ(reader::GetCurrentSignaturePageNoAndCount(doc), (std::pair<int, int>{0, 0}));
    auto next = GetNextSignaturePosition(doc, 100, 40);
    ASSERT_TRUE(next) << next.error().text();
    EXPECT_EQ(next->page, 2);
    EXPECT_EQ(next->slot, 1);
    expectRect(next->rect, 40, 620.975, 282.05, 742);
  }
  {  // Page 2 full (4 per page): the next goes to page 3, slot index 1, slot number 5.
    Fixture f{kSlots, slotNames(2, 1, 4)};
    auto doc = open(f);
    auto next = GetNextSignaturePosition(doc, 100, 40);
    ASSERT_TRUE(next) << next.error().text();
    EXPECT_EQ(next->page, 3);
    EXPECT_EQ(next->slot, 5);
    // Slot 5 less the four slots of page 2 is the first place on page 3, hence the same rectangle
    // as for the very first signature.
    expectRect(next->rect, 40, 620.975, 282.05, 742);
  }
  {  // Count 8 of 8.
    auto names = slotNames(2, 1, 4);
    for (auto& n : slotNames(3, 5, 8)) names.push_back(n);
    Fixture f{kSlots, names};
    auto doc = open(f);
    auto next = GetNextSignaturePosition(doc, 100, 40);
    ASSERT_FALSE(next);
    EXPECT_TRUE(Is(next.error(), ErrMaxSignaturesExceeded));
  }
  {  // A tie on the highest slot: the first found wins; names that do not parse do not count.
    // Page 9 would show up if the unreadable sX were counted, and the trailing s1 shows that a
    // later, lower slot does not displace the highest.
    Fixture f{kSlots, {"ts_sig;v1;p2;s3", "ts_sig;v1;p1;s3", "ts_sig;v1;p9;sX", "ts_sig;v1;p2;s1"}};
    auto doc = open(f);
    EXPECT_EQ(reader::GetCurrentSignaturePageNoAndCount(doc), (std::pair<int, int>{2, 3}));
  }
}

TEST(LegacyReader, NextSignaturePositionRefusesBrokenLayouts) {
  // Works on a copy of kSlots, so the cases do not affect each other. A key that kSlots lacks
  // changes nothing and would leave the layout valid.
  auto with = [](std::string key, std::string value) {
    auto info = kSlots;
    for (auto& [k, v] : info)
      if (k == key) v = value;
    return info;
  };
  auto without = [](std::string key) {
    auto info = kSlots;
    std::erase_if(info, [&](const auto& kv) { return kv.first == key; });
    return info;
  };
  // The wanted error is a pointer to the reader's own error object, so a case names the error and
  // not its text.
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> info;
    const Err* want;
  };
  // Each case breaks one entry, so the error can be traced to it. "3a" must not be read as 3; it
  // counts as not set. Start 0 still comes before end 3, so it is refused as a page and not as a
  // layout.
  const Case cases[] = {
      {"no start", without("TessellariumSignaturePageStart"), &ErrPageStartNotSet},
      {"end not a number", with("TessellariumSignaturePageEnd", "3a"), &ErrPageEndNotSet},
      {"no columns", without("TessellariumSignatureColumns"), &ErrColumnsNotSet},
      {"empty max", with("TessellariumSignatureMax", ""), &ErrMaxNotSet},
      {"end before start", with("TessellariumSignaturePageEnd", "1"), &ErrInvalidSlotLayout},
      {"zero columns", with("TessellariumSignatureColumns", "0"), &ErrInvalidSlotLayout},
      {"start beyond the document", with("TessellariumSignaturePageStart", "0"), &ErrInvalidSignaturePage},
  };
  for (const auto& c : cases) {
    Fixture f{c.info, {}};
    auto doc = open(f);
    auto next = GetNextSignaturePosition(doc, 100, 40);
    ASSERT_FALSE(next) << c.name;
    EXPECT_TRUE(Is(next.error(), *c.want)) << c.name << ": " << next.error().text();
  }
  // The loop matches errors through Is, so the wording needs a check of its own.
  EXPECT_EQ(ErrPageStartNotSet.text(), "'TessellariumSignaturePageStart' is not set or has no content");
}

}  // namespace
}  // namespace tess::pdflegacy::reader

/*
 * Tests the date conversion, the packet rewrite and the way the rewrite travels through signing
 * preparation. Results are judged by xmllint, not by comparing strings alone: property asks
 * through xpath how often a property occurs and what its value is, so a leftover old value shows
 * up as a count of two. The packet tests call UpdateXmpPacket on kPacket or on small broken texts.
 * The last test plants kPacket in a sample PDF with withXmp, runs PrepareForSigning and reads the
 * result back, so it needs the xmllint and qpdf programs.
 */
#include "pdf/writer/xmp.hpp"

#include <ctime>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf/reader/document.hpp"
#include "pdf/writer/prepare.hpp"
#include "pdf/writer/testutil_test.hpp"

namespace tess::pdf::writer {
namespace {

using testing::q;
using testing::run;
using testing::shared;

// A packet as Ghostscript writes it for PDF/A (attribute and element forms, one description per
// schema), with an older prefix for the XMP basic schema and a comment that mentions a property.
const std::string kPacket =
    "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
    "<?adobe-xap-filters esc=\"CRLF\"?>\n"
    "<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='XMP toolkit 2.9.1-13, framework 1.6'>\n"
    "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' xmlns:iX='http://ns.adobe.com/iX/1.0/'>\n"
    "<!-- <pdf:Producer>not a property</pdf:Producer> -->\n"
    "<rdf:Description rdf:about=\"\" xmlns:pdf='http://ns.adobe.com/pdf/1.3/' pdf:Producer='GPL Ghostscript "
    "10.00.0'/>\n"
    "<rdf:Description rdf:about=\"\" xmlns:xap='http://ns.adobe.com/xap/1.0/' "
    "xap:CreatorTool='UnknownApplication'><xap:ModifyDate>2023-12-22T01:14:40Z</xap:ModifyDate>\n"
    "<xap:CreateDate>2023-12-22T01:14:40Z</xap:CreateDate></rdf:Description>\n"
    "<rdf:Description rdf:about=\"\" xmlns:xapMM='http://ns.adobe.com/xap/1.0/mm/' "
    "xapMM:DocumentID='uuid:9c99568c-35c1-11fd-0000-aa61770deb6c'/>\n"
    "<rdf:Description rdf:about=\"\" xmlns:dc='http://purl.org/dc/elements/1.1/' dc:format='application/pdf'>"
    "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Untitled</rdf:li><rdf:li xml:lang='de'>Ohne Titel</rdf:li>"
    "</rdf:Alt></dc:title></rdf:Description>\n"
    "<rdf:Description rdf:about=\"\" xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/' pdfaid:part='3' "
    "pdfaid:conformance='B'/></rdf:RDF>\n"
    "</x:xmpmeta>\n" +
    std::string(200, ' ') + "\n<?xpacket end='w'?>";

// Asks xmllint (a namespace-aware XML parser) about the packet: the value of an XPath expression.
std::string xpath(const testing::TempDir& dir, const std::string& packet, const std::string& expr) {
  // The same file is overwritten on each call, so one directory serves a whole test.
  testing::writeFile(dir / "packet.xml", packet);
  // The first xmllint run checks that the packet is well-formed, and only then does the second
  // evaluate the expression. The expression stands in double quotes for the shell, so callers must
  // use single quotes inside it.
  auto r = run(fmt::format("xmllint --noout {0} && xmllint --xpath \"{1}\" {0}", q(dir / "packet.xml"), expr));
  // The error text is returned as the value. It matches no expected value, so the caller's
  // comparison fails and prints the reason.
  if (r.status != 0) return "xmllint failed: " + r.out;
  // Drops the line end that xmllint prints after the value, so callers can compare exact text.
  if (r.out.ends_with('\n')) r.out.pop_back();
  return r.out;
}

// The value of a property as an element (simple, or the first item of a list) or attribute.
std::string property(const testing::TempDir& dir, const std::string& packet, const std::string& ns,
                     const std::string& local) {
  // Matches by namespace and local name and leaves the prefix out, since a rewrite may replace xap
  // by xmp without changing the meaning.
  std::string sel = fmt::format("namespace-uri()='{}' and local-name()='{}'", ns, local);
  // The answer has the form count|value: "1|Offer" for one occurrence, "0|" for none. Elements and
  // attributes are counted together, so an old attribute left beside a new element gives 2. The
  // value is that of the first match in document order.
  return xpath(dir, packet,
               fmt::format("concat(count(//*[{0}]) + count(//@*[{0}]), '|', string((//*[{0}] | //@*[{0}])[1]))", sel));
}

// Covers each precision from year to seconds, the accepted spellings of the zone, and refusals: an
// odd digit count (13 digits), an offset with a one-digit hour, text after the offset, a zone
// name, and text with no leading digits. The case with a year and a zone checks that month, day
// and time are filled in.
TEST(XmpDate, FromPdfDates) {
  struct Case {
    const char* pdf;
    std::optional<std::string> xmp;
  } cases[] = {
      {"D:20240102030405+01'00'", "2024-01-02T03:04:05+01:00"},
      {"D:20240102030405-05'30", "2024-01-02T03:04:05-05:30"},
      {"D:20240102030405Z", "2024-01-02T03:04:05Z"},
      {"D:20240102030405Z00'00'", "2024-01-02T03:04:05Z"},
      {"D:20240102030405", "2024-01-02T03:04:05"},
      {"D:202401021530+02", "2024-01-02T15:30+02:00"},
      {"D:2024010215", "2024-01-02T15:00"},
      {"20240102", "2024-01-02"},
      {"D:202401", "2024-01"},
      {"D:2024", "2024"},
      {"D:2024+01'00'", "2024-01-01T00:00+01:00"},
      {"D:2024010203040", std::nullopt},
      {"D:20240102030405+1", std::nullopt},
      {"D:20240102030405+01'00'x", std::nullopt},
      {"D:20240102030405 GMT", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(xmpDateOfPdfDate(c.pdf), c.xmp) << c.pdf;
}

TEST(UpdateXmpPacket, RewritesThePairedPropertiesAndKeepsTheRest) {
  testing::TempDir dir;
  XmpInfo info;
  // Holds the characters that need escaping plus a non-ASCII letter. xmllint undoes the escaping,
  // so the expected value below is the plain text again.
  info.producer = "Tessellarium <AG> & \"co\" \xC3\xA4";
  info.creator = "Maker 'one'";
  info.title = "Offer";
  info.author = "Ann Example";
  // kPacket has no Keywords, so this checks that a property can be added without an old one to
  // remove.
  info.keywords = "a, b";
  info.modDate = "D:20240102030405+01'00'";
  info.creationDate = "not a date";  // unreadable: the property stays as it was
  auto out = UpdateXmpPacket(kPacket, info);
  ASSERT_TRUE(out) << out.error().text();
  const std::string& x = *out;

  const std::string pdfNS = "http://ns.adobe.com/pdf/1.3/", xmpNS = "http://ns.adobe.com/xap/1.0/",
                    dcNS = "http://purl.org/dc/elements/1.1/";
  // The old value was an attribute and the new one is an element; a count of 1 shows that the
  // attribute was cut.
  EXPECT_EQ(property(dir, x, pdfNS, "Producer"), "1|Tessellarium <AG> & \"co\" \xC3\xA4");
  EXPECT_EQ(property(dir, x, xmpNS, "CreatorTool"), "1|Maker 'one'");
  // kPacket holds this under the prefix xap. It is replaced only because prefixes are resolved to
  // their namespace.
  EXPECT_EQ(property(dir, x, xmpNS, "ModifyDate"), "1|2024-01-02T03:04:05+01:00");
  // Not in kPacket at all: the one modDate value fills this property as well as ModifyDate.
  EXPECT_EQ(property(dir, x, xmpNS, "MetadataDate"), "1|2024-01-02T03:04:05+01:00");
  // The date from kPacket, since the new one could not be read.
  EXPECT_EQ(property(dir, x, xmpNS, "CreateDate"), "1|2023-12-22T01:14:40Z");
  EXPECT_EQ(property(dir, x, dcNS, "title"), "1|Offer");
  // kPacket has two list items under the title, the default one and a German one. The whole
  // dc:title element is removed, so a single item remains.
  EXPECT_EQ(xpath(dir, x, "count(//*[local-name()='title']//*[local-name()='li'])"), "1")
      << "the title's other languages go with the old title";
  EXPECT_EQ(property(dir, x, dcNS, "creator"), "1|Ann Example");
  EXPECT_EQ(property(dir, x, pdfNS, "Keywords"), "1|a, b");
  EXPECT_EQ(property(dir, x, dcNS, "description"), "0|") << "no Subject, no description added";

  // What the update does not own is still there, and every description describes the same thing.
  EXPECT_EQ(xpath(dir, x, "string(//@*[local-name()='part'])"), "3");
  EXPECT_EQ(xpath(dir, x, "string(//@*[local-name()='DocumentID'])"), "uuid:9c99568c-35c1-11fd-0000-aa61770deb6c");
  EXPECT_EQ(xpath(dir, x, "string(//@*[local-name()='format'])"), "application/pdf");
  // The descriptions in kPacket have an empty rdf:about. The added one has to take that over, or
  // it would describe something else.
  EXPECT_EQ(xpath(dir, x, "count(//*[local-name()='Description'][@*[local-name()='about'] != ''])"), "0");
  // Everything up to the first description has to be identical byte for byte, including the
  // processing instructions and the comment.
  EXPECT_TRUE(x.starts_with(kPacket.substr(0, kPacket.find("<rdf:Description"))));
  // The tail covers the 200 spaces of padding and the closing packet instruction. The edits end
  // before it, so it must not change.
  EXPECT_TRUE(x.ends_with(kPacket.substr(kPacket.find("</x:xmpmeta>"))));
  EXPECT_NE(x.find("<!-- <pdf:Producer>not a property</pdf:Producer> -->"), std::string::npos);

  // Without values the packet is returned as it was.
  auto same = UpdateXmpPacket(kPacket, XmpInfo{});
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, kPacket);
}

TEST(UpdateXmpPacket, RefusesPacketsItCannotEdit) {
  XmpInfo info;
  info.producer = "p";
  const char* rdf = "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'";
  // In order: an empty packet, one without rdf:RDF, an unclosed rdf:Description, an end tag that
  // matches no open element, an unquoted attribute value, and a comment that never ends.
  for (const std::string& bad : {
           std::string(""),
           std::string("<x:xmpmeta xmlns:x='adobe:ns:meta/'></x:xmpmeta>"),
           fmt::format("<rdf:RDF {}><rdf:Description rdf:about=''>", rdf),
           fmt::format("<rdf:RDF {}><rdf:Description rdf:about=''/></rdf:Bag>", rdf),
           fmt::format("<rdf:RDF {}><rdf:Description rdf:about=x/></rdf:RDF>", rdf),
           fmt::format("<rdf:RDF {}><!-- open </rdf:RDF>", rdf),
       }) {
    EXPECT_FALSE(UpdateXmpPacket(bad, info)) << bad;
  }
  // An element-only packet with another prefix for RDF gets its own declaration.
  auto other = UpdateXmpPacket("<r:RDF xmlns:r='http://www.w3.org/1999/02/22-rdf-syntax-ns#'></r:RDF>", info);
  ASSERT_TRUE(other) << other.error().text();
  testing::TempDir dir;
  EXPECT_EQ(property(dir, *other, "http://ns.adobe.com/pdf/1.3/", "Producer"), "1|p");
}

// ---- through the writer's incremental updates ----

std::string withXmp(const std::string& pdf, int encryption) {
  QPDF doc;
  doc.processMemoryFile("in", pdf.data(), pdf.size());
  // The packet is stored without a filter, so its text can be found in the raw bytes of an
  // unencrypted file.
  QPDFObjectHandle s = doc.newStream(kPacket);
  s.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
  s.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
  doc.getRoot().replaceKey("/Metadata", s);
  QPDFWriter w(doc);
  w.setOutputMemory();
  // Makes qpdf write a fixed file ID in place of a generated one, so that runs are repeatable.
  w.setStaticID(true);
  // 1: AES-128 with the metadata encrypted; 2: AES-128 with the metadata left in the clear.
  if (encryption > 0) {
    w.setR4EncryptionParametersInsecure("", "owner", true, true, true, true, true, true, qpdf_r3p_full,
                                        /*encrypt_metadata*/ encryption == 1, /*use_aes*/ true);
  }
  w.write();
  auto b = w.getBufferSharedPointer();
  // Copies the bytes out, because the buffer belongs to b and is released with it.
  return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

// Builds the expected XMP date in the machine's local zone, so the test does not depend on where
// it runs.
std::string xmpDateOf(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  long off = tm.tm_gmtoff;
  // The sign is written apart and the rest computed from the absolute value, so that negative
  // offsets come out right: -19800 seconds gives 5 hours and 1800 seconds, written as -05:30.
  return fmt::format("{}{}{:02}:{:02}", buf, off < 0 ? '-' : '+', std::labs(off) / 3600, (std::labs(off) % 3600) / 60);
}

TEST(SyncXmpWithInfo, IncrementalPreparationsCarryTheXmpAlong) {
  testing::TempDir dir;
  // A fixed clock makes the modification date predictable; the ModifyDate check below uses the
  // same clock.
  FakeClock clock(std::chrono::system_clock::time_point(std::chrono::seconds(1709640000)));
  PrepareEnv env{&clock, &SecureRandom()};
  struct Case {
    // Pairs the two placements with the encryption modes of withXmp: each placement runs once
    // without encryption and once with it.
    const char* name;
    int encryption;
    const char* placement;
  } cases[] = {{"plain-pages", 0, "additional_page"}, {"plain-manual", 0, "manual"},
               {"aes-pages", 1, "additional_page"},   {"aes-clear-metadata-manual", 2, "manual"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string in = withXmp(testing::samplePdf(1, "Vertrag"), c.encryption);
    model::DocumentOptions opts;
    opts.SignaturePlacement = c.placement;
    opts.SignatureCount = 1;
    opts.DigitalArchiveOptions.Uri = testing::kLink;
    opts.DigitalArchiveOptions.EncryptionKey = testing::kKey;
    auto out = PrepareForSigning(Context::Background(), shared(in), opts, env);
    ASSERT_TRUE(out) << out.error().text();
    // Shows that the change was appended as an incremental update and that no byte of the input
    // was rewritten.
    EXPECT_EQ(out->data.substr(0, in.size()), in) << "the input stays an exact prefix";
    testing::writeFile(dir / "out.pdf", out->data);
    auto check = run("qpdf --check " + q(dir / "out.pdf"));
    EXPECT_EQ(check.status, 0) << check.out;
    // Asked separately from the exit status, so that a mere warning also fails the test and prints
    // what qpdf said.
    EXPECT_EQ(check.out.find("WARNING"), std::string::npos) << check.out;

    auto read = reader::ReadPdf(shared(out->data));
    ASSERT_TRUE(read) << read.error().text();
    QPDFObjectHandle md = read->document.qpdf().getRoot().getKey("/Metadata");
    ASSERT_TRUE(md.isStream());
    EXPECT_TRUE(md.getDict().getKey("/Type").isNameAndEquals("/Metadata"));
    EXPECT_FALSE(md.getDict().hasKey("/Filter")) << "the packet stays unfiltered";
    auto buf = md.getStreamData(qpdf_dl_all);
    std::string packet(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
    // Expected values come from the Info dictionary of the written file, because the point is that
    // both places agree, whatever the preparation put there.
    const std::string producer = read->document.info().getKey("/Producer").getUTF8Value();
    EXPECT_EQ(property(dir, packet, "http://ns.adobe.com/pdf/1.3/", "Producer"), "1|" + producer);
    EXPECT_EQ(property(dir, packet, "http://ns.adobe.com/xap/1.0/", "CreatorTool"),
              "1|" + read->document.info().getKey("/Creator").getUTF8Value());
    EXPECT_EQ(property(dir, packet, "http://ns.adobe.com/xap/1.0/", "ModifyDate"), "1|" + xmpDateOf(clock.Now()));
    EXPECT_EQ(property(dir, packet, "http://purl.org/dc/elements/1.1/", "title"), "1|Vertrag");
    // The new stream is encrypted exactly when the file encrypts its metadata.
    const std::string update = out->data.substr(in.size());
    // Searches the raw bytes appended to the input. Modes 0 and 2 must show the property name in
    // the clear, mode 1 must not. This works only because the stream has no filter, as checked
    // above.
    EXPECT_EQ(update.find("pdf:Producer") != std::string::npos, c.encryption != 1) << update.size();
  }

  // A document without XMP metadata gets none.
  std::string plain = testing::samplePdf(1);
  model::DocumentOptions opts;
  opts.SignaturePlacement = "additional_page";
  opts.DigitalArchiveOptions.Uri = testing::kLink;
  opts.DigitalArchiveOptions.EncryptionKey = testing::kKey;
  auto out = PrepareForSigning(Context::Background(), shared(plain), opts, env);
  ASSERT_TRUE(out) << out.error().text();
  auto read = reader::ReadPdf(shared(out->data));
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->document.qpdf().getRoot().hasKey("/Metadata"));
  // Searching the raw bytes as well catches a packet that was written but not linked from the
  // catalog.
  EXPECT_EQ(out->data.find("xmpmeta"), std::string::npos);
}

}  // namespace
}  // namespace tess::pdf::writer

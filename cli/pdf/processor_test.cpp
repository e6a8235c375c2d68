/*
 * Runs the default PDF processor end to end on sample PDFs that a shell script generates once for
 * the whole suite. Most tests feed one step's output stream into the next, for example adding
 * metadata and then reading it back, so stream positions are part of what is checked. The
 * environment variable GS_PATH is shared process state: tests point it at a fake Ghostscript whose
 * fixed output reveals whether a conversion took place, and each test starts with it unset. The
 * first conversions to PDF/A run with it unset and therefore need a real Ghostscript on the
 * machine. The last test needs neither samples nor tools, since it checks a pure function on
 * strings.
 */
#include "cli/pdf/processor.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf/reader/document.hpp"
#include "pdf/reader/hash.hpp"
#include "pdf/reader/metadata.hpp"

namespace tess::cli::pdf {
namespace {

namespace fs = std::filesystem;
namespace reader = tess::pdf::reader;

// Stored URIs are compared with this only as a prefix, because the stored form may continue after
// the link.
const char* kLink = "https://archive.example.com/d/AbCdEfGhIjK";
// 64 hex digits, which is 32 bytes.
const char* kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// A file that cannot be opened gives an empty string and no error, so a misspelt sample name shows
// up later as a failure to read the PDF.
std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The sample PDFs of tests/pdfs/make.sh, made once.
class ProcessorTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X's inside tmpl itself, so the path and the command are built only after
  // it. dir_ is set before the script runs, so the teardown can still remove the directory when
  // the script fails.
  static void SetUpTestSuite() {
    std::string tmpl = (fs::temp_directory_path() / "tess-processor-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = new fs::path(tmpl);
    std::string cmd = fmt::format("bash '{}/tests/pdfs/make.sh' '{}' > /dev/null 2>&1", TESS_SOURCE_DIR, tmpl);
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  static void TearDownTestSuite() {
    // The error_code overload of remove_all does not throw, so leftovers that cannot be deleted do
    // not disturb the run.
    std::error_code ec;
    fs::remove_all(*dir_, ec);
    delete dir_;
  }
  // Takes the sample's name without its extension: "gs" reads gs.pdf from the suite's directory.
  static std::string pdf(const std::string& name) { return readFile(*dir_ / (name + ".pdf")); }
  void SetUp() override {
    auto p = NewProcessor();
    ASSERT_TRUE(p);
    proc_ = *p;
    // A failed ASSERT returns from a test at once and can skip that test's own unsetenv. Clearing
    // the variable here keeps a stale path, or one from the caller's environment, from steering
    // the next test.
    unsetenv("GS_PATH");
  }
  std::shared_ptr<const Processor> proc_;
  // Shared by all tests of the suite and owned by it: allocated in SetUpTestSuite and deleted in
  // TearDownTestSuite.
  static inline fs::path* dir_ = nullptr;
};

TEST_F(ProcessorTest, MetadataHashesAndProcessedState) {
  MemoryDocument plain(pdf("gs"));
  auto was = proc_->WasProcessed(plain);
  ASSERT_TRUE(was) << was.error().text();
  EXPECT_FALSE(*was);

  // The interface promises a rewind for GetMetadata but says nothing of one for WasProcessed, so
  // the test rewinds by itself before the next read.
  plain.seekg(0);
  auto added = proc_->AddMetadata(plain, kLink, kKey);
  ASSERT_TRUE(added) << added.error().text();
  EXPECT_EQ((*added)->tellg(), 0);
  auto wasNow = proc_->WasProcessed(**added);
  ASSERT_TRUE(wasNow);
  EXPECT_TRUE(*wasNow);

  (*added)->seekg(0);
  auto md = proc_->GetMetadata(**added);
  ASSERT_TRUE(md) << md.error().text();
  EXPECT_EQ((*added)->tellg(), 0) << "rewound after reading";
  // The expected value is computed from the final bytes, metadata included, so hashes of the input
  // document would not match.
  EXPECT_EQ(md->Hashes, reader::Hash((*added)->bytes()));
  EXPECT_FALSE(md->Salt.empty());
  EXPECT_TRUE(md->DocumentOptions.DigitalArchiveOptions.Uri.starts_with(kLink));
  auto rep = MetadataRepresentation::From(*md);
  EXPECT_EQ(rep.Hash, md->Hashes.GetHash("Keccak256", "whole_document"));
  auto j = json::Marshal(json::ToJson(rep));
  // The JSON keys follow the order of jsonFields, which puts claim_public_key first. Moving that
  // field changes the printed form and fails here.
  EXPECT_TRUE(j.starts_with("{\"claim_public_key\":")) << j;
  EXPECT_NE(j.find("\"digital_archive_uri\":"), std::string::npos);

  // No seek is needed before this call, because GetMetadata has just left the stream at 0.
  auto h = proc_->Hash(**added);
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, md->Hashes);

  // Hashed ahead: the same metadata without its hashes, which come when asked for; a document
  // that goes before they are done waits for them.
  {
    // A new object is needed because a MemoryDocument keeps its hashes once they are computed.
    // Reusing the one above could hide a mistake in the hashing that runs ahead.
    MemoryDocument fresh((*added)->bytes());
    auto ahead = proc_->GetMetadataHashingAhead(fresh);
    ASSERT_TRUE(ahead) << ahead.error().text();
    EXPECT_EQ(fresh.tellg(), 0) << "rewound after reading";
    EXPECT_TRUE(ahead->Hashes.empty());
    EXPECT_EQ(ahead->Salt, md->Salt);
    auto later = proc_->Hash(fresh);
    ASSERT_TRUE(later);
    EXPECT_EQ(*later, md->Hashes);
    // Nothing is asserted after the block: destroying a std::thread that is still joinable ends
    // the program, so getting past the closing brace is the check.
    MemoryDocument dropped((*added)->bytes());
    ASSERT_TRUE(proc_->GetMetadataHashingAhead(dropped));
  }

  MemoryDocument text("just some text, no PDF at all\n");
  auto bad = proc_->WasProcessed(text);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "unable to process pdf. Please make sure the pdf is correctly set and try again");
}

TEST_F(ProcessorTest, EncryptAndDecrypt) {
  std::string in = pdf("gs");
  MemoryDocument doc(in);
  auto enc = proc_->Encrypt(doc, kKey);
  ASSERT_TRUE(enc) << enc.error().text();
  EXPECT_NE((*enc)->bytes(), in);
  auto dec = proc_->Decrypt(**enc, kKey, "", "");
  ASSERT_TRUE(dec) << dec.error().text();
  EXPECT_EQ((*dec)->bytes(), in);
  (*enc)->seekg(0);
  // The wrong key has the same 64 hex digits in length as kKey, so the refusal comes from its
  // value and not from its form.
  auto wrong = proc_->Decrypt(**enc, std::string(64, 'f'), "", "");
  EXPECT_FALSE(wrong);
}

TEST_F(ProcessorTest, PrepareForPAdESPlacements) {
  api::User user;
  struct Case {
    bool signaturePage, placeholder;
    const char* placement;
  };
  // The first case sets both flags and expects additional_page, so a signature page takes
  // precedence over placeholders. With neither flag the placement is manual.
  for (const Case& c : {Case{true, true, "additional_page"}, Case{false, true, "placeholder"},
                        Case{false, false, "manual"}}) {
    SCOPED_TRACE(c.placement);
    PrepareParams params;
    params.SignaturePage = c.signaturePage;
    params.Placeholder = c.placeholder;
    params.EncryptionHexKey = kKey;
    params.DigitalTwinOptions.Page = 7;
    MemoryDocument doc(pdf("gs"));
    auto out = proc_->PrepareForPAdES(Context::Background(), user, doc, kLink, params);
    ASSERT_TRUE(out) << out.error().text();
    auto md = proc_->GetMetadata(**out);
    ASSERT_TRUE(md) << md.error().text();
    const auto& o = md->DocumentOptions;
    EXPECT_EQ(o.SignaturePlacement, c.placement);
    EXPECT_EQ(o.Branding, "tessellarium") << "a user without a theme gets the writer's default";
    // params.Lang is left undetermined here, and the stored locale is then "en". The German case
    // below shows a chosen language being stored instead.
    EXPECT_EQ(o.Locale, "en");
    // DigitalArchive stays false in all three cases, so a stored QR placement does not depend on
    // that flag: it is absent with a signature page and present in the other two cases.
    EXPECT_EQ(o.DigitalArchiveOptions.QrCodePlacement.has_value(), !c.signaturePage);
  }
  user.Theme_ = api::Theme{"tessellarium"};
  PrepareParams de;
  de.SignaturePage = true;
  de.EncryptionHexKey = kKey;
  auto lang = language::ParseLang(Context::Background(), "de");
  ASSERT_TRUE(lang);
  de.Lang = *lang;
  MemoryDocument doc(pdf("gs"));
  auto out = proc_->PrepareForPAdES(Context::Background(), user, doc, kLink, de);
  ASSERT_TRUE(out) << out.error().text();
  auto md = proc_->GetMetadata(**out);
  ASSERT_TRUE(md);
  EXPECT_EQ(md->DocumentOptions.Locale, "de");

  // Without a link the writer's own error comes back unchanged.
  MemoryDocument again(pdf("gs"));
  // The user and the parameters are those of the successful call above, so only the link differs.
  // The text carries no prefix, unlike failures of Process, which begin with "unable to process
  // document: ".
  auto noLink = proc_->PrepareForPAdES(Context::Background(), user, again, "", de);
  ASSERT_FALSE(noLink);
  EXPECT_EQ(noLink.error().text(), "no digital archive URI");
}

TEST_F(ProcessorTest, ProcessWithPdfA) {
  // Through the PDF/A-3B conversion: the metadata survives, and a compliant document is returned
  // as it is.
  MemoryDocument doc(pdf("gs"));
  // The null template selects the metadata path. The three flags are addQR off, pdfA on and, after
  // the key, useGS off.
  auto out = proc_->Process(Context::Background(), doc, nullptr, {}, kLink, false, true, kKey, false);
  ASSERT_TRUE(out) << out.error().text();
  auto read = reader::ReadPdf(std::make_shared<const std::string>((*out)->bytes()));
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_TRUE(reader::HasTessellariumSalt(read->info));
  QPDFObjectHandle xmp = read->document.qpdf().getRoot().getKey("/Metadata");
  ASSERT_TRUE(xmp.isStream());
  // Generalized decoding undoes filters such as Flate, so the packet can be searched as text even
  // when its stream is stored compressed.
  auto buf = xmp.getStreamData(qpdf_dl_generalized);
  EXPECT_TRUE(DeclaresPdfA3B(std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize())));
  auto md = proc_->GetMetadata(**out);
  ASSERT_TRUE(md) << md.error().text();
  EXPECT_TRUE(md->DocumentOptions.DigitalArchiveOptions.Uri.starts_with(kLink));

  // ConvertToPDFA belongs to the concrete class and not to the Processor interface, so proc_
  // cannot be used for it.
  defaultProcessor dp;
  (*out)->seekg(0);
  auto same = dp.ConvertToPDFA(Context::Background(), **out, false);
  ASSERT_TRUE(same) << same.error().text();
  EXPECT_EQ((*same)->bytes(), (*out)->bytes()) << "already PDF/A-3B";
  EXPECT_EQ((*out)->tellg(), 0) << "and the input is rewound";

  // With the Ghostscript flag Ghostscript always runs (here a fake one that marks its output).
  std::string tmpl = (fs::temp_directory_path() / "tess-processor-gs-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  fs::path fake = fs::path(tmpl) / "gs";
  {
    // The inner block closes the script before it is run. That flushes the text, and Linux refuses
    // to execute a file that is still open for writing.
    std::ofstream f(fake);
    // The script reads its whole input before it answers, so a process feeding it through a pipe
    // is not cut off while writing.
    f << "#!/bin/sh\ncat > /dev/null\nprintf 'converted'\n";
  }
  // A file made by ofstream has no execute permission, and without it the script could not be
  // started.
  fs::permissions(fake, fs::perms::owner_all);
  setenv("GS_PATH", fake.c_str(), 1);
  (*out)->seekg(0);
  auto viaGs = dp.ConvertToPDFA(Context::Background(), **out, true);
  ASSERT_TRUE(viaGs) << viaGs.error().text();
  // The input already passed the shortcut in the call before, so this output proves that useGS
  // bypasses it. The word is no PDF, yet it is returned unchanged.
  EXPECT_EQ((*viaGs)->bytes(), "converted");
  setenv("GS_PATH", (fs::path(tmpl) / "missing").c_str(), 1);
  MemoryDocument d2(pdf("gs"));
  // The metadata step succeeds here. The failure comes from the PDF/A step that follows it, which
  // cannot start the missing program.
  auto failed = proc_->Process(Context::Background(), d2, nullptr, {}, kLink, false, true, kKey, true);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text().find("failed to run ghostscript"), std::string::npos) << failed.error().text();
  unsetenv("GS_PATH");
  fs::remove_all(tmpl);

  // Failures of the processing step keep only their text.
  MemoryDocument d3(pdf("gs"));
  auto noKey = proc_->Process(Context::Background(), d3, nullptr, {}, kLink, false, false, "", false);
  ASSERT_FALSE(noKey);
  EXPECT_EQ(noKey.error().text(), "unable to process document: no digital archive encryption key");
  // The inner error survives only as text behind the prefix, so a caller cannot reach it through
  // cause().
  EXPECT_EQ(noKey.error().cause(), nullptr);

  // A template of one page: the frame's failure, as text only.
  MemoryDocument d4(pdf("gs")), onePage(pdf("gs"));
  auto framed = proc_->Process(Context::Background(), d4, &onePage, {{"{{NAME}}", "Alice"}}, kLink, false, false, kKey,
                               false);
  ASSERT_FALSE(framed);
  EXPECT_TRUE(framed.error().text().starts_with("unable to process document: ")) << framed.error().text();
  EXPECT_EQ(framed.error().cause(), nullptr);

  MemoryDocument notPdf("plain text");
  auto conv = dp.ConvertToPDFA(Context::Background(), notPdf, false);
  ASSERT_FALSE(conv);
  EXPECT_TRUE(conv.error().text().starts_with("failed to create pdf reader: ")) << conv.error().text();
}

TEST_F(ProcessorTest, ValidatePlaceholderExists) {
  // An empty name reads nothing and leaves the stream where it was.
  MemoryDocument doc(pdf("gs"));
  // An offset other than 0 tells an untouched stream from one that was read and rewound.
  doc.seekg(17);
  EXPECT_TRUE(ValidatePlaceholderExists(Context::Background(), doc, ""));
  EXPECT_EQ(doc.tellg(), 17);

  // Not prepared: "##SIG" markers and unsigned signature fields count, signed fields do not.
  struct Case {
    const char* file;
    const char* name;
    bool ok;
  };
  for (const Case& c : {Case{"gs", "gs1", true}, Case{"gs", "buyer", true}, Case{"gs", "zzz", false},
                        Case{"fields", "sigA", true}, Case{"fields", "signed", false}}) {
    SCOPED_TRACE(fmt::format("{} {}", c.file, c.name));
    MemoryDocument d(pdf(c.file));
    // Starting away from 0 makes the tellg check below prove a rewind.
    d.seekg(5);
    auto r = ValidatePlaceholderExists(Context::Background(), d, c.name);
    EXPECT_EQ(bool(r), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error().text(), fmt::format("placeholder field '{}' not found as empty signature field in PDF", c.name));
    }
    EXPECT_EQ(d.tellg(), 0) << "rewound whatever the outcome";
  }

  // Prepared: the stored positions decide, whatever the page holds now.
  PrepareParams params;
  params.Placeholder = true;
  params.EncryptionHexKey = kKey;
  MemoryDocument src(pdf("gs"));
  auto prepared = proc_->PrepareForPAdES(Context::Background(), api::User{}, src, kLink, params);
  ASSERT_TRUE(prepared) << prepared.error().text();
  EXPECT_TRUE(ValidatePlaceholderExists(Context::Background(), **prepared, "gs1"));
  auto missing = ValidatePlaceholderExists(Context::Background(), **prepared, "c");
  ASSERT_FALSE(missing);
  // The message lists the stored names in alphabetical order. They are the same two that the
  // unprepared sample accepts in the cases above.
  EXPECT_EQ(missing.error().text(), "placeholder field 'c' not found in prepared document (available: [buyer gs1])");
  EXPECT_EQ((*prepared)->tellg(), 0);

  MemoryDocument text("no pdf");
  auto bad = ValidatePlaceholderExists(Context::Background(), text, "x");
  ASSERT_FALSE(bad);
  // Whether the document was prepared is found out first, since that decides where placeholders
  // are looked up. A text that is no PDF therefore fails in that step, with the processor's
  // message behind the prefix.
  EXPECT_TRUE(bad.error().text().starts_with("failed to check document status: unable to process pdf"));
}

// The shortcut takes a document as PDF/A-3B only when it is one in the ways that can be checked
// here; a claim in the XMP alone, or one that the Info dictionary no longer agrees with, is
// converted.
TEST_F(ProcessorTest, PdfA3BShortcutNeedsMoreThanTheClaim) {
  MemoryDocument doc(pdf("gs"));
  auto out = proc_->Process(Context::Background(), doc, nullptr, {}, kLink, false, true, kKey, false);
  ASSERT_TRUE(out) << out.error().text();
  const std::string pdfa = (*out)->bytes();
  // Builds each variant from a fresh parse of the converted document, so changes do not add up.
  // QPDF reads from the given buffer without copying it, so pdfa must outlive q.
  auto variant = [&](const std::function<void(QPDF&)>& change, bool encrypt = false) {
    QPDF q;
    q.processMemoryFile("pdfa", pdfa.data(), pdfa.size());
    change(q);
    QPDFWriter w(q);
    w.setOutputMemory();
    // Encryption has to be set before write(), which applies it. The encrypted case passes a
    // change that does nothing, so encryption alone accounts for the refusal.
    if (encrypt) w.setR4EncryptionParametersInsecure("", "owner", true, true, true, true, true, true, qpdf_r3p_full, true, true);
    w.write();
    auto b = w.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
  };
  // The handle refers to the document's own dictionary and is no copy, so replaceKey on it changes
  // what the writer puts out.
  auto info = [](QPDF& q) { return q.getTrailer().getKey("/Info"); };
  // The first entry is the control: rewriting through QPDFWriter without a change must still hold,
  // so each later refusal is due to its one edit. The conversion loop below picks cases[1] by
  // index, so keep the changed producer in second place.
  struct Case {
    const char* name;
    std::string bytes;
    bool holds;
  } cases[] = {
      {"as converted", variant([](QPDF&) {}), true},
      {"producer changed", variant([&](QPDF& q) { info(q).replaceKey("/Producer", QPDFObjectHandle::newString("other")); }), false},
      {"modification date changed",
       variant([&](QPDF& q) { info(q).replaceKey("/ModDate", QPDFObjectHandle::newString("D:20300101000000Z")); }), false},
      {"title added", variant([&](QPDF& q) { info(q).replaceKey("/Title", QPDFObjectHandle::newString("New")); }), false},
      {"no output intent", variant([](QPDF& q) { q.getRoot().removeKey("/OutputIntents"); }), false},
      {"a font not embedded", variant([](QPDF& q) {
         // Passing true asks for a private copy when the resources are inherited or shared, so the
         // font is added to this page alone.
         auto page = QPDFPageObjectHelper(q.getAllPages()[0]);
         auto res = page.getAttribute("/Resources", true);
         if (!res.getKey("/Font").isDictionary()) res.replaceKey("/Font", QPDFObjectHandle::newDictionary());
         // The font has no descriptor and so no embedded program. The case adds no page content
         // that selects /FX: being listed in the resources is enough to count as used.
         res.getKey("/Font").replaceKey("/FX", QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
       }), false},
      {"encrypted", variant([](QPDF&) {}, true), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QPDF q;
    q.processMemoryFile("case", c.bytes.data(), c.bytes.size());
    EXPECT_EQ(PdfA3BShortcutHolds(q), c.holds);
  }

  // A plain document whose XMP merely claims part 3, conformance B goes through the conversion.
  std::string claimOnly = variant([](QPDF&) {});
  {
    QPDF plain;
    std::string gs = pdf("gs");
    plain.processMemoryFile("gs", gs.data(), gs.size());
    // DeclaresPdfA3B accepts these two attributes, so it is the shortcut's further checks that
    // must send this document to the conversion.
    auto xmp = plain.newStream(R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
                               R"(<rdf:Description pdfaid:part="3" pdfaid:conformance="B"/></rdf:RDF></x:xmpmeta>)");
    xmp.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
    xmp.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
    plain.getRoot().replaceKey("/Metadata", plain.makeIndirectObject(xmp));
    QPDFWriter w(plain);
    w.setOutputMemory();
    w.write();
    auto b = w.getBufferSharedPointer();
    claimOnly.assign(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
  }
  std::string tmpl = (fs::temp_directory_path() / "tess-processor-gs-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  fs::path fake = fs::path(tmpl) / "gs";
  {
    std::ofstream f(fake);
    f << "#!/bin/sh\ncat > /dev/null\nprintf 'converted'\n";
  }
  fs::permissions(fake, fs::perms::owner_all);
  setenv("GS_PATH", fake.c_str(), 1);
  defaultProcessor dp;
  for (const std::string& bytes : {claimOnly, cases[1].bytes}) {
    MemoryDocument in(bytes);
    // useGS is false, yet the fake program's output is expected: the PDF/A-3B conversion also runs
    // the program that GS_PATH names. A document taken by the shortcut would come back with its
    // own bytes.
    auto r = dp.ConvertToPDFA(Context::Background(), in, false);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)->bytes(), "converted");
  }
  unsetenv("GS_PATH");
  fs::remove_all(tmpl);
}

// Preparing a PDF/A-3B document changes its Info dictionary; the XMP metadata changes with it in
// the same update, so the prepared document still passes the shortcut and is not converted again.
TEST_F(ProcessorTest, PreparedPdfA3BKeepsAgreeingWithItsXmp) {
  MemoryDocument doc(pdf("gs"));
  auto converted = proc_->Process(Context::Background(), doc, nullptr, {}, kLink, false, true, kKey, false);
  ASSERT_TRUE(converted) << converted.error().text();
  const std::string pdfa = (*converted)->bytes();
  {
    QPDF q;
    q.processMemoryFile("pdfa", pdfa.data(), pdfa.size());
    ASSERT_TRUE(PdfA3BShortcutHolds(q));
  }

  // A second conversion would show as this fake Ghostscript's output.
  std::string tmpl = (fs::temp_directory_path() / "tess-processor-gs-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  fs::path fake = fs::path(tmpl) / "gs";
  {
    std::ofstream f(fake);
    f << "#!/bin/sh\ncat > /dev/null\nprintf 'converted'\n";
  }
  fs::permissions(fake, fs::perms::owner_all);
  // Set only now, because the conversion at the top of the test needs a real Ghostscript.
  setenv("GS_PATH", fake.c_str(), 1);

  PrepareParams params;
  params.PdfA = true;
  params.EncryptionHexKey = kKey;  // manual placement, no digital-twin card: Info and XMP only
  MemoryDocument in(pdfa);
  auto prepared = proc_->PrepareForPAdES(Context::Background(), api::User{}, in, kLink, params);
  // Cleared before the assertion, which may leave the test early.
  unsetenv("GS_PATH");
  ASSERT_TRUE(prepared) << prepared.error().text();
  const std::string out = (*prepared)->bytes();
  ASSERT_NE(out, "converted") << "the prepared document was converted again";
  // Preparation appends its update. If the input has 1000 bytes, the first 1000 bytes of the
  // output must equal it and every change must lie after them.
  EXPECT_EQ(out.substr(0, pdfa.size()), pdfa) << "the earlier bytes stay an exact prefix";
  EXPECT_GT(out.size(), pdfa.size());
  {
    QPDF q;
    // QPDF starts from the last cross-reference section, so this compares the updated Info
    // dictionary with the updated XMP and not the earlier pair.
    q.processMemoryFile("prepared", out.data(), out.size());
    EXPECT_TRUE(PdfA3BShortcutHolds(q));
  }
  fs::path file = fs::path(tmpl) / "prepared.pdf";
  {
    std::ofstream f(file, std::ios::binary);
    f << out;
  }
  // qpdf --check exits with 0 only when it finds neither errors nor warnings. The test needs the
  // qpdf command on the path; a missing one fails here as well.
  EXPECT_EQ(std::system(fmt::format("qpdf --check '{}' > /dev/null 2>&1", file.string()).c_str()), 0);
  auto md = proc_->GetMetadata(**prepared);
  ASSERT_TRUE(md) << md.error().text();
  EXPECT_EQ(md->DocumentOptions.SignaturePlacement, "manual");
  fs::remove_all(tmpl);

  // A document without XMP metadata is prepared without any.
  MemoryDocument plain(pdf("hand"));
  PrepareParams noPdfA;
  noPdfA.EncryptionHexKey = kKey;
  auto plainOut = proc_->PrepareForPAdES(Context::Background(), api::User{}, plain, kLink, noPdfA);
  ASSERT_TRUE(plainOut) << plainOut.error().text();
  const std::string plainBytes = (*plainOut)->bytes();
  QPDF q;
  q.processMemoryFile("plain", plainBytes.data(), plainBytes.size());
  EXPECT_FALSE(q.getRoot().hasKey("/Metadata"));
}

// Each of the first two negative cases changes one value of the accepted form, part 3 to 2 or
// conformance B to U, so both values have to match.
TEST(DeclaresPdfA3B, AttributeAndElementForms) {
  EXPECT_TRUE(DeclaresPdfA3B(R"(<rdf:Description pdfaid:part="3" pdfaid:conformance="B"/>)"));
  EXPECT_TRUE(DeclaresPdfA3B("<pdfaid:part>3</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance>"));
  EXPECT_FALSE(DeclaresPdfA3B(R"(<rdf:Description pdfaid:part="2" pdfaid:conformance="B"/>)"));
  EXPECT_FALSE(DeclaresPdfA3B(R"(<rdf:Description pdfaid:part="3" pdfaid:conformance="U"/>)"));
  EXPECT_FALSE(DeclaresPdfA3B(""));
}

}  // namespace
}  // namespace tess::cli::pdf

/*
 * Tests reading product metadata, opening intact and damaged documents, and hashing whole files.
 * Input documents come either from a sample PDF rewritten by qpdf with a new Info dictionary, or
 * from a small generator that writes objects and a cross-reference table by hand, which allows
 * faults qpdf would not write. Some metadata tests fill an InfoDictionary directly and skip the
 * PDF altogether. The hash tests compare streamed, in-memory and piecewise hashing with fixed
 * digests, the sha512sum tool and a vector file.
 */
#include "pdf/reader/metadata.hpp"

#include <sstream>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf/reader/hash.hpp"
#include "pdf/reader/testutil_test.hpp"

namespace tess::pdf::reader {
namespace {

using testing::pdf;
using testing::pdfDir;
using testing::run;

// A copy of a test PDF whose Info dictionary holds the given string entries (raw bytes).
std::string withInfo(const std::string& base, const std::map<std::string, std::string>& entries, bool noInfo = false) {
  QPDF q;
  q.setSuppressWarnings(true);
  // qpdf reads from this memory on demand instead of copying it, so base has to stay alive until
  // the writer has finished.
  q.processMemoryFile("base", base.data(), base.size());
  auto trailer = q.getTrailer();
  if (noInfo) {
    trailer.removeKey("/Info");
  } else {
    // A fresh dictionary replaces the old one whole, so the sample's own entries cannot influence
    // a test.
    auto info = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
    // Keys come without the slash that qpdf expects in names. The value is stored byte for byte,
    // so the caller chooses the text encoding.
    for (auto& [k, v] : entries) info.replaceKey("/" + k, QPDFObjectHandle::newString(v));
    trailer.replaceKey("/Info", info);
  }
  QPDFWriter w(q);
  w.setOutputMemory();
  w.write();
  // The buffer exists only after write() has run.
  auto buf = w.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

Result<model::PdfMetadata> extract(const std::string& bytes) {
  std::istringstream in(bytes);
  // The stream overload passes its bytes on to the in-memory one, so one call exercises both.
  return ExtractTessellariumMetadataFromDocument(in);
}

const std::string kSalt = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789AbCdEfGhIjKlMnOpQrStUvWxYz01";

TEST(Metadata, PreparedDocumentReadsBackFieldByField) {
  // The private key is one digit short of 64, so reading it back has to show exactly one zero in
  // front.
  std::string pub(130, 'a'), priv = std::string(63, 'b');
  auto bytes = withInfo(pdf("gs.pdf"),
                        {{"TessellariumSalt", kSalt},
                         {"TessellariumEncryptionPublicKey", pub},
                         {"TessellariumEncryptionPrivateKey", priv},
                         // UTF-16BE text string with a byte-order mark
                         {"TessellariumFileUID", std::string("\xFE\xFF\x00\x61\x00\xE9\x00\x31", 8)},
                         {"TessellariumDocumentOptions",
                          R"({"locale":"fr","branding":"zuv","digitalArchive":{"uri":"https://a.example/d/x","addQrCode":true},)"
                          R"("signaturePlacement":"placeholder","signatureCountMax":20,"signaturePageStart":3,"signaturePageEnd":4,)"
                          R"("signaturePageColumns":2,"placeholderPositions":{"ö":{"pageNumber":1,"rectangle":[1,2,3,4]}}})"}});
  auto m = extract(bytes);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->Salt, kSalt);
  EXPECT_EQ(m->ClaimEncryptionPublicKey, pub);
  EXPECT_EQ(m->ClaimEncryptionPrivateKey, "0" + priv);
  // The UTF-16 units 0061, 00E9 and 0031 become "a", an e with acute accent and "1". The literal
  // is split because a hex escape would otherwise take in the digit that follows it.
  EXPECT_EQ(m->FileUID, "a\xC3\xA9" "1");
  const auto& o = m->DocumentOptions;
  EXPECT_EQ(o.Locale, "fr");
  EXPECT_EQ(o.Branding, "zuv");
  EXPECT_EQ(o.DigitalArchiveOptions.Uri, "https://a.example/d/x");
  EXPECT_TRUE(o.DigitalArchiveOptions.AddQrCode);
  EXPECT_EQ(o.SignaturePlacement, "placeholder");
  EXPECT_EQ(o.SignatureCountMax, 20);
  EXPECT_EQ(o.SignaturePageStart, 3);
  EXPECT_EQ(o.SignaturePageEnd, 4);
  EXPECT_EQ(o.SignaturePageColumns, 2);
  ASSERT_EQ(o.PlaceholderPositions.count("\xC3\xB6"), 1u);  // UTF-8 JSON survives undecoded
  EXPECT_EQ(o.PlaceholderPositions.at("\xC3\xB6").Rectangle, (std::vector<double>{1, 2, 3, 4}));
  // The order is part of the result: Keccak-256 first, then SHA-512.
  ASSERT_EQ(m->Hashes.size(), 2u);
  EXPECT_EQ(m->Hashes[0].Source, "whole_document");
  EXPECT_EQ(m->Hashes[0].Algorithm, "Keccak256");
  EXPECT_EQ(m->Hashes[1].Algorithm, "SHA-512");
}

TEST(Metadata, NotPreparedGivesEmptyMetadataAndHashes) {
  // A document can be unprepared in two ways: its Info dictionary lacks the product entries, or it
  // has no Info dictionary at all. Neither is an error.
  for (bool noInfo : {false, true}) {
    auto bytes = withInfo(pdf("gs.pdf"), {{"Title", "x"}}, noInfo);
    auto m = extract(bytes);
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(m->Salt, "");
    EXPECT_EQ(m->ClaimEncryptionPrivateKey, "");
    EXPECT_EQ(m->DocumentOptions, model::DocumentOptions{});
    EXPECT_EQ(m->Hashes, Hash(std::string_view(bytes)));
  }
}

TEST(Metadata, SaltFallbackAndPresence) {
  // Salt and presence are listed apart because they can disagree: a lone empty TessellariumSalt
  // counts as present, yet its salt is "".
  struct Case {
    std::map<std::string, std::string> info;
    std::string salt;
    bool has;
  } cases[] = {
      {{{"tessellarium_salt", "legacy"}}, "legacy", true},
      {{{"TessellariumSalt", ""}, {"tessellarium_salt", "legacy"}}, "legacy", true},
      {{{"TessellariumSalt", ""}}, "", true},
      {{{"TessellariumSalt", "new"}, {"tessellarium_salt", "legacy"}}, "new", true},
      {{{"Title", "t"}}, "", false},
  };
  for (const auto& c : cases) {
    auto bytes = withInfo(pdf("gs.pdf"), c.info);
    std::istringstream in(bytes);
    auto info = ExtractMetadata(in);
    ASSERT_TRUE(info);
    EXPECT_EQ(HasTessellariumSalt(*info), c.has);
    auto m = ExtractTessellariumMetadata(*info);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Salt, c.salt);
  }
}

TEST(Metadata, OptionsFailuresAndLegacyEntries) {
  InfoDictionary bad;
  bad.entries["TessellariumDocumentOptions"] = "{not json";
  // A usable legacy entry sits beside the broken options. If the code fell back to it, the
  // extraction would succeed and the test would notice.
  bad.entries["TessellariumLocale"] = "de";
  auto m = ExtractTessellariumMetadata(bad);
  ASSERT_FALSE(m);  // no legacy fallback for a broken options entry
  EXPECT_FALSE(Is(m.error(), ErrNoDocumentOptions));

  InfoDictionary legacy;
  legacy.entries["TessellariumLocale"] = "de";
  legacy.entries["TessellariumSignaturePlacement"] = "manual";
  legacy.entries["TessellariumDigitalArchiveUri"] = "https://a.example/d/y";
  // Either sign is accepted, and a negative page number is passed on as it stands. The empty
  // maximum below is skipped rather than parsed, which leaves 0.
  legacy.entries["TessellariumSignaturePageStart"] = "+3";
  legacy.entries["TessellariumSignaturePageEnd"] = "-3";
  legacy.entries["TessellariumSignatureMax"] = "";
  auto l = ExtractTessellariumMetadata(legacy);
  ASSERT_TRUE(l) << l.error().text();
  EXPECT_EQ(l->DocumentOptions.Locale, "de");
  EXPECT_EQ(l->DocumentOptions.SignaturePlacement, "manual");
  EXPECT_EQ(l->DocumentOptions.DigitalArchiveOptions.Uri, "https://a.example/d/y");
  EXPECT_EQ(l->DocumentOptions.SignaturePageStart, 3);
  EXPECT_EQ(l->DocumentOptions.SignaturePageEnd, -3);
  EXPECT_EQ(l->DocumentOptions.SignatureCountMax, 0);

  // A single bad number fails the whole extraction, although the other entries are still good.
  legacy.entries["TessellariumSignaturePageStart"] = "x";
  auto x = ExtractTessellariumMetadata(legacy);
  ASSERT_FALSE(x);
  EXPECT_EQ(x.error().text(), "strconv.Atoi: parsing \"x\": invalid syntax");

  auto none = ExtractDocumentOptions(InfoDictionary{});
  ASSERT_FALSE(none);
  EXPECT_TRUE(Is(none.error(), ErrNoDocumentOptions));
  EXPECT_EQ(none.error().text(), "no document options metadata found");
}

TEST(Open, EncryptionVariants) {
  for (const char* name : {"rc4.pdf", "aes128.pdf", "aes256.pdf", "objstm.pdf", "rotated.pdf"}) {
    std::istringstream in(pdf(name));
    auto r = ReadPdf(in);
    ASSERT_TRUE(r) << name << ": " << r.error().text();
    // The fallback -1 makes a failed page count show up as a mismatch instead of being
    // dereferenced.
    EXPECT_EQ(r->document.pageCount().value_or(-1), 1) << name;
  }
  std::istringstream in(pdf("aes256-user.pdf"));
  auto r = CreatePdfReader(in);
  ASSERT_FALSE(r);
  // Callers can tell a wrong password from a damaged file by this marker, so it is checked as well
  // as the text.
  EXPECT_TRUE(Is(r.error(), ErrWrongPassword));
  EXPECT_EQ(r.error().text(), "wrong password");

  auto junk = CreatePdfReader(std::string("hello, not a pdf"));
  EXPECT_FALSE(junk);
}

// A hand-written PDF of the given objects (numbered from 1) and trailer entries, with a correct
// cross-reference table.
std::string handPdf(const std::vector<std::string>& objects, const std::string& trailer,
                    const std::string& header = "%PDF-1.4\n") {
  std::string out = header;
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); i++) {
    // The offset is taken before the object is appended and counts from the first byte of the
    // output, header included.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  // The table has one entry more than there are objects, as entry 0 is the head of the free list.
  // Four objects therefore give "0 5", and the same number as /Size.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto o : offsets) {
    // An entry is exactly 20 bytes, since readers compute its position from the object number: ten
    // digits, a space, five digits, a space, "n", a space and a newline. The 21st byte holds the
    // terminator.
    char line[21];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " " + trailer + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// What no reader takes for a document is refused when it is opened, instead of being read as an
// empty document that preparation would then "succeed" on.
TEST(Open, BrokenDocumentsAreRefused) {
  // Objects 1 to 4 are catalog, page tree, page and Info dictionary. Most cases keep them intact
  // and vary only the trailer or the header.
  const std::vector<std::string> good = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
                                         "<< /Title (t) >>"};
  struct Case {
    const char* name;
    std::string bytes;
    // The exact text is compared, so a document refused for some other reason than the intended
    // one fails the test.
    const char* error;  // nullptr: opens
  } cases[] = {
      {"complete", handPdf(good, "/Root 1 0 R /Info 4 0 R"), nullptr},
      {"text before the header", handPdf(good, "/Root 1 0 R", "garbage line\n%PDF-1.4\n"), nullptr},
      {"no header", handPdf(good, "/Root 1 0 R", "%XYZ-1.4\n"), "not a PDF: no version header"},
      {"no /Root", handPdf(good, "/Info 4 0 R"), "not a PDF: no document catalog"},
      {"/Root naming the Info dictionary", handPdf(good, "/Root 4 0 R"), "not a PDF: no page tree"},
      {"catalog without pages", handPdf({"<< /Type /Catalog >>"}, "/Root 1 0 R"), "not a PDF: no page tree"},
      {"empty", "", "not a PDF: no version header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = CreatePdfReader(c.bytes);
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->pageCount().value_or(-1), 1);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
      // The second way of opening has to refuse the same bytes, or a broken document could still
      // get in through it.
      std::istringstream in(c.bytes);
      EXPECT_FALSE(ReadPdf(in)) << "ReadPdf refuses it too";
    }
  }
}

TEST(Open, PadesSignatures) {
  std::istringstream fields(pdf("fields.pdf"));
  auto yes = HasPadesSignatures(fields);
  // The outer result says whether the document could be read, the inner bool whether it is signed;
  // both need a check.
  ASSERT_TRUE(yes);
  EXPECT_TRUE(*yes);
  std::istringstream plain(pdf("gs.pdf"));
  auto no = HasPadesSignatures(plain);
  ASSERT_TRUE(no);
  EXPECT_FALSE(*no);
}

// Published digests of the empty message and of "abc" (Keccak-256 as Ethereum uses it).
TEST(Hash, KnownDigests) {
  std::istringstream empty("");
  auto h = Hash(empty);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->size(), 2u);
  EXPECT_EQ((*h)[0].Value, "0xc5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  // SHA3-256 uses the same permutation with different padding, so a library's SHA-3 is easily
  // taken for Keccak-256. This line catches that mix-up.
  EXPECT_NE((*h)[0].Value, "0xa7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");  // SHA3-256("")
  EXPECT_EQ((*h)[1].Value,
            "0xcf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd4741"
            "7a81a538327af927da3e");
  EXPECT_EQ(hashKeccak256("abc"), "0x4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
}

TEST(Hash, StreamMatchesSha512sumAcrossChunkBoundaries) {
  // Sizes around the 1 MiB read chunk, and one that goes round the ring of buffers twice.
  for (size_t size : {size_t(1) << 20, (size_t(3) << 20) + 17, (size_t(2) << 20) - 1, (size_t(9) << 20) + 5}) {
    std::string data(size, '\0');
    // The byte is bits 13 to 20 of the product. Moving 1 MiB ahead flips its top bit, so
    // neighbouring chunks differ and hashing them in the wrong order would change the digest.
    for (size_t i = 0; i < size; i++) data[i] = char((i * 2654435761u) >> 13);
    auto path = pdfDir() / "hash.bin";
    testing::writeFile(path, data);
    std::istringstream in(data);
    auto h = Hash(in);
    ASSERT_TRUE(h);
    auto sum = run("sha512sum " + path.string());
    // The tool prints 128 hex digits and then the file name; only the digits are kept.
    EXPECT_EQ((*h)[1].Value, "0x" + sum.substr(0, 128)) << size;
    EXPECT_EQ((*h)[0].Value, hashKeccak256(data)) << size;
  }
}

// Vectors of tests/vectors/generate.mjs (@noble/hashes): streamed and in-memory hashing of
// fixed patterns around the read chunk size.
TEST(Hash, NobleVectors) {
  auto text = testing::readFile(std::filesystem::path(TESS_SOURCE_DIR) / "tests/vectors/reader.json");
  auto j = nlohmann::json::parse(text);
  // Without this check an empty list would run no iterations and pass.
  ASSERT_GE(j["wholeDocument"].size(), 6u);
  for (const auto& v : j["wholeDocument"]) {
    size_t size = v["size"].get<size_t>();
    int start = v["start"].get<int>(), step = v["step"].get<int>();
    std::string data(size, '\0');
    // Each byte is the low eight bits of start + i * step: a start of 250 and a step of 7 would
    // give 250, 1, 8 and so on.
    for (size_t i = 0; i < size; i++) data[i] = char((start + i * size_t(step)) & 0xff);
    std::istringstream in(data);
    auto streamed = Hash(in);
    ASSERT_TRUE(streamed);
    auto memory = Hash(std::string_view(data));
    // Handed over in pieces of uneven sizes (either side of the 136-byte Keccak block, empty
    // ones too), with a Drain between some, as a writer hands over its output.
    PipelinedHash pipelined;
    static constexpr size_t kPieces[] = {1, 0, 135, 136, 137, 4096, 65537, 1 << 20};
    // The empty piece leaves at unchanged but still advances i, so the loop moves on to the next
    // size and ends.
    for (size_t at = 0, i = 0; at < size; ++i) {
      // The last piece is cut to what is left of the data.
      size_t n = std::min(kPieces[i % std::size(kPieces)], size - at);
      pipelined.Add(std::string_view(data).substr(at, n));
      at += n;
      // Drains follow pieces 0, 3, 6 and so on. As 3 and the 8 sizes share no factor, the drains
      // shift to other sizes with each round of a long input.
      if (i % 3 == 0) pipelined.Drain();
    }
    auto piecewise = pipelined.Finish();
    // All three routes have to give the same two digests, so the way the bytes arrive cannot
    // influence the result.
    for (const auto& h : {*streamed, memory, piecewise}) {
      EXPECT_EQ(h[0].Value, "0x" + v["keccak256"].get<std::string>()) << size;
      EXPECT_EQ(h[1].Value, "0x" + v["sha512"].get<std::string>()) << size;
    }
  }
}

}  // namespace
}  // namespace tess::pdf::reader

/*
 * Tests signing a PDF end to end against a throwaway certificate chain, judging the results with
 * outside programs (pdfsig, qpdf, sha512sum, sha256sum, pdftoppm) as well as the program's own
 * reader. The usual path is to prepare a sample PDF, let the fake signer turn a digest into a CMS,
 * write the signed file to the fixture's temporary directory and inspect it there. That directory,
 * with its keys and sample PDFs, is made once and shared by the fixture's tests, so output names
 * must not collide. Smaller tests need no keys: they cover filling the reserved room, turning
 * images, handler selection and JSON.
 */
#include "pdf/writer/pades.hpp"

#include <gtest/gtest.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "pdf/crypt/encoding.hpp"
#include "pdf/reader/metadata.hpp"
#include "pdf/reader/signatures.hpp"
#include "pdf/writer/prepare.hpp"
#include "pdf/writer/testutil_test.hpp"

namespace tess::pdf::writer {
namespace {

using testing::q;
using testing::run;
using testing::kLink;
using testing::kKey;
using testing::shared;

// A test PKI made with the openssl program: root (P-256), intermediate (RSA), and two signer
// leaves (RSA and P-256); plus the sample PDFs of tests/pdfs/make.sh.
class PadesTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the fixture, since making RSA keys and sample PDFs is slow.
  // The commands run in a subshell under "set -e", so the first one that fails ends the script and
  // its status reaches the assertion below; the "cd" stays inside that subshell too.
  static void SetUpTestSuite() {
    dir_ = new testing::TempDir();
    const auto& d = *dir_;
    // Both extension files must exist before the script runs, as "openssl x509 -extfile" reads
    // them. CA:TRUE with keyCertSign lets the intermediate issue the leaves; the leaves get
    // CA:FALSE and signing usages.
    testing::writeFile(d / "ca.ext", "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n");
    testing::writeFile(d / "leaf.ext", "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n");
    std::string p = d.path().string();
    // The first placeholder is the temporary directory, the second the source tree that holds
    // make.sh. "-nodes" leaves the keys unencrypted, so they can be read later without a password.
    // The order follows the chain: each issuer's certificate and key must exist before it signs
    // the next request.
    std::string script = fmt::format(
        "(set -e; cd '{}'; "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout root.key -out root.pem "
        "-subj '/CN=Test Root' -days 30 -addext basicConstraints=critical,CA:TRUE "
        "-addext keyUsage=critical,keyCertSign,cRLSign; "
        "openssl req -newkey rsa:2048 -nodes -keyout int.key -out int.csr -subj '/CN=Test Intermediate'; "
        "openssl x509 -req -in int.csr -CA root.pem -CAkey root.key -set_serial 2 -days 30 -extfile ca.ext -out int.pem; "
        "openssl req -newkey rsa:2048 -nodes -keyout rsa.key -out rsa.csr -subj '/CN=Alice RSA'; "
        "openssl x509 -req -in rsa.csr -CA int.pem -CAkey int.key -set_serial 3 -days 30 -extfile leaf.ext -out rsa.pem; "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key -out ec.csr -subj '/CN=Bob EC'; "
        "openssl x509 -req -in ec.csr -CA int.pem -CAkey int.key -set_serial 4 -days 30 -extfile leaf.ext -out ec.pem; "
        "bash '{}/tests/pdfs/make.sh' pdfs)",
        p, TESS_SOURCE_DIR);
    auto r = run(script);
    ASSERT_EQ(r.status, 0) << r.out;
  }
  static void TearDownTestSuite() {
    // The directory is held by a raw pointer, so it has to be deleted here; its lifetime spans the
    // tests of the fixture, not one test.
    delete dir_;
    dir_ = nullptr;
  }

  static std::string file(const std::string& name) { return testing::readFile(*dir_ / name); }
  static const testing::TempDir& dir() { return *dir_; }

  // Base64 DER of a PEM certificate.
  static std::string certB64(const std::string& name) {
    std::string pem = file(name);
    // 28 is the length of the BEGIN line with its newline (27 + 1), so b is the first base64
    // character.
    auto b = pem.find("-----BEGIN CERTIFICATE-----\n") + 28;
    auto e = pem.find("-----END CERTIFICATE-----");
    std::string b64;
    // PEM wraps its base64 over several lines, while SignatureState expects one unbroken text for
    // each item.
    for (char c : pem.substr(b, e - b)) {
      if (c != '\n' && c != '\r') b64 += c;
    }
    return b64;
  }

 private:
  static inline testing::TempDir* dir_ = nullptr;
};

// A remote signer: builds a detached CMS (signed attributes: content type, message digest,
// signing-certificate-v2) from the digest alone, as the platform does.
struct FakeSigner {
  // PEM texts, not file names, in the order the tests' brace initialisers use. Only the first
  // certificate of chainPem is read, so it should hold the one that issued the signer.
  std::string certPem, keyPem, chainPem;
  // Chooses the CMS digest algorithm and, in callback(), which of the two digests is signed. A
  // test that calls sign() directly must pass the digest that matches: SHA-256 when this is false.
  bool useSha512 = false;

  // Never sees the document: the given digest becomes the messageDigest attribute, and the key
  // signs the set of signed attributes. Returns the DER of the CMS, or an error if a PEM text
  // can't be read or a CMS step fails.
  Result<std::string> sign(const std::string& digestHex) const {
    // BIO_new_mem_buf doesn't copy the text, so the string must outlive the BIO. Here the strings
    // are members and the BIOs are freed before the method goes on to sign.
    auto bio = [](const std::string& s) { return BIO_new_mem_buf(s.data(), int(s.size())); };
    BIO* cb = bio(certPem);
    BIO* kb = bio(keyPem);
    BIO* ib = bio(chainPem);
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    X509* inter = PEM_read_bio_X509(ib, nullptr, nullptr, nullptr);
    BIO_free(cb);
    BIO_free(kb);
    BIO_free(ib);
    std::string out;
    std::string digest;
    // Turns two hex digits into one byte, so "30ab" becomes 0x30 0xab. The attribute must hold the
    // raw digest (32 or 64 bytes), not its hex text.
    for (std::size_t i = 0; i + 1 < digestHex.size(); i += 2) digest += char(std::stoi(digestHex.substr(i, 2), nullptr, 16));
    const EVP_MD* md = useSha512 ? EVP_sha512() : EVP_sha256();
    // CMS_PARTIAL keeps the structure open, so that no content is digested and the signer can be
    // completed by hand below. CMS_DETACHED leaves the content out, and CMS_BINARY prevents any
    // line-ending conversion.
    CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_PARTIAL | CMS_DETACHED | CMS_BINARY);
    bool ok = cms != nullptr && cert != nullptr && key != nullptr && inter != nullptr;
    // CMS_CADES adds the signing-certificate attribute. CMS_PARTIAL is needed here as well, or
    // OpenSSL would try to finish the signer before its digest attribute is set. The signer's own
    // certificate goes into the CMS because CMS_NOCERTS isn't given.
    CMS_SignerInfo* si = ok ? CMS_add1_signer(cms, cert, key, md, CMS_PARTIAL | CMS_BINARY | CMS_NOSMIMECAP | CMS_CADES)
                            : nullptr;
    // The order matters: CMS_SignerInfo_sign signs the attributes as they stand, so content type
    // and message digest must be added first. The length -1 tells OpenSSL that the value is an
    // ASN.1 object and not a byte buffer. The && chain stops at the first step that fails.
    ok = ok && si != nullptr && CMS_add1_cert(cms, inter) == 1 &&
         CMS_signed_add1_attr_by_NID(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data), -1) == 1 &&
         CMS_signed_add1_attr_by_NID(si, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING, digest.data(),
                                     int(digest.size())) == 1 &&
         CMS_SignerInfo_sign(si) == 1 && CMS_set_detached(cms, 1) == 1;
    if (ok) {
      unsigned char* der = nullptr;
      // With a null pointer passed in, OpenSSL allocates the DER buffer itself, hence the
      // OPENSSL_free after the copy.
      int n = i2d_CMS_ContentInfo(cms, &der);
      if (n > 0) out.assign(reinterpret_cast<char*>(der), std::size_t(n));
      OPENSSL_free(der);
    }
    // The free functions accept null, so this one cleanup serves both success and a failure part
    // of the way through. The CMS holds its own references to the certificates (the "add1" calls),
    // so both sides release theirs.
    CMS_ContentInfo_free(cms);
    X509_free(cert);
    X509_free(inter);
    EVP_PKEY_free(key);
    if (out.empty()) {
      ERR_print_errors_fp(stderr);
      return fail("fake signer failed");
    }
    return out;
  }

  // The returned callback keeps a pointer to this signer and to seen512, so both must outlive it;
  // the state is captured by value. seen512 receives the SHA-512 digest even when the SHA-256 one
  // is signed.
  SigningCallback callback(std::optional<SignatureState> state = std::nullopt, std::string* seen512 = nullptr) const {
    return [this, state, seen512](const std::string& h512, const std::string& h256) -> Result<SignatureComponents> {
      if (seen512 != nullptr) *seen512 = h512;
      auto cms = sign(useSha512 ? h512 : h256);
      if (!cms) return fail(cms.error());
      return SignatureComponents{*cms, state};
    };
  }
};

// Room for two signatures, so that a document prepared once can be signed by two people in turn.
// The placement decides what a position must carry later: a page and coordinates for "manual", a
// name for "placeholder", nothing for "additional_page".
model::DocumentOptions docOptions(std::string placement) {
  model::DocumentOptions o;
  o.SignaturePlacement = std::move(placement);
  o.SignatureCount = 2;
  o.DigitalArchiveOptions.Uri = kLink;
  o.DigitalArchiveOptions.EncryptionKey = kKey;
  return o;
}

model::SignatureOptions signer(std::string name) {
  model::SignatureOptions o;
  o.Name = std::move(name);
  o.LegalWeight = "aes";
  o.AddDate = true;
  o.FreeTextLineOne = "Board member";
  return o;
}

struct PdfSig {
  int count = 0;   // signatures found
  int valid = 0;   // "Signature is Valid."
  int total = 0;   // "Total document signed"
  std::string out;
};

// Judges by the text of the report, not by the exit status. The numbers are counts over all
// signatures of the file: valid equal to count means every one verified, while total counts those
// that reach the end of the file.
PdfSig pdfsig(const std::filesystem::path& p) {
  PdfSig s;
  s.out = run("pdfsig " + q(p)).out;
  auto count = [&](std::string_view needle) {
    int n = 0;
    for (auto at = s.out.find(needle); at != std::string::npos; at = s.out.find(needle, at + 1)) ++n;
    return n;
  };
  s.count = count("Signature #");
  s.valid = count("Signature Validation: Signature is Valid.");
  s.total = count("Total document signed");
  return s;
}

// Looks at the text as well as the status, so a file that qpdf can read only with a warning also
// fails.
void expectQpdfCheck(const std::filesystem::path& p) {
  auto check = run("qpdf --check " + q(p));
  EXPECT_EQ(check.status, 0) << p << ": " << check.out;
  EXPECT_EQ(check.out.find("WARNING"), std::string::npos) << check.out;
}

TEST_F(PadesTest, TwoSignaturesAndADssStayValidForEveryProducer) {
  // One signer uses an RSA key over SHA-512, the other a P-256 key over SHA-256, so the two
  // signatures in each document exercise both digests and both key types.
  FakeSigner rsa{file("rsa.pem"), file("rsa.key"), file("int.pem"), true};
  FakeSigner ec{file("ec.pem"), file("ec.key"), file("int.pem"), false};
  for (const char* name : {"gs", "objstm", "rotated", "rc4", "aes128", "aes256"}) {
    SCOPED_TRACE(name);
    std::string in = file(std::string("pdfs/") + name + ".pdf");
    ASSERT_FALSE(in.empty());
    auto prepared = PrepareForSigning(Context::Background(), shared(in), docOptions("additional_page"));
    ASSERT_TRUE(prepared) << prepared.error().text();
    auto base = dir() / (std::string(name) + "-0.pdf");
    testing::writeFile(base, prepared->data);

    // First signature: the whole document up to its end is covered.
    std::string seen;
    // An empty position is enough here, because with "additional_page" the writer finds the place
    // for the card itself.
    auto one = AddPDFSignature(Context::Background(), shared(prepared->data), rsa.callback(std::nullopt, &seen),
                               signer("Alice"), {});
    ASSERT_TRUE(one) << one.error().text();
    EXPECT_EQ(one->substr(0, prepared->data.size()), prepared->data) << "the prepared bytes stay a prefix";
    auto p1 = dir() / (std::string(name) + "-1.pdf");
    testing::writeFile(p1, *one);
    expectQpdfCheck(p1);
    auto s1 = pdfsig(p1);
    EXPECT_EQ(s1.count, 1) << s1.out;
    EXPECT_EQ(s1.valid, 1) << s1.out;
    EXPECT_EQ(s1.total, 1) << s1.out;

    // Second signature through prepare and finalise: both valid, the second covers everything.
    auto res = reader::CreatePdfReader(*one);
    ASSERT_TRUE(res);
    auto fields = reader::GetTessellariumSignatureFields(*res);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].slot, 1);
    // The name is built from the page and the slot, so slot 1 on page 3 would be
    // "ts_sig;v1;p3;s1".
    EXPECT_EQ(fields[0].name, fmt::format("ts_sig;v1;p{};s1", fields[0].page));

    auto prep = AddPdfSignaturePrepare(Context::Background(), shared(*one), {}, signer("Bob"));
    ASSERT_TRUE(prep) << prep.error().text();
    // The algorithm comes first, then the source. It has to be SHA-256, since this signer's
    // useSha512 is false; another digest would give a CMS that doesn't verify.
    auto cms = ec.sign(prep->hashes.GetHash("SHA-256", "pades"));
    ASSERT_TRUE(cms);
    auto two = AddPdfSignatureFinalize(Context::Background(), prep->data, prep->position, std::nullopt, *cms);
    ASSERT_TRUE(two) << two.error().text();
    // The first signature covers the bytes of *one, so the second may only append. One changed
    // byte before that point would invalidate the first.
    EXPECT_EQ(two->substr(0, one->size()), *one);
    auto p2 = dir() / (std::string(name) + "-2.pdf");
    testing::writeFile(p2, *two);
    expectQpdfCheck(p2);
    auto s2 = pdfsig(p2);
    EXPECT_EQ(s2.count, 2) << s2.out;
    EXPECT_EQ(s2.valid, 2) << s2.out;
    // Only one of the two: the first signature ends at its own revision, and just the second
    // reaches the new end of the file.
    EXPECT_EQ(s2.total, 1) << s2.out;
    auto again = reader::CreatePdfReader(*two);
    ASSERT_TRUE(again);
    EXPECT_EQ(reader::GetCurrentSignaturePageNoAndCount(*again).second, 2);

    // The validation material in its own update, which no signature covers.
    SignatureState st;
    st.SigningCertsB64 = {certB64("ec.pem")};
    // The intermediate is listed twice on purpose. With the signer's certificate that makes four
    // items but three distinct ones, the count expected in /Certs below.
    st.OtherCertsB64 = {certB64("int.pem"), certB64("root.pem"), certB64("int.pem")};
    auto dss = AddDss(Context::Background(), shared(*two), st.AllCRLsB64, st.AllOCSPsB64, st.SigningCertsB64,
                      st.OtherCertsB64);
    ASSERT_TRUE(dss) << dss.error().text();
    EXPECT_EQ(dss->substr(0, two->size()), *two);
    auto p3 = dir() / (std::string(name) + "-3.pdf");
    testing::writeFile(p3, *dss);
    expectQpdfCheck(p3);
    auto s3 = pdfsig(p3);
    EXPECT_EQ(s3.valid, 2) << s3.out;
    // The store is appended after the range of the second signature, so neither reaches the end of
    // the file any more, yet both still verify.
    EXPECT_EQ(s3.total, 0) << s3.out;
    auto withDss = reader::CreatePdfReader(*dss);
    ASSERT_TRUE(withDss);
    QPDFObjectHandle store = withDss->qpdf().getRoot().getKey("/DSS");
    ASSERT_TRUE(store.isDictionary());
    EXPECT_EQ(store.getKey("/Certs").getArrayNItems(), 3) << "the repeated certificate is stored once";
    EXPECT_TRUE(store.getKey("/VRI").isDictionary());

    // The same material again adds nothing new to the store.
    auto dss2 = AddDss(Context::Background(), shared(*dss), {}, {}, st.SigningCertsB64, {});
    ASSERT_TRUE(dss2);
    auto r2 = reader::CreatePdfReader(*dss2);
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->qpdf().getRoot().getKey("/DSS").getKey("/Certs").getArrayNItems(), 3);
  }
}

// The signature dictionary of the document's n-th form field (0-based).
QPDFObjectHandle signatureOf(QPDF& q, int n) {
  // The result is a handle into the QPDF object, so that document must stay alive while the
  // dictionary is used. Fields come in the order of the form's array, here the order of signing.
  return q.getRoot().getKey("/AcroForm").getKey("/Fields").getArrayItem(n).getKey("/V");
}

TEST_F(PadesTest, ValidateVerifiesTheSignedBytes) {
  FakeSigner rsa{file("rsa.pem"), file("rsa.key"), file("int.pem"), true};
  auto prepared = PrepareForSigning(Context::Background(), shared(file("pdfs/gs.pdf")), docOptions("additional_page"));
  ASSERT_TRUE(prepared) << prepared.error().text();
  auto signedPdf = AddPDFSignature(Context::Background(), shared(prepared->data), rsa.callback(), signer("Alice"), {});
  ASSERT_TRUE(signedPdf) << signedPdf.error().text();
  auto doc = reader::CreatePdfReader(*signedPdf);
  ASSERT_TRUE(doc);
  QPDFObjectHandle sig = signatureOf(doc->qpdf(), 0);
  ASSERT_TRUE(sig.isDictionary());
  EXPECT_FALSE(TessellariumSignatureHandler::IsApplicable(sig)) << "written as ETSI.CAdES.detached";

  // The same path a checker takes: cut the covered bytes out of the file by /ByteRange, then
  // verify the CMS in /Contents over them. Validate is called directly although IsApplicable
  // refuses this sub-filter.
  auto content = SignedContent(sig, *signedPdf);
  ASSERT_TRUE(content) << content.error().text();
  auto valid = TessellariumSignatureHandler::Validate(sig, *content);
  ASSERT_TRUE(valid) << valid.error().text();
  EXPECT_EQ(*valid, (SignatureValidation{.Signed = true, .Verified = true}));

  // One byte of the signed range changed (early in the first range, and the last byte of the
  // second): the same signature no longer verifies.
  for (std::size_t at : {std::size_t(20), signedPdf->size() - 1}) {
    SCOPED_TRACE(at);
    std::string changed = *signedPdf;
    // Flipping one bit keeps the length, so the byte range of the unchanged dictionary still fits
    // the altered copy and only the content differs.
    changed[at] ^= 0x01;
    auto changedContent = SignedContent(sig, changed);
    ASSERT_TRUE(changedContent);
    auto invalid = TessellariumSignatureHandler::Validate(sig, *changedContent);
    // A mismatch comes back as an error, not as a result with Verified = false, so callers have to
    // check the Result first.
    ASSERT_FALSE(invalid);
    EXPECT_NE(invalid.error().text().find("signature verification failed"), std::string::npos) << invalid.error().text();
  }

  // Contents that are no CMS, and a byte range past the end of the document.
  auto garbage = sig.shallowCopy();
  // Replaces the key in a shallow copy, so that sig keeps its real /Contents for the last check
  // below.
  garbage.replaceKey("/Contents", QPDFObjectHandle::newString(std::string(64, '\0')));
  auto unparsed = TessellariumSignatureHandler::Validate(garbage, *content);
  ASSERT_FALSE(unparsed);
  EXPECT_NE(unparsed.error().text().find("unable to parse PKCS #7 signature"), std::string::npos);
  // In a document cut to 100 bytes the ranges run past the end; that must be an error and not a
  // shortened content.
  EXPECT_FALSE(SignedContent(sig, std::string_view(*signedPdf).substr(0, 100)));
}

TEST_F(PadesTest, DigestsCoverTheByteRangesAndEmbeddingTouchesOnlyTheContents) {
  auto prepared = PrepareForSigning(Context::Background(), shared(file("pdfs/gs.pdf")), docOptions("additional_page"));
  ASSERT_TRUE(prepared);
  auto prep = AddPdfSignaturePrepare(Context::Background(), shared(prepared->data), {}, signer("Alice"));
  ASSERT_TRUE(prep) << prep.error().text();
  // The order is fixed as SHA-512, then SHA-256; the comparisons further down index the list by
  // it.
  ASSERT_EQ(prep->hashes.size(), 2u);
  EXPECT_EQ(prep->hashes[0].Algorithm, "SHA-512");
  EXPECT_EQ(prep->hashes[1].Algorithm, "SHA-256");
  EXPECT_EQ(prep->hashes[0].Source, "pades");
  const auto& d = prep->data;
  auto [start, end] = prep->position;
  EXPECT_EQ(d[std::size_t(start)], '<');
  // 2 * 32767 hex digits plus the two angle brackets make 65536. End is one past the ">", so the
  // brackets lie outside the digested ranges together with the digits.
  EXPECT_EQ(end - start, 65536);
  EXPECT_EQ(d.substr(std::size_t(start) + 1, 65534), std::string(65534, '0'));
  // The digests against the coreutils programs over the two ranges.
  testing::writeFile(dir() / "covered.bin", d.substr(0, std::size_t(start)) + d.substr(std::size_t(end)));
  auto s512 = run("sha512sum " + q(dir() / "covered.bin"), false).out;
  auto s256 = run("sha256sum " + q(dir() / "covered.bin"), false).out;
  // The programs print the hex digest first and the file name after it: 128 digits for 64 bytes,
  // 64 digits for 32 bytes.
  EXPECT_EQ(s512.substr(0, 128), prep->hashes[0].Value);
  EXPECT_EQ(s256.substr(0, 64), prep->hashes[1].Value);
  // The reserved document reads, and its /ByteRange names exactly these ranges.
  auto rd = reader::CreatePdfReader(d);
  ASSERT_TRUE(rd);
  testing::writeFile(dir() / "reserved.pdf", d);
  expectQpdfCheck(dir() / "reserved.pdf");

  // Exactly the room: 32767 bytes fit, one more does not.
  std::string big(kEmptySignatureSize, '\xab');
  auto fits = AddPdfSignatureFinalize(Context::Background(), d, prep->position, std::nullopt, big);
  ASSERT_TRUE(fits) << fits.error().text();
  // Without a state no update is appended, so the size must not change at all.
  ASSERT_EQ(fits->size(), d.size());
  EXPECT_EQ(fits->substr(0, std::size_t(start)), d.substr(0, std::size_t(start)));
  EXPECT_EQ(fits->substr(std::size_t(end)), d.substr(std::size_t(end)));
  EXPECT_EQ(fits->substr(std::size_t(start), 5), "<abab");
  // At full width the last signature byte stands right before the closing bracket, with no zero
  // padding left.
  EXPECT_EQ(fits->substr(std::size_t(end) - 3, 3), "ab>");
  auto tooLong = AddPdfSignatureFinalize(Context::Background(), d, prep->position, std::nullopt, big + "x");
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().text(), "signature is too long");
  // Moving the start by one makes it point at a digit instead of "<". The position must name the
  // reserved string exactly, or nothing is written.
  auto wrongPlace = AddPdfSignatureFinalize(Context::Background(), d, {start + 1, end}, std::nullopt, "x");
  EXPECT_FALSE(wrongPlace);

  // Validation material with only empty lists still writes an (empty) store.
  auto empty = AddPdfSignatureFinalize(Context::Background(), d, prep->position, SignatureState{}, "\x30\x00");
  ASSERT_TRUE(empty) << empty.error().text();
  // An empty state isn't the same as no state: it still appends an update, whereas std::nullopt
  // above left the size as it was.
  EXPECT_GT(empty->size(), d.size());
  auto re = reader::CreatePdfReader(*empty);
  ASSERT_TRUE(re);
  EXPECT_TRUE(re->qpdf().getRoot().getKey("/DSS").getKey("/VRI").isDictionary());
  // The blank and the "!" are outside the base64 alphabet. One item that can't be decoded fails
  // the whole call instead of being skipped.
  auto badCrl = AddDss(Context::Background(), shared(d), {"not base64!"}, {}, {}, {});
  ASSERT_FALSE(badCrl);
}

// Whatever width the reservation has, the signature fills it up to its closing ">" and never
// cuts it.
TEST(AddPdfSignatureFinalize, FillsExactlyTheReservedString) {
  // Not a PDF at all: without a state the finalisation only writes in place. "<" is at index 2 and
  // ">" at 7, so [2, 8) holds four digits, room for two bytes.
  const std::string reserved = "ab<0000>cd";
  const model::SignatureBytesPosition at{2, 8};
  struct Case {
    std::string signature;
    const char* want;  // nullptr: refused
  };
  // One byte 01 is padded with zeros to 0100, and an empty signature leaves the zeros alone. Three
  // bytes would need six digits where there are four, so they are refused.
  for (const Case& c : {Case{"\x01\x02", "ab<0102>cd"}, Case{"\x01", "ab<0100>cd"}, Case{"", "ab<0000>cd"},
                        Case{"\x01\x02\x03", nullptr}}) {
    SCOPED_TRACE(c.signature.size());
    auto out = AddPdfSignatureFinalize(Context::Background(), reserved, at, std::nullopt, c.signature);
    if (c.want == nullptr) {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().text(), "signature is too long");
    } else {
      ASSERT_TRUE(out) << out.error().text();
      EXPECT_EQ(*out, c.want);
    }
  }
}

TEST_F(PadesTest, ByteRangeParsing) {
  EXPECT_EQ(parseByteRange(QPDFObjectHandle::newNull()).error().text(), "byte range cannot be nil");
  EXPECT_EQ(parseByteRange(QPDFObjectHandle::parse("[0 1 2]")).error().text(), "invalid byte range length");
  // The length is right but the third entry is a name, so each entry's type is checked as well as
  // the count.
  EXPECT_EQ(parseByteRange(QPDFObjectHandle::parse("[0 1 /x 3]")).error().text(), "invalid byte range value");
  auto r = parseByteRange(QPDFObjectHandle::parse("[0 10 30 5]"));
  ASSERT_TRUE(r);
  // The second pair turns from offset and length into start and end: 30 and 5 become 30 and 35.
  EXPECT_EQ(*r, (std::array<std::int64_t, 4>{0, 10, 30, 35}));
}

TEST_F(PadesTest, ManualPlacementOnARotatedPageTurnsTheCard) {
  FakeSigner rsa{file("rsa.pem"), file("rsa.key"), file("int.pem"), false};
  auto prepared = PrepareForSigning(Context::Background(), shared(file("pdfs/rotated.pdf")), docOptions("manual"));
  ASSERT_TRUE(prepared) << prepared.error().text();
  model::SignaturePosition pos;
  pos.PageNo = 1;
  pos.Llx = 100;
  pos.Lly = 100;
  pos.Height = 60;
  model::SignaturePosition nowhere = pos;
  // The sample has no page 9; a page outside the document is refused, not moved to one that
  // exists.
  nowhere.PageNo = 9;
  EXPECT_FALSE(AddPDFSignature(Context::Background(), shared(prepared->data), rsa.callback(), signer("Alice"), nowhere));
  auto out = AddPDFSignature(Context::Background(), shared(prepared->data), rsa.callback(), signer("Alice"), pos);
  ASSERT_TRUE(out) << out.error().text();
  auto p = dir() / "manual-rotated.pdf";
  testing::writeFile(p, *out);
  expectQpdfCheck(p);
  auto s = pdfsig(p);
  EXPECT_EQ(s.valid, 1) << s.out;
  auto rd = reader::CreatePdfReader(*out);
  ASSERT_TRUE(rd);
  auto fields = reader::GetTessellariumSignatureFields(*rd);
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].name, "ts_sig;v1;p1;s1");
  // On a page shown turned by 90 degrees the field is 60 wide and 150 high in page space, and the
  // card image is turned with it (taller than wide).
  QPDFObjectHandle widget = rd->qpdf().getRoot().getKey("/AcroForm").getKey("/Fields").getArrayItem(0);
  auto rect = widget.getKey("/Rect").getArrayAsRectangle();
  // Only the height of 60 was asked for. The card is 2.5 times as wide as high (150 by 60), and
  // the quarter turn swaps the two sides in page space.
  EXPECT_NEAR(rect.urx - rect.llx, 60, 0.01);
  EXPECT_NEAR(rect.ury - rect.lly, 150, 0.01);
  // The image hangs several levels down: the widget's normal appearance /N is a form XObject, a
  // stream, so getDict() is needed to get at its resources.
  QPDFObjectHandle img = widget.getKey("/AP").getKey("/N").getDict().getKey("/Resources").getKey("/XObject").getKey("/Im0");
  EXPECT_EQ(img.getDict().getKey("/Width").getIntValue(), 166);
  EXPECT_EQ(img.getDict().getKey("/Height").getIntValue(), 416);
  // Renders the page with a second PDF program to see that the turned appearance can be drawn;
  // only the exit status is checked, not the picture.
  auto png = run(fmt::format("pdftoppm -png -r 72 -f 1 -l 1 {} {}", q(p), q(dir() / "manual-rotated")));
  EXPECT_EQ(png.status, 0) << png.out;
}

// However large the document asks the card to be, its raster is no finer than the page at
// 300 dpi; the field keeps the asked size.
TEST_F(PadesTest, CardRasterIsCappedByThePage) {
  FakeSigner rsa{file("rsa.pem"), file("rsa.key"), file("int.pem"), false};
  auto prepared = PrepareForSigning(Context::Background(), shared(file("pdfs/gs.pdf")), docOptions("manual"));
  ASSERT_TRUE(prepared) << prepared.error().text();
  model::SignaturePosition pos;
  pos.PageNo = 1;
  pos.Llx = 0;
  pos.Lly = 0;
  pos.Height = 1728;  // 24 by 60 inches
  auto out = AddPDFSignature(Context::Background(), shared(prepared->data), rsa.callback(), signer("Alice"), pos);
  ASSERT_TRUE(out) << out.error().text();
  auto rd = reader::CreatePdfReader(*out);
  ASSERT_TRUE(rd);
  QPDFObjectHandle widget = rd->qpdf().getRoot().getKey("/AcroForm").getKey("/Fields").getArrayItem(0);
  auto rect = widget.getKey("/Rect").getArrayAsRectangle();
  // 1728 * 2.5 = 4320 points: the field isn't cut down to the page, only the image behind it is.
  EXPECT_NEAR(rect.urx - rect.llx, 4320, 0.01);
  QPDFObjectHandle img = widget.getKey("/AP").getKey("/N").getDict().getKey("/Resources").getKey("/XObject").getKey("/Im0");
  // The sample page is A4 (842 points high): 3508 pixels at 300 dpi.
  EXPECT_EQ(img.getDict().getKey("/Width").getIntValue(), 3508);
  // The cap keeps the card's proportions: 3508 / 2.5 = 1403.2, stored as 1403. At 300 dpi, 60
  // inches would otherwise take 18000 pixels.
  EXPECT_EQ(img.getDict().getKey("/Height").getIntValue(), 1403);
}

TEST_F(PadesTest, PlaceholderPlacement) {
  FakeSigner ec{file("ec.pem"), file("ec.key"), file("int.pem"), false};
  auto prepared = PrepareForSigning(Context::Background(), shared(file("pdfs/gs.pdf")), docOptions("placeholder"));
  ASSERT_TRUE(prepared) << prepared.error().text();
  model::SignaturePosition none;
  // The default position that suffices for "additional_page" is an error here, since nothing says
  // which placeholder is meant.
  auto missing = AddPDFSignature(Context::Background(), shared(prepared->data), ec.callback(), signer("A"), none);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "placeholder name required for SignaturePlacementPlaceholder");
  model::SignaturePosition unknown;
  unknown.Placeholder = "nope";
  auto notFound = AddPDFSignature(Context::Background(), shared(prepared->data), ec.callback(), signer("A"), unknown);
  ASSERT_FALSE(notFound);
  EXPECT_EQ(notFound.error().text(), "signature placeholder 'nope' not found in document metadata");

  model::SignaturePosition pos;
  pos.Placeholder = "gs1";
  auto out = AddPDFSignature(Context::Background(), shared(prepared->data), ec.callback(), signer("A"), pos);
  ASSERT_TRUE(out) << out.error().text();
  auto p = dir() / "placeholder.pdf";
  testing::writeFile(p, *out);
  expectQpdfCheck(p);
  auto s = pdfsig(p);
  EXPECT_EQ(s.valid, 1) << s.out;
  EXPECT_EQ(s.total, 1) << s.out;
  // Reads the metadata from the signed file, not the prepared one, so this also shows that the
  // stored positions survive the signing update. The stream form of the reader is used.
  std::istringstream ss(*out);
  auto md = reader::ExtractMetadata(ss);
  ASSERT_TRUE(md);
  auto opts = reader::ExtractDocumentOptions(*md);
  ASSERT_TRUE(opts);
  auto rd = reader::CreatePdfReader(*out);
  ASSERT_TRUE(rd);
  QPDFObjectHandle widget = rd->qpdf().getRoot().getKey("/AcroForm").getKey("/Fields").getArrayItem(0);
  auto rect = widget.getKey("/Rect").getArrayAsRectangle();
  // Same order as the field's rectangle, so [0] is the left edge and [3] the top. Those two edges
  // are compared because the card is anchored at the upper left; the other two are left unchecked.
  const auto& stored = opts->PlaceholderPositions.at("gs1").Rectangle;
  EXPECT_NEAR(rect.llx, stored[0], 0.01);
  EXPECT_NEAR(rect.ury, stored[3], 0.01);

  // The callback's failure comes back unchanged.
  SigningCallback refuse = [](const std::string&, const std::string&) -> Result<SignatureComponents> {
    return fail("platform refused");
  };
  auto refused = AddPDFSignature(Context::Background(), shared(prepared->data), refuse, signer("A"), pos);
  ASSERT_FALSE(refused);
  // Compared as a whole, so a prefix added on the way back from the callback would fail the test.
  EXPECT_EQ(refused.error().text(), "platform refused");
}

TEST(RotateImage, QuarterTurns) {
  Image img;
  img.width = 2;
  img.height = 1;
  // Two RGBA pixels side by side, the left one all 1 and the right one all 2, so a single channel
  // is enough to tell where each pixel went.
  img.rgba = {1, 1, 1, 1, 2, 2, 2, 2};
  Image cw = RotateImage(img, 90);
  ASSERT_EQ(cw.width, 1);
  ASSERT_EQ(cw.height, 2);
  EXPECT_EQ(cw.at(0, 0).r, 1);  // the left end goes to the top
  Image ccw = RotateImage(img, -90);
  EXPECT_EQ(ccw.at(0, 0).r, 2);  // the right end goes to the top
  Image half = RotateImage(img, 180);
  EXPECT_EQ(half.at(0, 0).r, 2);
  // A full turn must give back the same pixels in the same order.
  EXPECT_EQ(RotateImage(img, 360).rgba, img.rgba);
}

}  // namespace
}  // namespace tess::pdf::writer

namespace tess::pdf::writer {
namespace {

// Both names have to match, exactly and with their case. Each row changes one or both of them from
// an accepted pair, so a check that looked at only one would fail.
TEST(TessellariumSignatureHandler, IsApplicableOnlyToDetachedPkcs7OfTheAdobeFilters) {
  struct Case {
    const char* filter;     // nullptr: no /Filter
    const char* subFilter;  // nullptr: no /SubFilter
    bool applicable;
  } cases[] = {
      {"/Adobe.PPKLite", "/adbe.pkcs7.detached", true},
      {"/Adobe.PPKMS", "/adbe.pkcs7.detached", true},
      {"/Adobe.PPKLite", "/ETSI.CAdES.detached", false},  // this writer's own signatures
      {"/Adobe.PPKMS", "/ETSI.CAdES.detached", false},
      {"/Adobe.PPKLite", "/adbe.pkcs7.sha1", false},
      {"/Adobe.PPKLite", "/adbe.x509.rsa_sha1", false},
      {"/Entrust.PPKEF", "/adbe.pkcs7.detached", false},
      {"/adobe.ppklite", "/adbe.pkcs7.detached", false},  // names are case-sensitive
      {"/Adobe.PPKLite", nullptr, false},
      {nullptr, "/adbe.pkcs7.detached", false},
      {nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.filter ? c.filter : "-") + " " + (c.subFilter ? c.subFilter : "-"));
    auto sig = QPDFObjectHandle::newDictionary();
    // A null entry leaves the key out altogether, which is how a missing filter looks in a real
    // dictionary.
    if (c.filter) sig.replaceKey("/Filter", QPDFObjectHandle::newName(c.filter));
    if (c.subFilter) sig.replaceKey("/SubFilter", QPDFObjectHandle::newName(c.subFilter));
    EXPECT_EQ(TessellariumSignatureHandler::IsApplicable(sig), c.applicable);
  }
  // Texts where names belong, and no dictionary at all.
  auto strings = QPDFObjectHandle::newDictionary();
  // The same letters as strings: a string object isn't a name, so equal text must not be enough.
  strings.replaceKey("/Filter", QPDFObjectHandle::newString("Adobe.PPKLite"));
  strings.replaceKey("/SubFilter", QPDFObjectHandle::newString("adbe.pkcs7.detached"));
  EXPECT_FALSE(TessellariumSignatureHandler::IsApplicable(strings));
  EXPECT_FALSE(TessellariumSignatureHandler::IsApplicable(QPDFObjectHandle::newNull()));
  // A default-constructed handle refers to no object at all, unlike the null object above; both
  // must give false without an exception.
  EXPECT_FALSE(TessellariumSignatureHandler::IsApplicable(QPDFObjectHandle()));
}

TEST(SignatureStateJson, EveryListIsWritten) {
  SignatureState st;
  st.SigningCertsB64 = {"MIIB"};
  // Compares the exact text, which fixes the order of the keys and shows that empty lists are
  // written as [] instead of being left out.
  EXPECT_EQ(json::Marshal(json::ToJson(st)),
            R"({"all_crls_b64":[],"all_ocsps_b64":[],"signing_certs_b64":["MIIB"],"other_certs_b64":[]})");
  // The upper-case key still fills its list, so keys are matched without regard to case, and the
  // two keys that are absent are no error.
  auto back = json::Unmarshal<SignatureState>(R"({"ALL_CRLS_B64":["a"],"other_certs_b64":["b"]})");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->AllCRLsB64, std::vector<std::string>{"a"});
  EXPECT_EQ(back->OtherCertsB64, std::vector<std::string>{"b"});
}

}  // namespace
}  // namespace tess::pdf::writer

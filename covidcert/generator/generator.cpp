/*
 * Turns certificate JSON into a signed certificate in one of three forms. IssueCertificate sets
 * the order: it checks the format and size, parses the input, extracts type and identifier, has
 * the generator encode and hash the claims, and calls the signer once. It then builds the raw
 * certificate, the QR image from that and the PDF from the image, returning as soon as the
 * requested form is reached. The payload and protected header that were hashed go unchanged into
 * the raw certificate, because the signature covers those bytes.
 */
#include "covidcert/generator/generator.hpp"

#include <zlib.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <sstream>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/time.hpp"
#include "covidcert/base45/base45.hpp"
#include "covidcert/cose/cose.hpp"
#include "covidcert/validator/validator.hpp"
#include "pdf/crypt/encoding.hpp"
#include "pdf/writer/qr.hpp"
#include "pdf/writer/qrencode_lib.hpp"

namespace tess::covidcert::generator {

namespace {

namespace writer = tess::pdf::writer;

constexpr int kQuietZone = 4;  // modules of white around the code

// compressBound gives the largest size the result can reach, so the buffer does not run short.
// compress2 then writes the real length into cap, and the resize cuts off the unused rest.
Result<std::string> compress(std::string_view in) {
  uLongf cap = compressBound(uLong(in.size()));
  std::string out(cap, '\0');
  int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &cap, reinterpret_cast<const Bytef*>(in.data()),
                     uLong(in.size()), Z_BEST_COMPRESSION);
  if (rc != Z_OK) return fail(fmt::format("zlib compression failed ({})", rc));
  out.resize(cap);
  return out;
}

Result<std::string> qrPNG(const std::string& text, int size) {
  auto qr = writer::qrencode::Load();
  if (!qr) return fail(qr.error());
  // Version 0 lets the library pick the smallest symbol that holds the text. The text is passed as
  // a C string and would end at a NUL, which the Base45 alphabet does not contain.
  auto code = (*qr)->own((*qr)->encodeString(text.c_str(), 0, QR_ECLEVEL_Q, QR_MODE_8, 1));
  if (code == nullptr) return fail("unable to encode the QR code");
  return writer::QRCodePNG(code->data, code->width, kQuietZone, size);
}

// Keeps nothing between calls but its options. The clock in them is a plain pointer, so it must
// outlive the generator.
class defaultPDFGenerator final : public PDFGenerator {
 public:
  explicit defaultPDFGenerator(GeneratorOptions opts) : opts_(std::move(opts)) {}

  Result<CBORResult> GenerateCBOR(nlohmann::json& data) const override {
    auto exp = data.find("exp");
    if (exp == data.end() || !exp->is_string()) return fail("unexpected 'exp' type, expected string");
    auto expiry = Time::Parse(exp->get<std::string>());
    if (!expiry) return fail(errorf("error when parsing 'exp' field: {}", expiry.error()));
    // The expiry travels as a claim of its own, so it has to leave the data before validation and
    // encoding. The checks above fail without touching the caller's object, but once this line has
    // run "exp" is gone, even if a later step fails.
    data.erase("exp");
    if (auto r = validator::ValidateDGC(data); !r) return fail(r.error());
    auto issued = std::chrono::floor<std::chrono::seconds>(opts_.clock->Now().time_since_epoch()).count();
    auto payload = cose::EncodeClaims({std::string(kIssuer), expiry->Unix(), std::int64_t(issued), data});
    if (!payload) return fail(payload.error());
    auto h = cose::PrepareCWTHashToSign(*payload);
    if (!h) return fail(h.error());
    // The 32 digest bytes become 64 hex digits, so the hash text has 66 characters with its "0x".
    std::string digest(reinterpret_cast<const char*>(h->digest.data()), h->digest.size());
    return CBORResult{std::move(*payload), std::move(h->protectedHeader), "0x" + tess::pdf::crypt::HexEncode(digest)};
  }

  Result<std::string> GeneratePDF(const nlohmann::json& data, std::string_view qrPNG) const override {
    auto c = pdf::NewCertificate(data, std::string(qrPNG), opts_.pdf);
    if (!c) return fail(c.error());
    return (*c)->Generate();
  }

  Result<std::string> GenerateQRCode(std::string_view rawCert, std::optional<int> size) const override {
    // The range is checked here as well as in IssueCertificate, since this method can be called
    // directly.
    int side = size.value_or(kDefaultQRSize);
    if (side < 1 || side > kMaxQRSize) {
      return fail(fmt::format("QR code size {} is outside 1 to {} pixels", side, kMaxQRSize));
    }
    return qrPNG("HC1:" + base45::Encode(rawCert), side);
  }

  Result<std::string> GenerateRawCert(std::string_view payload, std::string_view protectedHeader,
                                      std::string_view signatureHex, std::string_view kidHex,
                                      SignatureCheck check) const override {
    // Decoding comes first so that the length check counts bytes: 128 digits make 64. A test value
    // skips only that check, and its hex must still decode.
    auto sig = tess::pdf::crypt::HexDecode(signatureHex);
    if (!sig) return fail(errorf("unable to decode signature: {}", sig.error()));
    auto kid = tess::pdf::crypt::HexDecode(kidHex);
    if (!kid) return fail(errorf("unable to decode kid: {}", kid.error()));
    // An ES256 signature is r and s of 32 bytes each; anything else would give a certificate
    // that no verifier accepts.
    if (check == SignatureCheck::ES256 && sig->size() != 64) {
      return fail(fmt::format("an ES256 signature has 64 bytes, the platform's has {}", sig->size()));
    }
    auto msg = cose::BuildCWT(payload, protectedHeader, *sig, *kid);
    if (!msg) return fail(msg.error());
    return compress(*msg);
  }

 private:
  GeneratorOptions opts_;
};

}  // namespace

std::unique_ptr<PDFGenerator> NewPDFGenerator(GeneratorOptions opts) {
  return std::make_unique<defaultPDFGenerator>(std::move(opts));
}

// The presence of a key counts, whatever its value: {"v": [], "t": null} is refused as two types,
// and {"v": null} passes here as a vaccination but then fails in extractCertificateID.
Result<std::string> extractCertificateType(const nlohmann::json& data) {
  struct Group {
    const char* key;
    const char* type;
  } groups[] = {{"v", "covid_vaccine"}, {"r", "covid_recovered"}, {"t", "covid_test"}};
  const char* found = nullptr;
  int n = 0;
  for (const auto& g : groups) {
    if (data.contains(g.key)) {
      ++n;
      found = g.type;
    }
  }
  if (n > 1) return fail("multiple certificate types unsupported");
  if (n == 0) return fail("certificate type not found");
  return std::string(found);
}

Result<std::string> extractCertificateID(const nlohmann::json& data) {
  const nlohmann::json* group = nullptr;
  for (const char* k : {"v", "r", "t"}) {
    auto it = data.find(k);
    if (it != data.end() && it->is_array()) {
      group = &*it;
      break;
    }
  }
  if (group == nullptr || group->empty()) return fail("certificate field not found");
  std::string first;
  for (std::size_t i = 0; i < group->size(); ++i) {
    const auto& e = (*group)[i];
    if (!e.is_object()) return fail("certificate entry isn't a map");
    auto ci = e.find("ci");
    if (ci == e.end() || !ci->is_string()) return fail("missing string certificate ID `ci`");
    // The first entry sets the identifier and the later ones are compared with it, so a single
    // dose needs no partner.
    if (i == 0) {
      first = ci->get<std::string>();
    } else if (ci->get<std::string>() != first) {
      return fail(fmt::format("all certificate IDs have to match, got {} and {}", ci->get<std::string>(), first));
    }
  }
  return first;
}

Result<std::string> IssueCertificate(const Context& ctx, const PDFGenerator& gen, const Signer& sign,
                                     std::istream& input, std::string_view format, int qrSize) {
  if (format != kFormatCWT && format != kFormatPDF && format != kFormatQRCode) {
    return fail("no valid outputFormat given");
  }
  // The QR code of "qrcode" takes the caller's size; "pdf" always draws the default one.
  std::optional<int> size;
  // Zero leaves the size empty, which makes the generator use its default. A value such as -5 is
  // kept, so that the next check refuses it before anything is read or signed.
  if (format == kFormatQRCode && qrSize != 0) size = qrSize;
  if (size && (*size < 1 || *size > kMaxQRSize)) {
    return fail(errorf("unable to generate QR code: {}",
                       Err::text(fmt::format("QR code size {} is outside 1 to {} pixels", *size, kMaxQRSize))));
  }

  std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
  if (input.bad()) return fail("unable to read the certificate data");
  // This has to run on the raw text before the parser does, so that input nested too deeply is
  // turned away before a tree is built from it.
  if (auto depth = json::CheckDepth(text); !depth) return fail(depth.error());
  nlohmann::json data;
  try {
    data = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  if (!data.is_object()) return fail("the certificate data is not a JSON object");

  auto type = extractCertificateType(data);
  if (!type) return fail(errorf("unable to extract certificate type: {}", type.error()));
  auto id = extractCertificateID(data);
  if (!id) return fail(errorf("unable to extract certificate id: {}", id.error()));
  // This call removes "exp" from data, so the PDF check and the PDF itself work on the object
  // without it.
  auto cbor = gen.GenerateCBOR(data);
  if (!cbor) return fail(errorf("unable to calculate certificate hash: {}", cbor.error()));
  // A certificate can be valid and still have no PDF, as a recovery does. Finding that out only
  // after signing would leave a signature for a certificate the caller does not receive.
  if (format == kFormatPDF) {
    if (auto r = pdf::CheckCertificate(data); !r) return fail(errorf("unable to generate PDF: {}", r.error()));
  }
  // The context is asked right before the signer, so a call whose context already reports an error
  // ends with nothing signed.
  if (auto r = ctx.Check(); !r) return fail(r.error());

  auto sig = sign(ctx, SignRequest{cbor->hash, *type, *id});
  if (!sig) return fail(errorf("unable to sign certificate, error from server: {}", sig.error()));
  auto raw = gen.GenerateRawCert(cbor->payload, cbor->protectedHeader, sig->Signature, sig->Kid,
                                 sig->TestValue ? SignatureCheck::TestValue : SignatureCheck::ES256);
  if (!raw) return fail(errorf("unable to generate certificate: {}", raw.error()));
  if (format == kFormatCWT) return raw;

  auto png = gen.GenerateQRCode(*raw, size);
  if (!png) return fail(errorf("unable to generate QR code: {}", png.error()));
  if (format == kFormatQRCode) return png;

  auto doc = gen.GeneratePDF(data, *png);
  if (!doc) return fail(errorf("unable to generate PDF: {}", doc.error()));
  return doc;
}

}  // namespace tess::covidcert::generator

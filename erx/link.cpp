/*
 * Writes and reads links that carry a signed prescription in their fragment. SignERx loads the
 * text, passes its hash and the prescription id to the caller's signer, and returns the link or a
 * PNG of it. ParseSignedERxParts goes the other way and computes the hash again from the text in
 * the link. Both sides must hash exactly the characters that the link carries, or the signature no
 * longer belongs to the text. Reading decodes the signature but does not verify it.
 */
#include "erx/link.hpp"

#include <iterator>
#include <memory>
#include <vector>

#include "erx/chmed.hpp"
#include "erx/errors.hpp"
#include "pdf/crypt/encoding.hpp"
#include "net/url.hpp"
#include "pdf/writer/qr.hpp"
#include "pdf/writer/qrencode_lib.hpp"
#include "servicekit/log.hpp"

namespace tess::erx {

namespace log = servicekit::log;

namespace {

// Modules of white border around the code on every side.
constexpr int kQuietZone = 4;

// Gives the link reader's own failures one shared code; the message tells them apart and the cause
// keeps the underlying error.
Err inputError(const Context& ctx, std::string_view message, std::optional<Err> cause = std::nullopt) {
  return perrors::NewError(ctx, CodeUnableToProcessInputFile, message, std::move(cause));
}

}  // namespace

Result<std::string> ReadAll(std::istream& in) {
  std::string out;
  char buf[8192];
  // The last block is usually short, which makes read() report failure although bytes have
  // arrived; gcount() still picks them up. 10000 bytes come as 8192 and then 1808.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    out.append(buf, static_cast<std::size_t>(in.gcount()));
    if (in.eof()) break;
  }
  // Reaching the end sets failbit as well, so only badbit counts as a read error.
  if (in.bad()) return fail("read error");
  return out;
}

std::string GenerateSignedERx(std::string_view baseURL, std::string_view chmed16a1, std::string_view signature,
                              std::string_view signer, std::int64_t timestamp) {
  return fmt::format("{}/#{}&i={}&t={}&s={}", baseURL, chmed16a1, net::QueryEscape(signer), timestamp,
                     signature);
}

Result<std::string> GenerateQRCode(std::string_view content, std::span<const int> sizes) {
  int size = sizes.size() == 1 ? sizes[0] : DefaultQRCodeSize;
  if (size > MaxQRCodeSize) return fail(fmt::format("QR code size {} is above {} pixels", size, MaxQRCodeSize));
  // The encoder needs a zero-terminated string, which a string_view does not promise.
  std::string text(content);
  auto qr = pdf::writer::qrencode::Load();
  if (!qr) return fail(qr.error());
  // Version 0 lets the library choose the smallest code that holds the text.
  auto code = (*qr)->own((*qr)->encodeString8bit(text.c_str(), 0, QR_ECLEVEL_Q));
  if (!code) return fail(fmt::format("content too long for a QR code at level Q ({} bytes)", content.size()));
  return pdf::writer::QRCodePNG(code->data, code->width, kQuietZone, size);
}

Result<std::string> SignERx(const Context& ctx, std::istream& input, std::string_view outputFormat, int qrSize,
                            std::string_view signedERxBaseURL, const PrescriptionSigner& sign) {
  if (outputFormat != "data" && outputFormat != "qrcode") return fail("no valid outputFormat given");
  // A size that cannot be drawn fails before the prescription is signed, so the id stays free.
  // 0 asks for the default size; a negative one cannot be meant.
  if (outputFormat == "qrcode" && (qrSize < 0 || qrSize > MaxQRCodeSize)) {
    return fail(perrors::NewError(
        ctx, perrors::CodeUnknownError, "unable to generate QR code",
        Err::text(fmt::format("QR code size {} is outside 1 to {} pixels", qrSize, MaxQRCodeSize))));
  }
  auto raw = ReadAll(input);
  if (!raw) return fail(raw.error());
  auto chmed = LoadCHMED16A1(ctx, *raw);
  if (!chmed) return fail(chmed.error());
  // This one trimmed string is both hashed and put into the link. Hashing the untrimmed text would
  // give a hash that no reader of the link could compute again.
  const std::string text(TrimSpace(chmed->Text));
  auto id = PrescriptionID(ctx, chmed->Data);
  if (!id) return fail(id.error());

  // Loading and the id lookup come first, so a text that fails them never reaches the signer. The
  // link's length depends on the signer's answer, so content too long for a QR code shows up only
  // after signing.
  auto sig = sign(ctx, PrescriptionHash(text), *id);
  if (!sig) {
    // The callback maps only a 409; returning nullopt leaves every other failure to
    // HandleAPIError.
    return fail(perrors::HandleAPIError(ctx, sig.error(), [&](const Err& e) -> std::optional<Err> {
      if (perrors::GetStatusCodeFromError(e) == 409)
        return perrors::NewError(ctx, CodePrescriptionAlreadyExists, "prescription with given ID already exists", e);
      return std::nullopt;
    }));
  }
  std::string link = GenerateSignedERx(signedERxBaseURL, text, sig->Signature, sig->Signer, sig->Timestamp);
  if (outputFormat == "data") return link;

  // 0 has to be replaced here: GenerateQRCode uses its default only when the number of sizes is
  // not one, and would take a single 0 as the size.
  int size = qrSize != 0 ? qrSize : DefaultQRCodeSize;
  auto png = GenerateQRCode(link, std::span<const int>(&size, 1));
  if (!png) {
    // The link carries the medication data: only the prescription id is logged.
    log::Error(ctx, "Could not generate QR code for signed eRx", log::String("prescription_id", *id),
               log::ErrorAttr(png.error()));
    return fail(perrors::NewError(ctx, perrors::CodeUnknownError, "unable to generate QR code", png.error()));
  }
  return std::move(*png);
}

Result<SignedERxParts> ParseSignedERxParts(const Context& ctx, std::istream& input) {
  auto raw = ReadAll(input);
  if (!raw) return fail(inputError(ctx, "unable to read input", raw.error()));
  return ParseSignedERxParts(ctx, *raw);
}

Result<SignedERxParts> ParseSignedERxParts(const Context& ctx, std::string_view link) {
  // A control character anywhere (a trailing line break too) makes the link unreadable.
  for (char c : link)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return fail(inputError(ctx, "unable parse input URL", Err::text("net/url: invalid control character in URL")));
  auto url = net::URL::Parse(link);
  if (!url) return fail(inputError(ctx, "unable parse input URL", url.error()));
  // The fragment is split as written: the signer's escaped "&" (%26) and "+" (%2B) must stay
  // inside its parameter, so the escapes are decoded only after the split.
  const std::string fragment = url->EscapedFragment();
  // Only the first "&" separates the text from the parameters: "CHMED16A1x&i=A&t=5" splits into
  // "CHMED16A1x" and "i=A&t=5".
  auto amp = fragment.find('&');
  if (amp == std::string::npos) return fail(inputError(ctx, "unexpected format of input string"));
  // The text is decoded as a URL fragment of its own and not by ParseQuery, because form decoding
  // reads "+" as a blank.
  auto chmedPart = net::URL::Parse("#" + fragment.substr(0, amp));
  if (!chmedPart) return fail(inputError(ctx, "unable parse input URL", chmedPart.error()));
  const std::string& chmedText = chmedPart->Fragment();
  auto query = net::ParseQuery(std::string_view(fragment).substr(amp + 1));
  if (query.error) return fail(inputError(ctx, "unable parse input URL", *query.error));

  auto chmed = LoadCHMED16A1(ctx, chmedText);
  if (!chmed) return fail(chmed.error());
  auto id = PrescriptionID(ctx, chmed->Data);
  if (!id) return fail(id.error());

  // A missing parameter gives an empty string, and of repeated ones the first counts: "i=a&i=b"
  // gives "a". A link without "s" therefore ends with an empty signature and no error.
  auto first = [&](const char* key) -> std::string {
    auto it = query.values.find(key);
    return it == query.values.end() || it->second.empty() ? std::string() : it->second.front();
  };
  SignedERxParts parts;
  // The hash covers the unescaped text itself, not the loaded data encoded again, which might be
  // written differently.
  parts.Hash = PrescriptionHash(chmedText);
  auto sig = pdf::crypt::HexDecode(first("s"));
  if (!sig) return fail(inputError(ctx, "unable to decode signature value", sig.error()));
  parts.Signature = std::move(*sig);
  parts.ID = std::move(*id);
  parts.Signer = first("i");
  parts.Timestamp = first("t");
  return parts;
}

}  // namespace tess::erx

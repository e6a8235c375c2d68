#pragma once
// Signed ePrescription links and their QR codes.
//
// A link is the signed-ePrescription base URL, "/#", the CHMED16A1 text, then "&i=" and the
// signer (query-escaped), "&t=" and the signing time in decimal seconds, "&s=" and the
// platform's hex signature. Everything after "#" is the fragment.

#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/result.hpp"

namespace tess::erx {

// The platform's signature of a prescription hash.
struct PrescriptionSignature {
  std::string Signature;  // hex
  std::string Signer;
  std::int64_t Timestamp = 0;  // seconds since the Unix epoch
};

inline constexpr int DefaultQRCodeSize = 600;
// The largest QR code image drawn, in pixels per side.
inline constexpr int MaxQRCodeSize = 10000;

// The link text. It cannot fail.
std::string GenerateSignedERx(std::string_view baseURL, std::string_view chmed16a1, std::string_view signature,
                              std::string_view signer, std::int64_t timestamp);

// A PNG of the QR code of `content` at error-correction level Q, square: the single size
// given, else 600 pixels (also when more than one size is given). The image grows to one
// pixel per module when the code needs more pixels than asked. Fails when the content does
// not fit the largest QR code at level Q, or when the size asked is above MaxQRCodeSize.
Result<std::string> GenerateQRCode(std::string_view content, std::span<const int> sizes = {});

// Signs the prescription hash with the platform: (context, hash, prescription id). The caller
// wires the platform client; its error is mapped here.
using PrescriptionSigner =
    std::function<Result<PrescriptionSignature>(const Context&, const std::string& hash, const std::string& id)>;

// Turns a CHMED16A1 text into a signed link ("data": the link's bytes) or its QR code as PNG
// ("qrcode", `qrSize` pixels, 0 for 600). The text is trimmed of surrounding white space; the
// trimmed text is both hashed and carried by the link. Errors: "no valid outputFormat given"
// (before the input is read), the read error, the CHMED16A1 errors, "missing ePrescription ID",
// a 409 of the platform as "prescription_already_exists", other platform failures through
// HandleAPIError, and "unknown_error" / "unable to generate QR code".
Result<std::string> SignERx(const Context& ctx, std::istream& input, std::string_view outputFormat, int qrSize,
                            std::string_view signedERxBaseURL, const PrescriptionSigner& sign);

// The parts of a signed link.
struct SignedERxParts {
  std::string Hash;       // "0x" + Keccak-256 hex of the CHMED16A1 text as written in the link
  std::string Signature;  // bytes, hex-decoded from "s"
  std::string ID;         // the prescription id from the CHMED16A1 data
  std::string Signer;     // "i"
  std::string Timestamp;  // "t", decimal seconds, not yet parsed

  // The message that the platform signed: Hash + Signer + Timestamp.
  std::string FormatForHashing() const { return Hash + Signer + Timestamp; }
};

// Reads a signed link. Errors are "unable_to_process_input_file" with "unable to read input",
// "unable parse input URL", "unexpected format of input string", the CHMED16A1 errors,
// "missing ePrescription ID" or "unable to decode signature value".
Result<SignedERxParts> ParseSignedERxParts(const Context& ctx, std::istream& input);
Result<SignedERxParts> ParseSignedERxParts(const Context& ctx, std::string_view link);

// Reads a whole stream; a failing stream gives a plain error.
Result<std::string> ReadAll(std::istream& in);

}  // namespace tess::erx

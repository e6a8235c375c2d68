#pragma once
// CHMED16A1 medication texts: "CHMED16A1" followed by the standard base64 (with padding) of a
// gzip stream whose content is one JSON object, the medication data. Only its "Id", the
// prescription's id, is read here.

#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace tess::erx {

inline constexpr std::string_view CHMED16A1Prefix = "CHMED16A1";

struct CHMED16A1 {
  std::string Text;   // the whole text as read, prefix included, untrimmed
  json::Json Data;    // the decoded medication object
};

// Checks and decodes a CHMED16A1 text. Failures are the Error "unable_to_process_input_file"
// with "missing CHMED16A1 prefix", "unable to decode input (base64)", "unable to unzip input"
// or "unable to unmarshal input" (the last three with the underlying error as cause). Line
// breaks inside the base64 part are ignored; whatever follows the first JSON value is not
// examined.
Result<CHMED16A1> LoadCHMED16A1(const Context& ctx, std::string_view text);

// The medication data's "Id" when it is a JSON string; otherwise the Error
// "unable_to_process_input_file" / "missing ePrescription ID".
Result<std::string> PrescriptionID(const Context& ctx, const json::Json& data);

// Writes medication data as a CHMED16A1 text (compact JSON, gzip, standard base64).
Result<std::string> EncodeCHMED16A1(const json::Json& data);

// "0x" and the 64 lowercase hex digits of the Keccak-256 digest of the text's bytes.
std::string PrescriptionHash(std::string_view text);

// The text without surrounding blanks, tabs and line breaks.
std::string_view TrimSpace(std::string_view text);

}  // namespace tess::erx

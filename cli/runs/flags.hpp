#pragma once
// The readers of the shared flag groups (cli/commands/shared_flags.hpp): the signature position,
// the list of signature positions and the preparation parameters, from the process-wide option
// variables.

#include <istream>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/result.hpp"
#include "cli/service/service.hpp"

namespace tess::cli::runs {

// The allowed positioning values: "" (absolute), "relative", "placeholder".
const std::vector<std::string>& AllowedPositioning();

// The single-position flags; an unknown positioning falls back to "" with a WARN line.
service::SignaturePosition GetSignaturePosition(const Context& ctx);
// Each `--signature-positions` value decoded as one JSON object, in order.
Result<std::vector<service::SignaturePosition>> GetSignaturePositions(const Context& ctx);
// The preparation parameters for `scope`. Without `--encryption-key` a new key is drawn from
// `random` and stored into the option (later readers see it), the password algorithm cleared.
Result<service::PrepareParams> GetPrepareParams(const Context& ctx, const std::string& scope,
                                                const Random& random = SecureRandom());

// Refuses placement flag values that are in force and cannot be meant, before any work that
// writes: a page (--page, --qr-page) below 1 or past the last page of `document` (when there is
// one; it is rewound), a height (--height, --qr-height) of zero or below. The signature position
// is in force with --additional-page=false and no placeholder (for the commands that have its
// flags: withPosition), the QR placement with --additional-page=false and --digital-twin.
// `input` names the document in the messages.
Result<void> CheckPlacementFlags(std::string_view input, std::istream* document, bool withPosition);

}  // namespace tess::cli::runs

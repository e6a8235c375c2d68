/*
 * Reads the process-wide option variables and turns them into the values the document service
 * takes. Reading can also write: an unknown positioning is cleared in the options, and a newly
 * drawn encryption key is stored there, so a second read sees the changed values. The placeholder
 * id sits with the position options but also decides the preparation parameters and the placement
 * check. CheckPlacementFlags changes no option and applies the same placeholder rule as
 * GetPrepareParams.
 */
#include "cli/runs/flags.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/json.hpp"
#include "cli/commands/options.hpp"
#include "base/redact.hpp"
#include "cli/language/language.hpp"
#include "cli/pdf/processor.hpp"
#include "pdf/crypt/crypt.hpp"
#include "servicekit/log.hpp"

namespace tess::cli::runs {

namespace log = servicekit::log;
using commands::Opts;

namespace {

bool allowed(const std::string& p) {
  const auto& a = AllowedPositioning();
  return std::find(a.begin(), a.end(), p) != a.end();
}

// The list as the logs print it: "[ relative placeholder]".
std::string allowedText() {
  std::string s = "[";
  const auto& a = AllowedPositioning();
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i) s += ' ';
    s += a[i];
  }
  return s + "]";
}

}  // namespace

const std::vector<std::string>& AllowedPositioning() {
  static const std::vector<std::string> v{"", "relative", "placeholder"};
  return v;
}

service::SignaturePosition GetSignaturePosition(const Context& ctx) {
  // Held by reference so that the fallback below reaches the option itself: later readers see ""
  // too, and the warning is not logged again for the same value.
  auto& o = Opts().position;
  if (!allowed(o.positioning)) {
    log::Warn(ctx, "unexpected positioning value, falling back to \"\".", log::String("allowed_values", allowedText()));
    o.positioning.clear();
  }
  return service::SignaturePosition{.PageNo = o.page,
                                    .Llx = o.positionX,
                                    .Lly = o.positionY,
                                    .Height = o.height,
                                    .Rotate = o.rotate,
                                    .Positioning = o.positioning,
                                    .Placeholder = o.placeholderId};
}

Result<std::vector<service::SignaturePosition>> GetSignaturePositions(const Context& ctx) {
  std::vector<service::SignaturePosition> out;
  const auto& texts = Opts().position.signaturePositions;
  out.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto pos = json::Unmarshal<service::SignaturePosition>(texts[i]);
    // Positions are counted from 1 in messages: bad text at index 1 is reported as "signature
    // position 2". One bad text fails the whole list, and the positions decoded before it are
    // dropped.
    if (!pos) return fail(errorf("invalid JSON in signature position {}: {}", i + 1, pos.error()));
    if (!pos->Positioning.empty() && !allowed(pos->Positioning)) {
      log::Warn(ctx, "unexpected positioning value in signature position, falling back to \"\"",
                log::Int("position_index", static_cast<std::int64_t>(i + 1)),
                log::String("allowed_values", allowedText()));
      pos->Positioning.clear();
    }
    out.push_back(std::move(*pos));
  }
  return out;
}

Result<service::PrepareParams> GetPrepareParams(const Context& ctx, const std::string& scope, const Random& random) {
  auto& o = Opts().prepare;
  // Parsed before the key is drawn, so an invalid language returns with the options unchanged.
  auto lang = language::ParseLang(ctx, o.language);
  if (!lang) return fail(lang.error());
  if (o.encryptionKey.empty()) {
    auto keys = tess::pdf::crypt::GenerateDigitalArchiveEncryptionKeys("", random);
    if (!keys) return fail(keys.error());
    o.encryptionKey = keys->EncryptionKeyHex();
    o.passwordAlgorithm.clear();
  }
  // Either the flag or a placeholder id is enough to turn placeholder mode on.
  bool placeholder = o.placeholder || !Opts().position.placeholderId.empty();
  bool signaturePage = o.additionalPage;
  if (placeholder) {
    log::Info(ctx, "Placeholder enabled, disabling signature page", log::Bool("placeholder", o.placeholder),
              log::Bool("signaturePage", false));
    signaturePage = false;
  }
  // The key and the algorithm are read from the options after the block above, so a drawn key is
  // always paired with an empty algorithm.
  service::PrepareParams p;
  p.Lang = *lang;
  p.Scope = scope;
  p.DigitalArchive = o.digitalTwin;
  p.DigitalTwinOptions.LLx = o.qrLlx;
  p.DigitalTwinOptions.LLy = o.qrLly;
  // The cast checks no range; CheckPlacementFlags is what refuses a page below 1 while the QR
  // placement is in force.
  p.DigitalTwinOptions.Page = static_cast<unsigned>(o.qrPage);
  p.DigitalTwinOptions.Positioning = {};
  p.DigitalTwinOptions.Height = o.qrHeight;
  p.PdfA = o.pdfA;
  p.UseGS = !o.noGs;
  p.SignaturePage = signaturePage;
  p.EncryptionHexKey = o.encryptionKey;
  p.PasswordEncryptionAlgorithm = o.passwordAlgorithm;
  p.Upload = o.upload;
  p.Placeholder = placeholder;
  p.Form = o.form;
  return p;
}

Result<void> CheckPlacementFlags(std::string_view input, std::istream* document, bool withPosition) {
  const auto& prep = Opts().prepare;
  const auto& pos = Opts().position;
  const bool placeholder = prep.placeholder || !pos.placeholderId.empty();
  const bool position = withPosition && !prep.additionalPage && !placeholder;
  const bool qr = !prep.additionalPage && prep.digitalTwin;
  // With neither placement in force the document is not touched, so its page count cannot cause a
  // failure here.
  if (!position && !qr) return {};

  // Stays empty without a document; the page check then tests only the lower bound.
  std::optional<int> pages;
  if (document != nullptr) {
    auto n = cli::pdf::PdfPageCount(*document);
    if (!n) return fail(errorf("error reading input file {} err: {}", RedactURL(input), n.error()));
    pages = *n;
  }
  auto page = [&](std::string_view flag, auto value) -> Result<void> {
    if (value < 1) return fail(fmt::format("invalid --{} {}: pages are numbered from 1", flag, value));
    // Page 5 of a three-page document fails with "has 3 pages", page 3 passes. The count is cast
    // to the type of the flag so that both sides compare alike; value is at least 1 by now.
    if (pages && value > static_cast<decltype(value)>(*pages)) {
      return fail(fmt::format("invalid --{} {}: {} has {} page{}", flag, value, RedactURL(input), *pages,
                              *pages == 1 ? "" : "s"));
    }
    return {};
  };
  auto height = [](std::string_view flag, double value) -> Result<void> {
    if (value <= 0) return fail(fmt::format("invalid --{} {}: the height must be above zero", flag, value));
    return {};
  };
  // The first failing check ends the call: page before height, signature position before QR.
  if (position) {
    if (auto r = page("page", pos.page); !r) return r;
    if (auto r = height("height", pos.height); !r) return r;
  }
  if (qr) {
    if (auto r = page("qr-page", prep.qrPage); !r) return r;
    if (auto r = height("qr-height", prep.qrHeight); !r) return r;
  }
  return {};
}

}  // namespace tess::cli::runs

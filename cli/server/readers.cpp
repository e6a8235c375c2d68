// Readers of query parameters shared by the document and request routes.
#include <charconv>
#include <cmath>
#include <limits>

#include "cli/server/server.hpp"

namespace tess::cli::server {

// Only this exact lower-case text turns a flag on: "TRUE", "1" and an empty value all read as
// false. The flags that ignore letter case use anyCaseTrue in requests.cpp.
bool exactTrue(std::string_view v) { return v == "true"; }

namespace {

// A decimal integer with an optional sign, the whole text.
Result<std::int64_t> parseInt(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (!digits.empty() && digits.front() == '+') return fail(fmt::format("parsing \"{}\": invalid syntax", text));
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // from_chars stops at the first character it cannot use, so a ptr short of the end means
  // trailing text, as in "12x". This is tested before the range because an overflowing number
  // still consumes all its digits: 99999999999999999999 passes here and is reported as out of
  // range below.
  if (digits.empty() || ec == std::errc::invalid_argument || ptr != digits.data() + digits.size()) {
    return fail(fmt::format("parsing \"{}\": invalid syntax", text));
  }
  if (ec == std::errc::result_out_of_range) return fail(fmt::format("parsing \"{}\": value out of range", text));
  return v;
}

// Takes no sign at all: from_chars for an unsigned type accepts neither "+" nor "-", so "-1" is a
// syntax error and does not wrap around.
Result<std::uint64_t> parseUint(std::string_view text) {
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec == std::errc::invalid_argument || ptr != text.data() + text.size()) {
    return fail(fmt::format("parsing \"{}\": invalid syntax", text));
  }
  if (ec == std::errc::result_out_of_range) return fail(fmt::format("parsing \"{}\": value out of range", text));
  return v;
}

Result<double> parseFloat(std::string_view text) {
  std::string_view t = text;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  double v = 0;
  auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || (t.front() == '-' && t.size() > 1 && t[1] == '+') || ec == std::errc::invalid_argument ||
      ptr != t.data() + t.size()) {
    return fail(fmt::format("parsing \"{}\": invalid syntax", text));
  }
  if (ec == std::errc::result_out_of_range) return fail(fmt::format("parsing \"{}\": value out of range", text));
  // NaN and the infinities name no place on a page.
  if (!std::isfinite(v)) return fail(fmt::format("parsing \"{}\": not a finite number", text));
  return v;
}

}  // namespace

// A parameter that is absent or empty leaves its field at the default of SignaturePosition. The
// first number that does not parse ends the reading with its error.
Result<service::SignaturePosition> parseSignaturePositionParams(const Exchange& ex) {
  service::SignaturePosition p;
  if (std::string page = ex.Query("page"); !page.empty()) {
    auto v = parseInt(page);
    if (!v) return fail(v.error());
    p.PageNo = *v;
  }
  auto coordinate = [&](const char* name, const char* shortName, double& out) -> Result<void> {
    std::string text = ex.Query(name);
    if (text.empty() && shortName != nullptr) text = ex.Query(shortName);
    if (text.empty()) return {};
    auto v = parseFloat(text);
    if (!v) return fail(v.error());
    out = *v;
    return {};
  };
  if (auto r = coordinate("position-x", "px", p.Llx); !r) return fail(r.error());
  if (auto r = coordinate("position-y", "py", p.Lly); !r) return fail(r.error());
  if (auto r = coordinate("height", nullptr, p.Height); !r) return fail(r.error());
  p.Placeholder = ex.Query("placeholder-id");
  std::string positioning = ex.Query("positioning");
  // A placeholder id decides the positioning whatever "positioning" says. Without one, only
  // "relative" and "placeholder" are taken over; other text is dropped without an error.
  if (!p.Placeholder.empty()) {
    p.Positioning = "placeholder";
  } else if (positioning == "relative" || positioning == "placeholder") {
    p.Positioning = positioning;
  }
  return p;
}

Result<void> setDigitalTwinOptions(const Exchange& ex, cli::pdf::PrepareParams& params) {
  // The QR parameters are required only for a digital twin without a signature page, so the caller
  // must set DigitalArchive and SignaturePage before this call.
  if (!params.DigitalArchive || params.SignaturePage) return {};
  auto missing = [](std::string_view name) {
    return Err::text(fmt::format("missing or incorrect required parameter for manual Digital Twin placement: {}", name));
  };
  tess::pdf::model::DigitalTwinQROptions o;
  for (auto [name, out] : {std::pair{"qr-llx", &o.LLx}, std::pair{"qr-lly", &o.LLy}, std::pair{"qr-height", &o.Height}}) {
    std::string text = ex.Query(name);
    auto v = text.empty() ? Result<double>(fail("missing")) : parseFloat(text);
    if (!v || !std::isfinite(*v)) return fail(missing(name));
    *out = *v;
  }
  std::string page = ex.Query("qr-page");
  auto v = page.empty() ? Result<std::uint64_t>(fail("missing")) : parseUint(page);
  // The range is tested before the narrowing cast: with a 32-bit unsigned, page 4294967296 would
  // turn into 0.
  if (!v || *v > std::numeric_limits<unsigned>::max()) return fail(missing("qr-page"));
  o.Page = static_cast<unsigned>(*v);
  o.Positioning = "";
  // Assigned last, so a failure above leaves params as they were.
  params.DigitalTwinOptions = o;
  return {};
}

}  // namespace tess::cli::server

/*
 * Signs a prepared PDF by appending an incremental update. AddPDFSignature reads locale and
 * placement from the Info entries, has the card drawn, lets place choose the page and rectangle,
 * and reserves a signature field with room for the signature. Only then is the digest taken and
 * handed to the callback, whose answer goes into that room. Whatever the signature is to cover
 * must therefore be in place before the callback runs. The first failed step returns its error and
 * no document.
 */
#include "pdflegacy/writer/writer.hpp"

#include <cmath>
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "pdf/reader/metadata.hpp"
#include "pdf/writer/incremental.hpp"
#include "pdf/writer/pades.hpp"
#include "pdflegacy/reader/reader.hpp"
#include "pdflegacy/resources/resources.hpp"
#include "pdflegacy/writer/visual.hpp"
#include "servicekit/console_logger.hpp"

namespace tess::pdflegacy::writer {

namespace log = servicekit::log::legacy;
namespace pw = pdf::writer;
namespace res = pdflegacy::resources;

// The length check in AddPDFSignature uses this constant while pw makes the room, so the build
// must stop if the two differ.
static_assert(kEmptySignatureSize == pw::kEmptySignatureSize);

namespace {

Time localNow(const Clock& clock) {
  auto now = clock.Now();
  std::time_t tt = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  // Needed only for tm_gmtoff, the local offset in force at that very moment, summer time
  // included.
  localtime_r(&tt, &tm);
  return Time::FromSys(now, std::int32_t(tm.tm_gmtoff));
}

std::string pdfDate(const Time& t) {
  std::int32_t off = t.OffsetSeconds();
  std::time_t local = std::time_t(t.Unix() + off);
  std::tm tm{};
  gmtime_r(&local, &tm);
  const char sign = off < 0 ? '-' : '+';
  // Split without its sign, so that only the leading character carries it: -12600 becomes -03'30'.
  const std::int32_t a = off < 0 ? -off : off;
  return fmt::format("D:{:04}{:02}{:02}{:02}{:02}{:02}{}{:02}'{:02}'", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, sign, a / 3600, (a % 3600) / 60);
}

std::string replacePlaceholder(std::string text, const std::string& value) {
  // Only the first "%s" is replaced, and a text without one comes back unchanged.
  if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, value);
  return text;
}

struct Placement {
  int page = 0;
  int slot = 0;
  pdf::model::Rectangle rect{};
  double angle = 0;
};

Result<Placement> place(const Context& ctx, reader::Document& doc, const std::string& placement,
                        const model::SignaturePosition& pos, const pw::Image& image, pw::Image& shown) {
  Placement pl;
  // Any value other than "manual" takes the next free slot, and the card is shown unturned.
  if (placement != "manual") {
    auto next = reader::GetNextSignaturePosition(doc, 100, 40);
    if (!next) return fail(next.error());
    pl.page = next->page;
    pl.slot = next->slot;
    pl.rect = {next->rect.Llx, next->rect.Lly, next->rect.Urx, next->rect.Ury};
    shown = image;
    return pl;
  }
  pl.slot = reader::GetCurrentSignaturePageNoAndCount(doc).second + 1;
  pl.page = pos.PageNo;
  auto pages = QPDFPageDocumentHelper(doc.qpdf()).getAllPages();
  // The test for below 1 comes first, since the cast would turn a negative number into a huge one;
  // the index page - 1 relies on both tests.
  if (pl.page < 1 || std::size_t(pl.page) > pages.size()) return fail(fmt::format("page {} not found", pl.page));
  // A positive Rotate from the caller wins. Otherwise the page's own /Rotate, inherited values
  // included, is undone: a page shown turned by 90 gives -90. A missing /Rotate leaves 0 without a
  // warning.
  if (pos.Rotate > 0) {
    pl.angle = double(pos.Rotate);
  } else {
    QPDFObjectHandle r = pages[std::size_t(pl.page - 1)].getAttribute("/Rotate", false);
    if (r.isInteger()) {
      pl.angle = -double(r.getIntValue());
    } else if (!r.isNull()) {
      log::WarnfCtx(ctx, "Failed to get page rotation, falling back to 0: {}", "/Rotate is not an integer");
    }
  }
  auto rotated = res::RotateImage(image, pl.angle);
  if (!rotated) return fail(rotated.error());
  shown = std::move(*rotated);
  // Sizes after turning, so a quarter turn has swapped them. Height is the card's short side
  // either way: with 50, an upright card is 50 * 960 / 468 = 102.6 wide and 50 high, one at a
  // quarter turn 50 wide and 102.6 high.
  const double W = shown.width, H = shown.height;
  if (std::fmod(pl.angle, 180.0) == 0.0) {
    pl.rect = {pos.Llx, pos.Lly, pos.Llx + pos.Height * W / H, pos.Lly + pos.Height};
  } else {
    pl.rect = {pos.Llx, pos.Lly, pos.Llx + pos.Height, pos.Lly + pos.Height * H / W};
  }
  return pl;
}

}  // namespace

Result<std::string> AddPDFSignature(const Context& ctx, std::string_view document, const SigningCallback& sign,
                                    const std::string& name, const model::Jurisdiction& jurisdiction,
                                    const model::LegalWeight& legalWeight, const std::string& identityProof,
                                    const model::SignaturePosition& position, const SignOptions& options) {
  auto opened = reader::CreatePdfReader(std::string(document));
  if (!opened) return fail(opened.error());
  reader::Document& doc = *opened;
  const auto info = pdf::reader::InfoDictionary::From(doc.info());
  const std::string* localeEntry = info.raw(reader::InfoLocale);
  const std::string locale = localeEntry != nullptr && !localeEntry->empty() ? *localeEntry : "en";
  const std::string* placementEntry = info.raw(reader::InfoSignaturePlacement);
  const std::string placement = placementEntry != nullptr ? *placementEntry : "additional_page";

  QPDF& q = doc.qpdf();
  auto upd = pw::IncrementalUpdate::New(q, *doc.bytes());
  if (!upd) return fail(upd.error());
  // One instant serves both the card and /M, so the two cannot disagree.
  const Time signedAt = localNow(options.clock != nullptr ? *options.clock : RealClock());

  auto image = generateVisualSignature(locale, name, signedAt, jurisdiction, legalWeight);
  if (!image) return fail(image.error());
  pw::Image shown;
  auto pl = place(ctx, doc, placement, position, *image, shown);
  if (!pl) return fail(pl.error());

  Result<pw::ReservedSignature> reserved = fail("not reserved");
  try {
    const double w = pl->rect[2] - pl->rect[0], h = pl->rect[3] - pl->rect[1];
    auto ap = pw::SignatureAppearance(q, shown, w, h);
    if (!ap) return fail(ap.error());
    pw::SignatureField field;
    field.page = pl->page;
    field.rect = pl->rect;
    // The field holds only the address of ap, which lives no longer than this block, so the
    // reservation must run before the block ends.
    field.appearance = &*ap;
    field.name = fmt::format("ts_sig;v1;p{};s{}", pl->page, pl->slot);
    field.subFilter = "/" + std::string(kSubFilter);
    field.decorate = [&](QPDFObjectHandle& sig) {
      sig.replaceKey("/M", QPDFObjectHandle::newString(pdfDate(signedAt)));
      // For "qes" both /Name and /Reason stay out; /ContactInfo does not depend on the weight.
      if (legalWeight != "qes") {
        sig.replaceKey("/Name", QPDFObjectHandle::newUnicodeString(name));
        sig.replaceKey("/Reason", QPDFObjectHandle::newUnicodeString(
                                      replacePlaceholder(res::trans(locale, "signature.signedOnTessellarium"), name)));
      }
      // The proof is a JSON string value, encoded as one: quotes or backslashes in it cannot
      // add members or break the object.
      if (!identityProof.empty())
        sig.replaceKey("/ContactInfo",
                       QPDFObjectHandle::newUnicodeString(nlohmann::json{{"identity_proof", identityProof}}.dump()));
    };
    reserved = pw::ReserveSignatureField(q, *upd, field);
  } catch (const std::exception& e) {
    return fail(fmt::format("reserving signature: {}", e.what()));
  }
  if (!reserved) return fail(reserved.error());

  const std::string digest = reserved->hashes.GetHash(pdf::model::HashAlgorithmSHA512, pdf::model::HashSourcePades);
  auto signature = sign(digest);
  if (!signature) return fail(signature.error());
  // Never cut: a shortened CMS would be written as if whole.
  if (signature->size() > kEmptySignatureSize) return fail(fmt::format("signature too long: {}", signature->size()));
  return pw::AddPdfSignatureFinalize(ctx, std::move(reserved->data), reserved->position, std::nullopt, *signature);
}

}  // namespace tess::pdflegacy::writer

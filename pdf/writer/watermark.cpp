/*
 * Frames the first page of a PDF with a page of a template and writes the document anew. The
 * signature check comes first, because a signed document takes another route and gets no frame.
 * Otherwise the metadata is added, which yields the completed link for the QR codes, then forms
 * are flattened, the template is filled in, and both pages become form XObjects on a new page that
 * takes the first page's place. PageGeometry supplies one matrix per source page, and that same
 * matrix places the drawn content and maps the annotation rectangles, so links stay over what they
 * cover.
 */
#include "pdf/writer/watermark.hpp"

#include <algorithm>
#include <array>

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf/reader/images.hpp"
#include "pdf/reader/metadata.hpp"
#include "pdf/writer/internal.hpp"
#include "pdf/writer/page.hpp"
#include "pdf/writer/qr.hpp"
#include "servicekit/log.hpp"

namespace tess::pdf::writer {

namespace log = tess::servicekit::log;

namespace {

using internal::guarded;

// An affine map [a b c d e f]: (x, y) -> (a x + c y + e, b x + d y + f).
using Matrix = std::array<double, 6>;

std::pair<double, double> apply(const Matrix& m, double x, double y) {
  return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
}

// A page's box and rotation, and its size as shown.
struct PageGeometry {
  double bx = 0, by = 0, w = 0, h = 0;  // the unrotated box
  int rotation = 0;                     // 0, 90, 180 or 270
  double shownW() const { return rotation % 180 == 0 ? w : h; }
  double shownH() const { return rotation % 180 == 0 ? h : w; }

  // From the page's own coordinates to the page as shown (origin at its lower-left corner),
  // scaled by s and moved by (tx, ty).
  Matrix toShown(double s, double tx, double ty) const {
    // For 90 the page is turned clockwise: x' = y - by, y' = bx + w - x. On a 595 x 842 box at the
    // origin, (72, 400) lands at (400, 523) of a page shown as 842 x 595.
    Matrix m{};
    switch (rotation) {
      case 90: m = {0, -1, 1, 0, -by, w + bx}; break;
      case 180: m = {-1, 0, 0, -1, w + bx, h + by}; break;
      case 270: m = {0, 1, -1, 0, h + by, -bx}; break;
      default: m = {1, 0, 0, 1, -bx, -by}; break;
    }
    // Scaling comes after the turn, and the offset is added last, so tx and ty are in units of the
    // target page and are not scaled by s.
    return {s * m[0], s * m[1], s * m[2], s * m[3], s * m[4] + tx, s * m[5] + ty};
  }
};

PageGeometry geometryOf(QPDFPageObjectHelper& page) {
  PageGeometry g;
  auto box = page.getMediaBox(false).getArrayAsRectangle();
  // The minimum and the absolute differences make the geometry independent of which two opposite
  // corners the box names.
  g.bx = std::min(box.llx, box.urx);
  g.by = std::min(box.lly, box.ury);
  g.w = std::abs(box.urx - box.llx);
  g.h = std::abs(box.ury - box.lly);
  // /Rotate and the media box may be inherited from the page tree, so both are looked up as
  // attributes and not straight in the page dictionary.
  QPDFObjectHandle r = page.getAttribute("/Rotate", false);
  // The remainder keeps the sign, so -90 becomes 270 below, and 450 becomes 90. A value that is no
  // multiple of 90, or no integer, counts as unrotated.
  long long rot = r.isInteger() ? r.getIntValue() % 360 : 0;
  if (rot < 0) rot += 360;
  g.rotation = rot % 90 == 0 ? int(rot) : 0;
  return g;
}

std::string num(double v) { return internal::trimmedNumber(v, 5); }

// The page as a form XObject whose own coordinates are the page's (its box as /BBox).
QPDFObjectHandle pageForm(QPDFPageObjectHelper& page, const PageGeometry& g) {
  // With false, the page's rotation is not built into the form. It is already part of the matrix
  // from toShown and would otherwise be applied twice.
  QPDFObjectHandle form = page.getFormXObjectForPage(false);
  // A form is clipped to its /BBox, so it is set to the same box from which the placement matrix
  // is computed.
  form.getDict().replaceKey("/BBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(g.bx, g.by, g.bx + g.w,
                                                                                             g.by + g.h)));
  form.getDict().removeKey("/Matrix");
  return form;
}

}  // namespace

// Replaces the QR placeholder images of a template page by QR codes of `link`.
Result<void> addDigitalArchiveQrCode(QPDF& qpdf, QPDFPageObjectHelper page, std::string_view link) {
  // An empty link counts as success before any image is looked at, so the placeholders stay on the
  // page.
  if (link.empty()) return {};
  auto images = reader::ExtractXImages(page);
  if (!images) return fail(images.error());
  int replaced = 0;
  for (auto [name, image] : *images) {
    auto isQr = reader::IsQrCodePlaceholderImage(image);
    if (!isQr) return fail(isQr.error());
    if (!*isQr) continue;
    auto bg = reader::ExtractBgColorFromPlaceholderImage(image);
    if (!bg) return fail(bg.error());
    // The width alone sets the side of the code, as a placeholder is square. The resource keeps
    // its name and the content stream is untouched, so the code is drawn where the placeholder
    // was.
    int side = int(image.getDict().getKey("/Width").getIntValueAsInt());
    // The background channels are 16 bits wide and the upper byte is kept, for example 0xeeee
    // becomes 0xee, so that the code blends into the placeholder's surroundings.
    auto qr = QRCodeImage(link, side, kQrModuleColor,
                          Rgba{std::uint8_t(bg->r >> 8), std::uint8_t(bg->g >> 8), std::uint8_t(bg->b >> 8), 255});
    if (!qr) return fail(qr.error());
    ResourcePool pool(qpdf);
    auto obj = pool.image(*qr, "");
    if (!obj) return fail(obj.error());
    // Resource names come without their leading "/".
    const std::string key = name.starts_with("/") ? name : "/" + name;
    auto r = guarded("replacing QR placeholder", [&]() -> Result<void> {
      // Resources may be inherited or shared between pages. Passing true gives this page its own
      // copy, so the new image does not show up elsewhere.
      QPDFObjectHandle res = page.getAttribute("/Resources", true);
      QPDFObjectHandle xo = res.getKey("/XObject");
      if (!xo.isDictionary()) return fail("page has no image resources");
      if (!xo.isIndirect()) {
        xo.replaceKey(key, *obj);
      } else {
        // An indirect /XObject dictionary may also serve other pages, so the change goes into a
        // copy that is then hung into this page's resources.
        QPDFObjectHandle own = xo.shallowCopy();
        own.replaceKey(key, *obj);
        res.replaceKey("/XObject", own);
      }
      return {};
    });
    if (!r) return r;
    ++replaced;
  }
  if (replaced == 0) return fail("no digital archive QR-Codes added");
  return {};
}

// The copy of a link annotation: its action (a URI action rebuilt from the URI entry when the
// action is not otherwise usable) and its destination.
Result<QPDFObjectHandle> copyLinkAnnotation(QPDFObjectHandle link) {
  if (!link.isDictionary()) return fail("link is nil");
  QPDFObjectHandle out = QPDFObjectHandle::newDictionary();
  out.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
  out.replaceKey("/Subtype", QPDFObjectHandle::newName("/Link"));
  if (link.hasKey("/A")) {
    // /Rect is not set here; the caller must add it, since it depends on where the link ends up.
    QPDFObjectHandle a = link.getKey("/A");
    if (!a.isDictionary()) return fail("link.A is not a PdfObjectDictionary");
    QPDFObjectHandle s = a.getKey("/S");
    if (s.isName() && s.getName() != "/URI") {
      out.replaceKey("/A", a.shallowCopy());  // GoTo, Launch, Named ...: kept as they are
    } else {
      // An action without a name in /S also comes here and counts as a URI action if it has a URI
      // string. The rebuilt action holds /S and /URI and drops other entries, such as a chained
      // /Next.
      QPDFObjectHandle uri = a.getKey("/URI");
      if (!uri.isString()) return fail("URI is nil");
      QPDFObjectHandle act = QPDFObjectHandle::newDictionary();
      act.replaceKey("/S", QPDFObjectHandle::newName("/URI"));
      act.replaceKey("/URI", QPDFObjectHandle::newString(uri.getStringValue()));
      out.replaceKey("/A", act);
    }
  }
  QPDFObjectHandle dest = link.getKey("/Dest");
  if (dest.isArray()) {
    QPDFObjectHandle arr = QPDFObjectHandle::newArray();
    for (auto item : dest.aitems()) arr.appendItem(item);
    out.replaceKey("/Dest", arr);
  } else if (dest.isName()) {
    out.replaceKey("/Dest", QPDFObjectHandle::newName(dest.getName()));
  }
  return out;
}

namespace {

// Copies of the annotations of `page` for the framed page, their rectangles mapped by `m`.
// The copies live in `page`'s document.
Result<std::vector<QPDFObjectHandle>> cloneAnnotationsFromPage(QPDF& q, QPDFPageObjectHelper& page, const Matrix& m) {
  std::vector<QPDFObjectHandle> out;
  QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
  if (!annots.isArray()) return out;
  for (auto annot : annots.aitems()) {
    if (!annot.isDictionary()) continue;
    QPDFObjectHandle rect = annot.getKey("/Rect");
    // Copies made so far are still returned, so this is no failure, unlike an array of the wrong
    // length below.
    if (!rect.isArray()) break;  // the rest of the page's annotations are not copied
    if (rect.getArrayNItems() != 4) return fail("annotation rectangle is not four numbers");
    auto r = rect.getArrayAsRectangle();
    auto [x1, y1] = apply(m, r.llx, r.lly);
    auto [x2, y2] = apply(m, r.urx, r.ury);
    // A turn can swap the order of the corners. With rotation 90 on a 595 wide page, [72 400 272
    // 420] maps to (400, 523) and (420, 323), which is sorted to [400 323 420 523] before scaling.
    QPDFObjectHandle newRect = QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(
        std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)));
    QPDFObjectHandle copy;
    QPDFObjectHandle subtype = annot.getKey("/Subtype");
    if (subtype.isNameAndEquals("/Link")) {
      auto link = copyLinkAnnotation(annot);
      if (!link) {
        // The message text is the contract with copyLinkAnnotation: a link without its URI is
        // skipped, while other errors stop the framing. Changing the wording there would turn a
        // skipped link into a failure.
        if (link.error().text() == "URI is nil") continue;
        return fail(link.error());
      }
      copy = *link;
      copy.replaceKey("/Border", QPDFObjectHandle::parse("[0 0 0]"));
    } else {
      copy = annot.shallowCopy();
      // These entries point to objects around the old page. /P is set again by the caller once the
      // framed page exists.
      copy.removeKey("/P");
      copy.removeKey("/Parent");
      copy.removeKey("/Popup");
    }
    copy.replaceKey("/Rect", newRect);
    // The copies must be indirect, because copyForeignObject refuses direct objects and the
    // template's copies pass through it.
    out.push_back(q.makeIndirectObject(copy));
  }
  return out;
}

}  // namespace

Result<PreparedDocument> AddMetadataAndWatermark(const Context& ctx, std::shared_ptr<const std::string> document,
                                                 std::shared_ptr<const std::string> templ,
                                                 const std::vector<reader::Replacement>& replacements,
                                                 std::string_view link, bool addQR, std::string_view keyHex,
                                                 PrepareEnv env) {
  auto read = reader::ReadPdf(std::move(document));
  if (!read) return fail(read.error());
  // The frame re-writes the document, which would drop its signatures: a signed document gets
  // no frame.
  if (reader::HasPadesSignatures(read->document)) {
    log::Warn(ctx, "The document holds signatures: no digital-twin frame is added, so that they stay valid");
    // This returns before the template is opened, so the template, the replacements and addQR have
    // no effect on a signed document.
    return addMetadataKeepingSignatures(read->document, link, keyHex, env);
  }
  QPDF& q = read->document.qpdf();
  auto added = addMetadata(read->document.info(), link, keyHex, env);
  if (!added) return fail(added.error());
  // This must precede the framing, which takes over the first page's content and annotations as
  // they are at that moment.
  if (auto r = flattenForms(q); !r) return fail(r.error());

  auto tpl = reader::CreatePdfReader(std::move(templ));
  if (!tpl) return fail(tpl.error());
  QPDF& tq = tpl->qpdf();

  auto framed = guarded("framing the first page", [&]() -> Result<void> {
    std::vector<QPDFPageObjectHelper> tpages = QPDFPageDocumentHelper(tq).getAllPages();
    // Both pages are required even though one is used; further pages are ignored.
    if (tpages.size() < 2) return fail(fmt::format("template page 2 not found (the template has {} pages)", tpages.size()));
    for (int i = 0; i < 2; ++i) {
      if (addQR) {
        // Both pages are filled in before one is chosen, so a placeholder missing from either one
        // is an error. The code carries the link returned by addMetadata, not the argument.
        if (auto r = addDigitalArchiveQrCode(tq, tpages[std::size_t(i)], added->link); !r) return r;
      }
    }
    for (const auto& rep : replacements) {
      for (int i = 0; i < 2; ++i) {
        auto r = reader::SearchReplacePageText(ctx, tpages[std::size_t(i)], rep.Placeholder, rep.Replacement);
        if (!r) return fail(r.error());
      }
    }

    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(q).getAllPages();
    if (pages.empty()) return fail("document has no pages");
    QPDFPageObjectHelper first = pages[0];
    PageGeometry dg = geometryOf(first);
    const double W = dg.shownW(), H = dg.shownH();
    // The size as shown decides: a 595 x 842 page with /Rotate 90 is 842 x 595 here and takes the
    // landscape template.
    const bool portrait = H > W;
    QPDFPageObjectHelper tpage = tpages[portrait ? 0 : 1];
    PageGeometry tg = geometryOf(tpage);

    // The template along the bottom, as wide as the page; the document above it, scaled and
    // centred, its top edge on the page's top edge.
    double ts = W / tg.shownW();
    Matrix tm = tg.toShown(ts, 0, 0);
    // On 595 x 842, 0.9 leaves 29.75 on each side and 84.2 at the bottom for the template; on 842
    // x 595, 0.86 leaves 58.94 and 83.3.
    double f = portrait ? 0.9 : 0.86;
    Matrix dm = dg.toShown(f, (W - f * W) / 2, H - f * H);

    QPDFObjectHandle tf = pageForm(tpage, tg);
    QPDFObjectHandle tform = q.copyForeignObject(tf.isIndirect() ? tf : tq.makeIndirectObject(tf));
    QPDFObjectHandle dform = pageForm(first, dg);
    if (!dform.isIndirect()) dform = q.makeIndirectObject(dform);
    auto tannots = cloneAnnotationsFromPage(tq, tpage, tm);
    if (!tannots) return fail(tannots.error());
    auto dannots = cloneAnnotationsFromPage(q, first, dm);
    if (!dannots) return fail(dannots.error());

    // The template is drawn first, so the document lies on top where they overlap. Each q/Q pair
    // keeps its matrix from affecting the other drawing.
    std::string content = fmt::format("q {} {} {} {} {} {} cm /TessTpl Do Q\nq {} {} {} {} {} {} cm /TessDoc Do Q\n",
                                      num(tm[0]), num(tm[1]), num(tm[2]), num(tm[3]), num(tm[4]), num(tm[5]),
                                      num(dm[0]), num(dm[1]), num(dm[2]), num(dm[3]), num(dm[4]), num(dm[5]));
    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(0, 0, W, H)));
    // /Rotate is inheritable, so an explicit 0 stops a value in the page tree from turning the
    // page again.
    page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(0));
    QPDFObjectHandle xo = QPDFObjectHandle::newDictionary();
    xo.replaceKey("/TessTpl", tform);
    xo.replaceKey("/TessDoc", dform);
    QPDFObjectHandle res = QPDFObjectHandle::newDictionary();
    res.replaceKey("/XObject", xo);
    page.replaceKey("/Resources", res);
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&q, content));
    // The page becomes indirect before the annotations are attached, because their /P has to refer
    // to it.
    page = q.makeIndirectObject(page);
    QPDFObjectHandle annots = QPDFObjectHandle::newArray();
    for (auto& a : *tannots) {
      QPDFObjectHandle c = q.copyForeignObject(a);
      c.replaceKey("/P", page);
      annots.appendItem(c);
    }
    for (auto& a : *dannots) {
      a.replaceKey("/P", page);
      annots.appendItem(a);
    }
    if (annots.getArrayNItems() > 0) page.replaceKey("/Annots", annots);

    QPDFPageDocumentHelper helper(q);
    // The old page marks the place of insertion, so it can be removed only after the new one is
    // in.
    helper.addPageAt(QPDFPageObjectHelper(page), true, first);
    helper.removePage(first);
    keepCatalogEntries(q, {});
    return {};
  });
  if (!framed) return fail(framed.error());

  auto bytes = internal::writeFull(read->document, env.random);
  if (!bytes) return fail(bytes.error());
  return PreparedDocument{std::move(bytes->bytes), added->keys, std::move(bytes->hashes)};
}

// Reads both streams to their end, the document first, and passes the strings to the overload
// above. The template is therefore read even when the document proves to be signed, and a read
// error is returned before any PDF is parsed.
Result<PreparedDocument> AddMetadataAndWatermark(const Context& ctx, std::istream& document, std::istream& templ,
                                                 const std::vector<reader::Replacement>& replacements,
                                                 std::string_view link, bool addQR, std::string_view keyHex,
                                                 PrepareEnv env) {
  auto d = reader::ReadAll(document);
  if (!d) return fail(d.error());
  auto t = reader::ReadAll(templ);
  if (!t) return fail(t.error());
  return AddMetadataAndWatermark(ctx, std::make_shared<const std::string>(std::move(*d)),
                                 std::make_shared<const std::string>(std::move(*t)), replacements, link, addQR, keyHex,
                                 env);
}

}  // namespace tess::pdf::writer

/*
 * Turns a PDF into a new one that carries the archive metadata and, for signing, has its signature
 * places prepared. AddMetadata and PrepareForSigning parse the bytes and pick one of two ways out:
 * an incremental update appended to the existing bytes, or edits to the qpdf objects followed by a
 * full rewrite. Signed bytes survive just the first way, so the presence of signatures decides
 * which steps are allowed. On both ways the options must be final before the Info dictionary is
 * filled, and Info must be filled before the bytes are written; the keys returned are those made
 * while filling it.
 */
#include "pdf/writer/prepare.hpp"

#include <algorithm>
#include <array>
#include <set>

#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "pdf/reader/metadata.hpp"
#include "pdf/reader/signatures.hpp"
#include "pdf/reader/text_replace.hpp"
#include "pdf/writer/call_resources.hpp"
#include "pdf/writer/digital_twin.hpp"
#include "pdf/writer/incremental.hpp"
#include "pdf/writer/internal.hpp"
#include "pdf/writer/metadata.hpp"
#include "pdf/writer/pades.hpp"
#include "pdf/writer/xmp.hpp"
#include "servicekit/log.hpp"

namespace tess::pdf::writer {

namespace log = tess::servicekit::log;

namespace {

using internal::guarded;

// Makes the page's resources its own (direct) dictionary, with its own /XObject dictionary.
QPDFObjectHandle ownXObjects(QPDFPageObjectHelper& page) {
  QPDFObjectHandle po = page.getObjectHandle();
  // getAttribute also finds resources inherited from the page tree. The shallow copies below keep
  // a new entry out of the other pages that share the same dictionary.
  QPDFObjectHandle res = page.getAttribute("/Resources", false);
  QPDFObjectHandle own = res.isDictionary() ? res.shallowCopy() : QPDFObjectHandle::newDictionary();
  QPDFObjectHandle xo = own.getKey("/XObject");
  QPDFObjectHandle ownXo = xo.isDictionary() ? xo.shallowCopy() : QPDFObjectHandle::newDictionary();
  own.replaceKey("/XObject", ownXo);
  po.replaceKey("/Resources", own);
  return ownXo;
}

// Counts up until a name is free: with /TessIm0 taken it returns /TessIm1. Nothing is reserved, so
// the caller has to add its entry before asking again.
std::string freshName(QPDFObjectHandle dict, std::string_view prefix) {
  for (int i = 0;; ++i) {
    std::string n = fmt::format("/{}{}", prefix, i);
    if (!dict.hasKey(n)) return n;
  }
}

// Wraps the page's content in q/Q and appends `content` after it.
void appendContent(QPDF& qpdf, QPDFPageObjectHelper& page, const std::string& content) {
  // The saved state is restored before `content` draws, so a scaled matrix or a clip left by the
  // old content can't move or hide it. The newline before Q keeps it apart from the old content's
  // last token.
  page.addPageContents(qpdf.newStream("q\n"), true);
  page.addPageContents(qpdf.newStream("\nQ\n" + content), false);
}

// Works in two stages. A digital-twin card needs a full rewrite, after which the result is read
// again; the metadata is then appended to whichever document is current as an incremental update.
// Without a card the input bytes stay as they are, which is why signed documents are accepted in
// that case.
Result<PreparedDocument> prepareManual(const Context& ctx, reader::ReadResult read, model::DocumentOptions opts,
                                       bool hasPades, const PrepareEnv& env) {
  auto res = CallResourcesFor(opts.Locale, opts.Branding);
  if (!res) return fail(res.error());
  std::optional<reader::ReadResult> rebuilt;
  // Points at the input until a card has been drawn, then at the rebuilt document, which `rebuilt`
  // keeps alive until the function returns.
  reader::Document* doc = &read.document;
  if (opts.DigitalArchiveOptions.AddQrCode) {
    // A rewrite would change the bytes that existing signatures cover.
    if (hasPades) return fail("pades signatures exist");
    if (!opts.DigitalArchiveOptions.QrCodePlacement) return fail("digital twin must be manually placed");
    const auto& pl = *opts.DigitalArchiveOptions.QrCodePlacement;
    QPDF& q = read.document.qpdf();
    auto drawn = guarded("placing digital twin", [&]() -> Result<void> {
      keepCatalogEntries(q, {"/AcroForm", "/Outlines", "/PageLabels"});
      // The rewritten document starts with just a /Producer entry in Info; the title, author and
      // other old entries are not carried over.
      QPDFObjectHandle info = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
      info.replaceKey("/Producer", QPDFObjectHandle::newUnicodeString(std::string(kCreatorText)));
      q.getTrailer().replaceKey("/Info", info);
      auto pages = QPDFPageDocumentHelper(q).getAllPages();
      // Pages count from 1. A page out of range skips the card without an error, and the rewrite
      // and the metadata still follow.
      if (pl.Page < 1 || pl.Page > pages.size()) return {};
      QPDFPageObjectHelper page = pages[pl.Page - 1];
      QPDFObjectHandle::Rectangle mb = page.getMediaBox().getArrayAsRectangle();
      model::PageBox box{mb.llx, mb.lly, mb.urx, mb.ury};
      // The placement is on the page as shown: on a page turned by /Rotate the card is placed
      // and turned as a signature card is, so that it reads upright where it was asked for.
      QPDFObjectHandle rotate = page.getAttribute("/Rotate", false);
      // Brings the rotation to 0, 90, 180 or 270. In C++ -90 % 360 is -90, which becomes 270
      // below; 450 becomes 90; a value such as 45 counts as 0.
      std::int64_t turn = rotate.isInteger() ? rotate.getIntValue() % 360 : 0;
      if (turn < 0) turn += 360;
      if (turn % 90 != 0) turn = 0;
      model::SignaturePosition asked;
      asked.Llx = pl.LLx;
      asked.Lly = pl.LLy;
      asked.Height = pl.Height;
      asked.Positioning = pl.Positioning;
      // The opposite of the page's turn, used for both the rectangle and the image, so that the
      // two turns cancel out on the page as shown.
      const double angle = -double(turn);
      // 2.5 is the card's width per unit of height: a height of 80 points gives a width of 200.
      model::Rectangle shown = asked.GetRectangle(angle, 2.5, box);
      // On a page turned by 90 or 270 degrees the card's width runs along the rectangle's y axis,
      // so the pixel size has to come from that side.
      const bool sideways = turn % 180 != 0;
      double cardWidthPt = sideways ? shown[3] - shown[1] : shown[2] - shown[0];
      // Written as a negated comparison so that NaN is refused along with zero and negative
      // widths.
      if (!(cardWidthPt > 0)) return fail("invalid digital twin height");
      model::Rectangle r = model::TranslateToBottomLeft(shown, turn, box);
      // 200 dpi, but never finer than the page at 300 dpi.
      double px = std::min(cardWidthPt * 200 / 72, std::max(box.Width(), box.Height()) * 300 / 72);
      // For a card 200 points wide on a 600 by 800 page, px is the smaller of 555.6 and 3333.3;
      // the second limit matters just for cards much larger than the page.
      auto card = generateDigitalArchiveQrCodeField(opts.DigitalArchiveOptions.QrCodeUri, px, *res);
      if (!card) return fail(card.error());
      return drawImageOnPage(q, page.getObjectHandle(), RotateImage(*card, angle), r[0], r[1], r[2] - r[0],
                             r[3] - r[1]);
    });
    if (!drawn) return fail(drawn.error());
    // Hashes of these bytes would be of no use: the update below appends to them, and this path
    // returns none.
    auto bytes = internal::writeFull(read.document, nullptr, /*hashed*/ false);
    if (!bytes) return fail(bytes.error());
    auto again = reader::ReadPdf(std::make_shared<const std::string>(std::move(bytes->bytes)));
    if (!again) return fail(again.error());
    rebuilt.emplace(std::move(*again));
    doc = &rebuilt->document;
  }
  // A fixed count replaces the maximum. This has to happen before the options are written into the
  // Info dictionary.
  if (opts.SignatureCount > 0) opts.SignatureCountMax = opts.SignatureCount;
  QPDF& q = doc->qpdf();
  // The update must be given the bytes that q was read from: after a card these are the rewritten
  // ones, not the input.
  auto upd = IncrementalUpdate::New(q, *doc->bytes());
  if (!upd) return fail(upd.error());
  auto infoRef = IndirectInfo(q);
  if (!infoRef) return fail(infoRef.error());
  QPDFObjectHandle info = *infoRef;
  // Info is filled before the update and the XMP sync receive it, so that both work from the new
  // entries. Write comes last, since it makes the bytes that are returned.
  auto keys = addTessellariumMetadata(info, opts, *env.clock, *env.random);
  if (!keys) return fail(keys.error());
  upd->Put(info);
  if (auto r = syncXmpWithInfo(q, info, &*upd); !r) return fail(r.error());
  auto out = upd->Write();
  if (!out) return fail(out.error());
  (void)ctx;
  return PreparedDocument{std::move(out->data), *keys};
}

// Records where the placeholders are, takes them out of the document and rewrites it in full. The
// positions must be in opts before addTessellariumMetadata runs, because it is through opts that
// they reach the Info dictionary.
Result<PreparedDocument> preparePlaceholder(const Context& ctx, reader::ReadResult read, model::DocumentOptions opts,
                                            const PrepareEnv& env) {
  reader::Document& doc = read.document;
  auto found = reader::FindSignaturePlaceholders(Context::Background(), doc);
  if (!found) return fail(found.error());
  log::Info(ctx, "Found empty placeholder fields in PrepareForSigning", log::Int("count", std::int64_t(found->size())));
  QPDF& q = doc.qpdf();
  std::vector<QPDFPageObjectHelper> pages;
  // qpdf throws on a damaged page tree, and this call runs outside guarded, so the exception is
  // turned into a result here.
  try {
    pages = QPDFPageDocumentHelper(q).getAllPages();
  } catch (const std::exception& e) {
    return fail(fmt::format("reading pages: {}", e.what()));
  }
  for (const auto& [name, ph] : *found) {
    // A position the caller already set under the same name is overwritten by the one found in the
    // document.
    opts.PlaceholderPositions[name] =
        model::PlaceholderInfo{ph.PageNumber, std::vector<double>(ph.Rectangle.begin(), ph.Rectangle.end())};
    log::Info(ctx, "Saved placeholder position", log::String("name", name), log::Int("page", ph.PageNumber),
              log::String("rect", fmt::format("[{} {} {} {}]", ph.Rectangle[0], ph.Rectangle[1], ph.Rectangle[2],
                                              ph.Rectangle[3])));
    // Text markers are erased from the page's content here; signature fields are removed together
    // after the loop.
    if (ph.PlaceholderType == model::PlaceholderTypeTextField && !ph.PlaceholderText.empty()) {
      log::Debug(ctx, "Removing placeholder text", log::String("placeholder", ph.PlaceholderText));
      // Checked before the subtraction and cast below: page 1 is pages[0], and page 0 would wrap
      // around to a huge index.
      if (ph.PageNumber < 1 || std::size_t(ph.PageNumber) > pages.size()) {
        return fail(errorf("failed to get page {} for text placeholder removal: {}", ph.PageNumber,
                           Err::text(fmt::format("invalid page number {}", ph.PageNumber))));
      }
      auto r = reader::SearchReplacePageText(ctx, pages[std::size_t(ph.PageNumber - 1)], ph.PlaceholderText, "");
      if (!r) return fail(errorf("failed to remove text placeholder '{}': {}", ph.PlaceholderText, r.error()));
      log::Info(ctx, "Removed text placeholder", log::String("text", ph.PlaceholderText),
                log::Int("page", ph.PageNumber));
    }
  }
  QPDFObjectHandle info = doc.info();
  auto keys = addTessellariumMetadata(info, opts, *env.clock, *env.random);
  if (!keys) return fail(keys.error());
  if (!found->empty()) {
    if (auto r = removeSignatureFieldPlaceholdersIfNeeded(doc, *found); !r) return fail(r.error());
  }
  auto kept = guarded("rewriting document", [&]() -> Result<void> {
    // Outlines and page labels are dropped here, unlike in the manual path. The form stays for the
    // fields that were no placeholders.
    keepCatalogEntries(q, {"/AcroForm"});
    return {};
  });
  if (!kept) return fail(kept.error());
  auto bytes = internal::writeFull(doc, nullptr);
  if (!bytes) return fail(bytes.error());
  return PreparedDocument{std::move(bytes->bytes), *keys, std::move(bytes->hashes)};
}

}  // namespace

void keepCatalogEntries(QPDF& qpdf, std::initializer_list<const char*> keep) {
  QPDFObjectHandle root = qpdf.getRoot();
  std::set<std::string> allowed{"/Type", "/Pages"};
  for (const char* k : keep) allowed.insert(k);
  // getKeys returns a set of its own, so removing entries from the catalog doesn't disturb the
  // loop.
  for (const auto& key : root.getKeys()) {
    if (!allowed.contains(key)) root.removeKey(key);
  }
}

Result<void> drawImageOnPage(QPDF& qpdf, QPDFObjectHandle pageObj, const Image& img, double x, double y, double w,
                             double h) {
  return guarded("drawing image", [&]() -> Result<void> {
    // The pool lives for this one call and the empty key shares nothing, so drawing the same image
    // twice stores it twice.
    ResourcePool pool(qpdf);
    auto xobj = pool.image(img, "");
    if (!xobj) return fail(xobj.error());
    QPDFPageObjectHelper page(pageObj);
    QPDFObjectHandle xo = ownXObjects(page);
    std::string name = freshName(xo, "TessIm");
    xo.replaceKey(name, *xobj);
    // PDF draws an image into the unit square, and cm stretches that square onto the box: 200 by
    // 80 at (60, 80) gives "200.0000 0 0 80.0000 60.0000 80.0000 cm". `name` already has its
    // slash.
    appendContent(qpdf, page, fmt::format("q {:.4f} 0 0 {:.4f} {:.4f} {:.4f} cm {} Do Q\n", w, h, x, y, name));
    return {};
  });
}

Result<AddedMetadata> addMetadata(QPDFObjectHandle info, std::string_view link, std::string_view keyHex,
                                  PrepareEnv env) {
  model::DocumentOptions opts;
  opts.DigitalArchiveOptions.Uri = std::string(link);
  // The link is completed inside opts before the metadata is made, so the stored link and the
  // returned one agree. With an empty link keyHex is ignored.
  if (!link.empty()) {
    opts.DigitalArchiveOptions.EncryptionKey = std::string(keyHex);
    if (auto r = enhanceDigitalArchiveUriWithFragment(opts); !r) return fail(r.error());
  }
  auto keys = addTessellariumMetadata(info, opts, *env.clock, *env.random);
  if (!keys) return fail(keys.error());
  return AddedMetadata{*keys, opts.DigitalArchiveOptions.Uri};
}

// Turns the normal appearance of each widget into a form XObject that the page's content draws.
// The form itself is removed after the last page, because generating a missing appearance still
// needs the field data and default resources under /AcroForm. Pages without widgets are left as
// they are.
Result<void> flattenForms(QPDF& qpdf) {
  return guarded("flattening forms", [&]() -> Result<void> {
    QPDFAcroFormDocumentHelper afdh(qpdf);
    for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(qpdf).getAllPages()) {
      QPDFObjectHandle po = page.getObjectHandle();
      QPDFObjectHandle annots = po.getKey("/Annots");
      if (!annots.isArray()) continue;
      int rotate = 0;
      // qpdf needs the page's turn for widgets flagged not to rotate with the page.
      if (auto r = page.getAttribute("/Rotate", false); r.isInteger()) rotate = r.getIntValueAsInt();
      QPDFObjectHandle kept = QPDFObjectHandle::newArray();
      std::string content;
      QPDFObjectHandle xo;
      bool anyWidget = false;
      for (QPDFObjectHandle a : annots.aitems()) {
        if (!a.isDictionary() || !a.getKey("/Subtype").isNameAndEquals("/Widget")) {
          kept.appendItem(a);
          continue;
        }
        anyWidget = true;
        QPDFAnnotationObjectHelper aoh(a);
        if (!aoh.getAppearanceStream("/N").isStream()) {
          QPDFFormFieldObjectHelper field = afdh.getFieldForAnnotation(aoh);
          // A widget that belongs to no form field has nothing to generate an appearance from.
          if (!field.getObjectHandle().isNull()) field.generateAppearance(aoh);
        }
        QPDFObjectHandle as = aoh.getAppearanceStream("/N");
        // Still no appearance: the widget is dropped and leaves nothing on the page, since it was
        // not added to `kept`.
        if (!as.isStream()) continue;
        // The resources are copied at the first widget that draws something, so other pages keep
        // theirs untouched.
        if (xo.isNull() || !xo.isDictionary()) xo = ownXObjects(page);
        std::string name = freshName(xo, "TessFx");
        QPDFObjectHandle d = as.getDict();
        // The Do operator uses /Subtype to tell a form from an image, and an appearance stream may
        // come without these entries.
        d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
        d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
        // Added at once, so that freshName sees the name as taken for the next widget.
        xo.replaceKey(name, as);
        // For hidden or invisible widgets qpdf returns an empty string, so flattening doesn't make
        // them visible.
        content += aoh.getPageContentForAppearance(name, rotate);
      }
      if (!anyWidget) continue;
      if (!content.empty()) appendContent(qpdf, page, content);
      if (kept.getArrayNItems() > 0) {
        po.replaceKey("/Annots", kept);
      } else {
        po.removeKey("/Annots");
      }
    }
    qpdf.getRoot().removeKey("/AcroForm");
    return {};
  });
}

Result<std::string> newOwnerPassword(const Random& random) {
  std::array<std::uint8_t, 16> uuid{};
  // qpdf takes the password as a C string: a zero byte would cut it short.
  do {
    if (auto r = random.Fill(uuid); !r) return fail(r.error());
    // Sets the version and variant bits before the zero test. These two bytes are then at least
    // 0x40 and 0x80, so just the other 14 can force a new draw.
    uuid[6] = std::uint8_t((uuid[6] & 0x0f) | 0x40);
    uuid[8] = std::uint8_t((uuid[8] & 0x3f) | 0x80);
  } while (std::find(uuid.begin(), uuid.end(), 0) != uuid.end());
  return std::string(reinterpret_cast<const char*>(uuid.data()), uuid.size());
}

Result<void> addEncryption(QPDFWriter& writer, const Random& random) {
  auto owner = newOwnerPassword(random);
  if (!owner) return fail(owner.error());
  return addEncryption(writer, *owner);
}

Result<void> addEncryption(QPDFWriter& writer, const std::string& owner) {
  return guarded("setting encryption", [&]() -> Result<void> {
    // qpdf derives the permission bits from these flags and does not read kOwnerPermissions, so
    // the two have to be changed together.
    writer.setR3EncryptionParametersInsecure("", owner.c_str(), /*accessibility*/ true, /*extract*/ true,
                                             /*assemble*/ false, /*annotate and form*/ false,
                                             /*form filling*/ false, /*modify other*/ false, qpdf_r3p_full);
    return {};
  });
}

Result<void> removeSignatureFieldPlaceholdersIfNeeded(
    reader::Document& doc, const std::map<std::string, model::SignaturePlaceholder>& placeholders) {
  // The names select the form fields to drop and the object ids the widgets. Grouping the ids by
  // page lets each /Annots array be rebuilt once.
  std::set<std::string> names;
  std::map<int, std::set<QPDFObjGen>> widgets;
  for (const auto& [name, ph] : placeholders) {
    if (ph.PlaceholderType != model::PlaceholderTypeSignatureField) continue;
    names.insert(name);
    if (ph.Widget) widgets[ph.PageNumber].insert(QPDFObjGen(ph.Widget->ObjectNumber, ph.Widget->Generation));
  }
  if (names.empty()) return {};
  return guarded("removing placeholder fields", [&]() -> Result<void> {
    QPDF& q = doc.qpdf();
    QPDFObjectHandle form = q.getRoot().getKey("/AcroForm");
    if (form.isDictionary()) {
      QPDFObjectHandle fields = form.getKey("/Fields");
      if (fields.isArray() && fields.getArrayNItems() > 0) {
        QPDFObjectHandle keptFields = QPDFObjectHandle::newArray();
        // Compares the entries directly in /Fields by their own /T; an entry without a string /T
        // stays.
        for (QPDFObjectHandle f : fields.aitems()) {
          QPDFObjectHandle t = f.isDictionary() ? f.getKey("/T") : QPDFObjectHandle::newNull();
          if (t.isString() && names.contains(t.getUTF8Value())) continue;
          keptFields.appendItem(f);
        }
        form.replaceKey("/Fields", keptFields);
      }
    }
    auto pages = QPDFPageDocumentHelper(q).getAllPages();
    for (const auto& [pageNo, ids] : widgets) {
      // By now the form has already been changed, so after this error the document must not be
      // written.
      if (pageNo < 1 || std::size_t(pageNo) > pages.size()) return fail(fmt::format("invalid page number {}", pageNo));
      QPDFObjectHandle po = pages[std::size_t(pageNo - 1)].getObjectHandle();
      QPDFObjectHandle annots = po.getKey("/Annots");
      if (!annots.isArray()) continue;
      QPDFObjectHandle kept = QPDFObjectHandle::newArray();
      for (QPDFObjectHandle a : annots.aitems()) {
        // A direct annotation has no object id to compare and is kept.
        if (a.isIndirect() && ids.contains(a.getObjGen())) continue;
        kept.appendItem(a);
      }
      po.replaceKey("/Annots", kept);
    }
    return {};
  });
}

Result<PreparedDocument> addMetadataKeepingSignatures(reader::Document& doc, std::string_view link,
                                                      std::string_view keyHex, const PrepareEnv& env) {
  QPDF& q = doc.qpdf();
  auto upd = IncrementalUpdate::New(q, *doc.bytes());
  if (!upd) return fail(upd.error());
  auto info = IndirectInfo(q);
  if (!info) return fail(info.error());
  // Fills the Info object in memory; the update then receives that same object, and the original
  // bytes are left alone.
  auto added = addMetadata(*info, link, keyHex, env);
  if (!added) return fail(added.error());
  upd->Put(*info);
  if (auto r = syncXmpWithInfo(q, *info, &*upd); !r) return fail(r.error());
  auto out = upd->Write();
  if (!out) return fail(out.error());
  return PreparedDocument{std::move(out->data), added->keys};
}

Result<PreparedDocument> AddMetadata(const Context& ctx, std::shared_ptr<const std::string> document,
                                     std::string_view link, std::string_view keyHex, PrepareEnv env) {
  auto read = reader::ReadPdf(std::move(document));
  if (!read) return fail(read.error());
  // Decided before anything is edited, because flattening and rewriting would break the
  // signatures.
  if (reader::HasPadesSignatures(read->document)) {
    log::Info(ctx, "The document holds signatures: its metadata is appended, the document is not re-written");
    return addMetadataKeepingSignatures(read->document, link, keyHex, env);
  }
  QPDF& q = read->document.qpdf();
  auto added = addMetadata(read->document.info(), link, keyHex, env);
  if (!added) return fail(added.error());
  // Must come before the catalog is trimmed: that step drops /AcroForm, which generated
  // appearances depend on.
  if (auto r = flattenForms(q); !r) return fail(r.error());
  auto kept = guarded("rewriting document", [&]() -> Result<void> {
    keepCatalogEntries(q, {});
    return {};
  });
  if (!kept) return fail(kept.error());
  auto bytes = internal::writeFull(read->document, env.random);
  if (!bytes) return fail(bytes.error());
  return PreparedDocument{std::move(bytes->bytes), added->keys, std::move(bytes->hashes)};
}

Result<PreparedDocument> AddMetadata(const Context& ctx, std::istream& document, std::string_view link,
                                     std::string_view keyHex, PrepareEnv env) {
  auto bytes = reader::ReadAll(document);
  if (!bytes) return fail(bytes.error());
  return AddMetadata(ctx, std::make_shared<const std::string>(std::move(*bytes)), link, keyHex, env);
}

Result<PreparedDocument> PrepareForSigning(const Context& ctx, std::shared_ptr<const std::string> document,
                                           const model::DocumentOptions& options, PrepareEnv env) {
  // A copy, so the defaults and the completed link set below don't show up in the caller's
  // options.
  model::DocumentOptions opts = options;
  if (opts.Locale.empty()) opts.Locale = "en";
  if (opts.Branding.empty()) opts.Branding = "tessellarium";
  auto read = reader::ReadPdf(std::move(document));
  if (!read) return fail(read.error());
  // Done ahead of the choice of placement, so a missing link fails in the same way for all of
  // them.
  if (auto r = enhanceDigitalArchiveUriWithFragment(opts); !r) return fail(r.error());
  // Looked up now because *read is moved into the helpers below.
  bool hasPades = reader::HasPadesSignatures(read->document);
  if (opts.SignaturePlacement == model::SignaturePlacementManual) {
    return prepareManual(ctx, std::move(*read), std::move(opts), hasPades, env);
  }
  if (opts.SignaturePlacement == model::SignaturePlacementPlaceholder) {
    return preparePlaceholder(ctx, std::move(*read), std::move(opts), env);
  }
  // Just appended signature pages are left at this point: any placement other than manual or
  // placeholder, the empty one included, ends up here.
  if (hasPades) return fail("pades signatures exist");
  auto res = CallResourcesFor(opts.Locale, opts.Branding);
  if (!res) return fail(res.error());
  return addSignaturePages(read->document, opts, *res, *env.clock, *env.random);
}

Result<PreparedDocument> PrepareForSigning(const Context& ctx, std::istream& document,
                                           const model::DocumentOptions& options, PrepareEnv env) {
  auto bytes = reader::ReadAll(document);
  if (!bytes) return fail(bytes.error());
  return PrepareForSigning(ctx, std::make_shared<const std::string>(std::move(*bytes)), options, env);
}

}  // namespace tess::pdf::writer

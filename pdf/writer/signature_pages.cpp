/*
 * Draws signature pages with PageBuilder, appends them to a PDF as an incremental update, and
 * fills text entries of signature dictionaries. addSignaturePages calls generateSignaturePage
 * until the slots cover the signature count, then records the page range and capacity in the Info
 * metadata, syncs the XMP with it and writes the update. Layout positions are measured from the
 * page's top left; link rectangles are converted to PDF's bottom-up coordinates. The signature
 * helpers do not touch pages: they choose name and reason from the signer's options and encode
 * them for the dictionary.
 */
#include "pdf/writer/signature_pages.hpp"

#include <charconv>
#include <cmath>

#include "pdf/writer/digital_twin.hpp"
#include "pdf/writer/incremental.hpp"
#include "pdf/writer/metadata.hpp"
#include "pdf/writer/xmp.hpp"

namespace tess::pdf::writer {

namespace {

// The whole string must be one finite number, so "150px", " 150" and "inf" give the fallback just
// as an empty string does. Zero and negative numbers pass.
double parseReal(const std::string& s, double fallback) {
  if (s.empty()) return fallback;
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return fallback;
  return v;
}

}  // namespace

// Flips the y axis: an image 22 high whose top lies 57 above the page's bottom edge gets a
// rectangle from y 35 to 57.
LinkRect createImageLinkAnnotation(double x, double top, double w, double h, std::string uri, double pageHeight) {
  return LinkRect{x, pageHeight - top - h, x + w, pageHeight - top, std::move(uri)};
}

Result<std::pair<PageBuilder, int>> generateSignaturePage(bool withQR, std::string_view link, double W, double H,
                                                          const CallResources& res) {
  PageBuilder pb(W, H);
  const double V = H - 35;
  auto color = [&](std::string_view key) { return ParseHexColor(res.theme(key)); };

  pb.FillPolygon({{0, H}, {0, H - 170}, {W, H - 250}, {W, H}}, color("signaturePage.color.bgPoly"));
  pb.Text(40, 35, res.trans("signaturePage.title"), StdFont::HelveticaBold, 17, color("color.grey900"));
  const double titleHeight = 17;
  pb.Text(40, 35 + titleHeight + 15, res.trans("signaturePage.subTitle"), StdFont::Helvetica, 13, color("color.grey500"));

  double poweredHeight = 0;
  // Only the exact value "yes" hides this logo; an empty or different value shows it.
  const bool powered = res.theme("signaturePage.hidePoweredByTessellarium") != "yes";
  if (powered) {
    auto logo = DecodeImage(res.poweredByLogo);
    if (!logo) return fail(logo.error());
    // The width is fixed and the height keeps the image's proportions: 480 by 88 pixels become 120
    // by 22 points. Multiplying by w first makes the division a floating-point one.
    const double w = 120, h = w * logo->height / logo->width;
    poweredHeight = h;
    pb.DrawImage(*logo, 40, V - h, w, h, "poweredBy");
    pb.AddLink(createImageLinkAnnotation(40, V - h, w, h, res.trans("signaturePage.poweredBy.url"), H));
  }

  auto brand = res.resource("signaturePage.brandLogo.image");
  // Two layers: an error ends the page, while an empty optional means there is no brand logo and
  // the block below is skipped.
  if (!brand) return fail(brand.error());
  if (*brand) {
    auto logo = DecodeImage(**brand);
    if (!logo) return fail(logo.error());
    const double w = parseReal(res.theme("signaturePage.brandLogo.width"), 120);
    const double h = w * logo->height / logo->width;
    double top = V - h;
    // Stacks the brand logo 20 points above the powered-by logo. With heights of 50 and 22 its top
    // is at V - 92; without the other logo it stands on V itself.
    if (powered) top -= poweredHeight + 20;
    pb.DrawImage(*logo, 40, top, w, h, "brandLogo");
    pb.AddLink(createImageLinkAnnotation(40, top, w, h, res.trans("signaturePage.brandLogo.url"), H));
  }

  {
    std::string learnColor = res.theme("signaturePage.color.learnMore");
    Rgba c = ParseHexColor(learnColor.empty() ? res.theme("color.grey600") : learnColor);
    Paragraph p;
    p.width = 350;
    p.lineHeight = 1.2;
    p.align = Align::Right;
    const char* before = "signaturePage.learnMore.beforeWebsite";
    // A translation equal to its own key counts as missing, and its run is left out instead of
    // printing the key.
    if (res.trans(before) != before) p.runs.push_back(TextRun{res.trans(before), StdFont::Helvetica, 9, c, {}});
    p.runs.push_back(TextRun{res.trans("signaturePage.learnMore.website"), StdFont::HelveticaBold, 9, c,
                             res.trans("signaturePage.learnMore.website.url")});
    if (res.trans("signaturePage.learnMore.afterWebsite") != "signaturePage.learnMore.afterWebsite") {
      p.runs.push_back(TextRun{res.trans("signaturePage.learnMore.afterWebsite"), StdFont::Helvetica, 9, c, {}});
    }
    double h = PageBuilder::ParagraphHeight(p);
    // DrawParagraph takes the top edge, so the height is measured first. The text then ends at V -
    // 5, 40 points above the page's bottom, and its box ends 40 points from the right edge.
    pb.DrawParagraph(p, W - 40 - 350, V - h - 5);
  }

  if (withQR) {
    auto card = generateDigitalArchiveQrCodeField(link, 500, res);
    if (!card) return fail(card.error());
    // Right edge at W - 40 and bottom at V - 30, the same corner that the hint box in the other
    // branch ends at.
    pb.DrawImage(*card, W - 40 - 180, V - 72 - 30, 180, 72);
  } else {
    const double bx = W - 270, by = V - 110;
    pb.RoundedBox(bx, by, 230, 80, 5, ParseHexColor("#FFFFFF"), ParseHexColor("#EBEDF1"), 1);
    pb.Text(bx + 10, by + 12, res.trans("signaturePage.verifySignaturesHint.title"), StdFont::HelveticaBold, 10,
            color("color.grey900"));
    const double titleH = 10;
    Paragraph p;
    // The box width of 230 less 10 points of padding on both sides.
    p.width = 210;
    p.lineHeight = 1.5;
    const Rgba grey600 = color("color.grey600");
    const char* before = "signaturePage.verifySignaturesHint.text.beforeLink";
    const char* after = "signaturePage.verifySignaturesHint.text.afterLink";
    if (res.trans(before) != before) p.runs.push_back(TextRun{res.trans(before), StdFont::Helvetica, 10, grey600, {}});
    p.runs.push_back(TextRun{res.trans("signaturePage.verifySignaturesHint.text.link.label"), StdFont::Helvetica, 10,
                             color("color.brandPrimary600"),
                             res.trans("signaturePage.verifySignaturesHint.text.link.url")});
    if (res.trans(after) != after) p.runs.push_back(TextRun{res.trans(after), StdFont::Helvetica, 10, grey600, {}});
    pb.DrawParagraph(p, bx + 10, by + 12 + titleH + 5);
  }
  return std::pair<PageBuilder, int>{std::move(pb), kSlotsPerSignaturePage};
}

Result<PreparedDocument> addSignaturePages(reader::Document& doc, const model::DocumentOptions& options,
                                           const CallResources& res, const Clock& clock, const Random& random) {
  model::DocumentOptions opts = options;
  QPDF& q = doc.qpdf();
  const std::string& original = *doc.bytes();
  auto upd = IncrementalUpdate::New(q, original);
  if (!upd) return fail(upd.error());
  // Counted before pages are appended, because the recorded range starts after the source's own
  // pages.
  auto sourcePages = doc.pageCount();
  if (!sourcePages) return fail(sourcePages.error());
  if (*sourcePages <= 0) return fail("document has no pages");

  ResourcePool pool(q);
  int pages = 0, slots = 0;
  // Runs at least once, so a signature count of 0 still gets one page. A count of 25 takes three
  // rounds, since 20 slots are too few and 30 suffice.
  do {
    bool withQR = pages == 0 && opts.DigitalArchiveOptions.AddQrCode;
    auto page = generateSignaturePage(withQR, opts.DigitalArchiveOptions.QrCodeUri, kA4Width, kA4Height, res);
    if (!page) return fail(page.error());
    auto built = page->first.Build(pool);
    if (!built) return fail(built.error());
    if (auto r = AppendPage(q, *upd, *built); !r) return fail(r.error());
    ++pages;
    slots += page->second;
  } while (slots < opts.SignatureCount);

  // Page numbers are 1-based and inclusive: 2 source pages and 3 new ones give 3 to 5. The
  // capacity counts all slots offered, here 30, not the signatures asked for.
  opts.SignaturePageStart = *sourcePages + 1;
  opts.SignaturePageEnd = *sourcePages + pages;
  opts.SignaturePageColumns = kSignaturePageColumns;
  opts.SignatureCountMax = kSlotsPerSignaturePage * pages;

  auto infoRef = IndirectInfo(q);
  if (!infoRef) return fail(infoRef.error());
  QPDFObjectHandle info = *infoRef;
  // Runs after the loop because the metadata stores the final page range. Info is put into the
  // update once it holds these entries, and the XMP is synced from it before Write.
  auto keys = addTessellariumMetadata(info, opts, clock, random);
  if (!keys) return fail(keys.error());
  upd->Put(info);
  if (auto r = syncXmpWithInfo(q, info, &*upd); !r) return fail(r.error());
  auto out = upd->Write();
  if (!out) return fail(out.error());
  return PreparedDocument{std::move(out->data), *keys};
}

std::string signatureName(const model::SignatureOptions& opts) { return opts.Name.empty() ? opts.Email : opts.Name; }

// The first match wins: an explicit reason, the fixed seal text, then the signed-via text with the
// username. Without a username, AES names the mobile number and other weights the email.
std::string signatureReason(const model::SignatureOptions& opts, const CallResources& res) {
  if (!opts.Reason.empty()) return opts.Reason;
  if (opts.LegalWeight == model::LegalWeightSeal) return res.trans("pdfSignature.sealedVia");
  std::string who = opts.Username;
  if (who.empty()) who = opts.LegalWeight == model::LegalWeightAES ? opts.MobileNumber : opts.Email;
  return formatOne(res.trans("pdfSignature.signedVia"), who);
}

std::optional<std::string> signatureContactInfo(const model::SignatureOptions& opts) {
  if (opts.IdentityProof.empty()) return std::nullopt;
  return "{\"identity_proof\":\"" + opts.IdentityProof + "\"}";
}

std::string utf16beWithBom(std::string_view s) {
  std::string out = "\xFE\xFF";
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    char32_t cp = 0xFFFD;
    // Number of continuation bytes announced by the lead byte; -1 marks a stray continuation byte,
    // which keeps the U+FFFD set above.
    int n = c < 0x80 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    ++i;
    if (n == 0) {
      cp = c;
    } else if (n > 0) {
      // Keeps the lead byte's payload bits. For "ü" (C3 BC) n is 1, the mask 0x1F leaves 3, and
      // the continuation adds 0x3C to give 0xFC.
      cp = c & (0x3F >> n);
      bool ok = true;
      for (int k = 0; k < n; ++k) {
        // A byte that does not continue the sequence is not consumed, so the next round reads it
        // as a start of its own.
        if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
          ok = false;
          break;
        }
        cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
      }
      if (!ok) cp = 0xFFFD;
    }
    auto put = [&](char16_t u) {
      out += char(u >> 8);
      out += char(u & 0xFF);
    };
    if (cp >= 0x10000) {
      // Surrogate pair: U+1F600 leaves 0xF600, which splits into D83D and DE00.
      cp -= 0x10000;
      put(char16_t(0xD800 + (cp >> 10)));
      put(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      put(char16_t(cp));
    }
  }
  return out;
}

// The handle is passed by value but refers to the same dictionary, so the caller sees the new
// keys.
void setSignatureNameAndReason(QPDFObjectHandle sig, const model::SignatureOptions& opts, const CallResources& res) {
  sig.replaceKey("/Name", QPDFObjectHandle::newString(utf16beWithBom(signatureName(opts))));
  sig.replaceKey("/Reason", QPDFObjectHandle::newString(utf16beWithBom(signatureReason(opts, res))));
}

void setSignatureIdentityProof(QPDFObjectHandle sig, const model::SignatureOptions& opts) {
  if (auto ci = signatureContactInfo(opts)) sig.replaceKey("/ContactInfo", QPDFObjectHandle::newString(*ci));
}

}  // namespace tess::pdf::writer

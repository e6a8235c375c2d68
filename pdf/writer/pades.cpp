/*
 * Signs a PDF in two steps by appending incremental updates, and can verify detached CMS
 * signatures. Preparing picks a place, draws the card, appends a signature dictionary with
 * fixed-width room for /ByteRange and /Contents, and digests the bytes around that room.
 * Finalising writes the signer's answer into the room as hexadecimal without moving a byte, then
 * appends certificates and revocation data if a state came with it. AddPDFSignature runs both
 * steps with the signer's callback in between. Ranges are start and end offsets in this code but
 * offset and length pairs in the file; parseByteRange converts them.
 */
#include "pdf/writer/pades.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <ctime>
#include <future>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "pdf/crypt/encoding.hpp"
#include "pdf/reader/document.hpp"
#include "pdf/reader/metadata.hpp"
#include "pdf/reader/signatures.hpp"
#include "pdf/resources/resources.hpp"
#include "pdf/writer/call_resources.hpp"
#include "pdf/writer/incremental.hpp"
#include "pdf/writer/internal.hpp"
#include "pdf/writer/page.hpp"
#include "pdf/writer/pdf_bytes.hpp"
#include "pdf/writer/signature_card.hpp"
#include "pdf/writer/signature_pages.hpp"
#include "servicekit/log.hpp"

namespace tess::pdf::writer {

namespace log = tess::servicekit::log;

namespace {

using internal::guarded;

// The offsets are known only after the update is written, so the value is patched in place; a
// fixed width keeps the patch from shifting the bytes those offsets name.
constexpr std::size_t kByteRangeWidth = 64;  // "[0 a b c]" padded with spaces

// [a, b) and [c, d) in order and inside the data.
bool rangesFit(std::string_view data, const std::array<std::int64_t, 4>& r) {
  // The chain of comparisons proves r[3] non-negative before the cast to unsigned, so a negative
  // offset cannot pass as a huge one. Empty ranges are accepted.
  return r[0] >= 0 && r[0] <= r[1] && r[1] <= r[2] && r[2] <= r[3] && std::uint64_t(r[3]) <= data.size();
}

// Gives two lower-case digits per byte, high half first: the byte 0x5a becomes "5a".
std::string toHex(const unsigned char* p, std::size_t n) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = hex[p[i] >> 4];
    out[2 * i + 1] = hex[p[i] & 15];
  }
  return out;
}

// Finalises the context, so it yields a digest once and the context takes no more data afterwards.
// A null context, left by a failed allocation or initialisation, is reported here as an error.
Result<std::string> finishHex(EVP_MD_CTX* ctx) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (ctx == nullptr || EVP_DigestFinal_ex(ctx, md, &n) != 1) return fail("digest failed");
  return toHex(md, n);
}

// The signing time as a PDF date, in the zone the time carries.
std::string pdfDateOf(const Time& t) {
  // The offset is added before gmtime_r, which then breaks the shifted value down into the
  // wall-clock time of that zone without consulting the machine's own zone.
  std::int32_t off = t.OffsetSeconds();
  std::time_t local = std::time_t(t.Unix() + off);
  std::tm tm{};
  gmtime_r(&local, &tm);
  char sign = off < 0 ? '-' : '+';
  // The sign is printed separately, so the divisions below need the magnitude. An offset of -12600
  // gives '-', 12600 / 3600 = 3 and 1800 / 60 = 30, written as -03'30'.
  std::int32_t a = off < 0 ? -off : off;
  return fmt::format("D:{:04}{:02}{:02}{:02}{:02}{:02}{}{:02}'{:02}'", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, sign, a / 3600, (a % 3600) / 60);
}

// Carries the machine's current zone offset along with the time, so that pdfDateOf prints local
// time for a signer who gave no signing time.
Time nowLocal() {
  auto now = std::chrono::system_clock::now();
  std::time_t tt = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return Time::FromSys(now, std::int32_t(tm.tm_gmtoff));
}

// A box inherited from the page tree counts too. Passing false keeps qpdf from copying a shared
// box onto the page, so the lookup does not alter the document.
model::PageBox mediaBoxOf(QPDFPageObjectHelper& page) {
  auto r = page.getMediaBox(false).getArrayAsRectangle();
  return model::PageBox{r.llx, r.lly, r.urx, r.ury};
}

// Follows inheritance like mediaBoxOf. A missing or non-integer value reads as 0; an integer is
// returned as it stands, without reduction to 0 to 270.
std::int64_t pageRotation(QPDFPageObjectHelper& page) {
  QPDFObjectHandle r = page.getAttribute("/Rotate", false);
  if (!r.isInteger()) return 0;
  return r.getIntValue();
}

// What the call knows about the document and the signer.
struct SigningContext {
  // Filled in by the caller before setupPdfSignatureContext, which reads the branding from it and
  // sets the other two members.
  model::SignatureOptions options;
  model::PdfMetadata metadata;
  CallResources resources;
};

// The metadata has to be read first: the locale, and the branding when the signer names none, come
// from the options stored in the document.
Result<void> setupPdfSignatureContext(reader::Document& doc, SigningContext& sc) {
  auto md = reader::ExtractTessellariumMetadata(reader::InfoDictionary::From(doc.info()));
  if (!md) return fail(md.error());
  sc.metadata = std::move(*md);
  resources::BrandingSelection sel;
  resources::SetLocale(sel, sc.metadata.DocumentOptions.Locale);
  // The signer's branding wins over the document's, which serves as the default.
  std::string brand = sc.options.Branding.empty() ? sc.metadata.DocumentOptions.Branding : sc.options.Branding;
  // Points into sc.options rather than at a copy, and is null when no brand configuration was
  // given.
  const resources::Theme* external = sc.options.BrandConfig.empty() ? nullptr : &sc.options.BrandConfig;
  if (auto r = resources::SetBranding(sel, brand, external); !r) return fail(r.error());
  auto res = CallResourcesFor(sel);
  if (!res) return fail(res.error());
  sc.resources = std::move(*res);
  return {};
}

// The finest resolution a signature card is drawn at, relative to its page.
constexpr double kMaxCardDpi = 300;

// Where the signature goes.
struct Placement {
  int page = 0;  // 1-based
  // The signature's number on its way into the field name; reserveField does not use it for
  // positioning.
  int slot = 0;
  model::Rectangle rect{};  // in the unrotated page's coordinates
  // Width along the card's own horizontal edge, before the card is turned. It sets the raster size
  // and not the field's size, which comes from rect.
  double cardWidthPt = 0;
  // Degrees for RotateImage, positive for clockwise. It stays 0 for placeholder and automatic
  // placement.
  double angle = 0;  // of the card
};

// Chooses between three routes by the placement stored in the document, not by the signer's
// options: a position given by the caller, a named placeholder from the metadata, or the next free
// position. Every successful manual or placeholder result has a page checked against the page
// count.
Result<Placement> placeSignature(const Context& ctx, reader::Document& doc, const SigningContext& sc,
                                 const model::SignaturePosition& pos, std::vector<QPDFPageObjectHelper>& pages) {
  const model::DocumentOptions& stored = sc.metadata.DocumentOptions;
  Placement pl;
  if (stored.SignaturePlacement == "manual") {
    pl.slot = reader::GetCurrentSignaturePageNoAndCount(doc).second + 1;
    pl.page = pos.PageNo;
    // The page number is supplied by the caller and counts from 1, so it is checked before it
    // becomes an index.
    if (pl.page < 1 || std::size_t(pl.page) > pages.size()) return fail(fmt::format("page {} not found", pl.page));
    QPDFPageObjectHelper& page = pages[std::size_t(pl.page - 1)];
    std::int64_t p = 0;
    double a = 0;
    // Zero or a negative value means that no turn was asked for, and the card follows the page's
    // own rotation instead.
    if (pos.Rotate <= 0) {
      auto rot = guarded("reading page rotation", [&]() -> Result<std::int64_t> { return pageRotation(page); });
      if (!rot) {
        // An unreadable rotation does not stop the signing: p keeps its 0 and the card is placed
        // as on an unrotated page.
        log::Warn(ctx, "Failed to get page rotation, falling back to 0", log::ErrorAttr(rot.error()));
      } else {
        p = *rot;
      }
      // A viewer turns the page clockwise by /Rotate, so the card is turned back by the same
      // amount to look upright: /Rotate 90 gives an angle of -90, which RotateImage draws
      // counter-clockwise.
      a = -double(p);
    } else {
      a = double(pos.Rotate);
    }
    model::PageBox box = mediaBoxOf(page);
    model::Rectangle r = pos.GetRectangle(a, 2.5, box);
    // An odd number of quarter turns swaps the sides, so the card's width is then the rectangle's
    // height. For -90 the quotient is -1 and -1 % 2 is -1, not 0, which rightly selects r[3] -
    // r[1].
    long long quarter = std::llround(a / 90.0);
    pl.cardWidthPt = quarter % 2 == 0 ? r[2] - r[0] : r[3] - r[1];
    // Done after the width is taken, because the width is measured on the rectangle as
    // GetRectangle returned it.
    pl.rect = model::TranslateToBottomLeft(r, p, box);
    pl.angle = a;
    return pl;
  }
  if (stored.SignaturePlacement == "placeholder") {
    if (pos.Placeholder.empty()) return fail("placeholder name required for SignaturePlacementPlaceholder");
    auto it = stored.PlaceholderPositions.find(pos.Placeholder);
    if (it == stored.PlaceholderPositions.end()) {
      return fail(fmt::format("signature placeholder '{}' not found in document metadata", pos.Placeholder));
    }
    const auto& ph = it->second;
    // The rectangle is read from the document's metadata and may have any length; the indexing
    // below relies on four numbers.
    if (ph.Rectangle.size() != 4) {
      return fail(fmt::format("signature placeholder '{}' has no valid rectangle", pos.Placeholder));
    }
    log::Info(ctx, "Using placeholder from metadata", log::String("name", pos.Placeholder),
              log::Int("page", ph.PageNumber),
              log::String("rect", fmt::format("[{} {} {} {}]", ph.Rectangle[0], ph.Rectangle[1], ph.Rectangle[2],
                                              ph.Rectangle[3])));
    pl.page = ph.PageNumber;
    // The page number also comes from the metadata, so a stored position that no longer matches
    // the document is refused here.
    if (pl.page < 1 || std::size_t(pl.page) > pages.size()) return fail(fmt::format("page {} not found", pl.page));
    pl.rect = {ph.Rectangle[0], ph.Rectangle[1], ph.Rectangle[2], ph.Rectangle[3]};
    pl.slot = reader::GetCurrentSignaturePageNoAndCount(doc).second + 1;
    log::Info(ctx, "Creating new signature field at placeholder position",
              log::String("placeholderName", pos.Placeholder), log::Int("sigCount", pl.slot));
    pl.cardWidthPt = pl.rect[2] - pl.rect[0];
    return pl;
  }
  // Any other stored placement, an empty one included, leaves the choice of page, slot and
  // rectangle to the reader.
  auto next = reader::GetNextSignaturePosition(doc, 100, 40, stored);
  if (!next) return fail(next.error());
  pl.page = next->page;
  pl.slot = next->slot;
  pl.rect = next->rect;
  pl.cardWidthPt = pl.rect[2] - pl.rect[0];
  return pl;
}

// A number written with at most four decimals and no trailing zeros.
std::string num(double v) { return internal::trimmedNumber(v, 4); }

// Writes up to four decimals and drops trailing zeros, the same form that num gives the numbers in
// the content stream.
QPDFObjectHandle rectArray(const model::Rectangle& r) {
  QPDFObjectHandle a = QPDFObjectHandle::newArray();
  for (double v : r) a.appendItem(QPDFObjectHandle::newReal(v, 4, true));
  return a;
}

// The signature field's appearance: the card stretched over the field's box.
Result<QPDFObjectHandle> appearance(QPDF& q, const Image& card, double w, double h) {
  // Builds a form XObject around the card's image. Its size must be that of the field's /Rect, so
  // that the viewer need not scale it again.
  ResourcePool pool(q);
  auto img = pool.image(card, "");
  if (!img) return fail(img.error());
  // PDF draws an image into the unit square, so the matrix alone sets its size. For a box of 180
  // by 72 the stream is "q 180 0 0 72 0 0 cm /Im0 Do Q", and the name /Im0 must match the resource
  // entry below.
  QPDFObjectHandle form = QPDFObjectHandle::newStream(&q, fmt::format("q {} 0 0 {} 0 0 cm /Im0 Do Q\n", num(w), num(h)));
  QPDFObjectHandle d = form.getDict();
  d.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  d.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  d.replaceKey("/BBox", rectArray({0, 0, w, h}));
  QPDFObjectHandle xo = QPDFObjectHandle::newDictionary();
  xo.replaceKey("/Im0", *img);
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/XObject", xo);
  d.replaceKey("/Resources", resources);
  return form;
}

// Two digits for each reserved byte plus the angle brackets: room for 4 bytes would be
// "<00000000>", 10 characters. reserveField computes the end of the room with the same formula, so
// the two must change together.
std::string contentsPlaceholder() {
  std::string s(kEmptySignatureSize * 2 + 2, '0');
  s.front() = '<';
  s.back() = '>';
  return s;
}

// Finds the value offsets of /ByteRange and /Contents in the written signature dictionary. The
// keys are written in sorted order: /ByteRange is the first (nothing the signer chose precedes
// it), and after /Contents only names, a date and hexadecimal strings follow, so the last
// "/Contents <" is the real one even when ContactInfo holds that text.
Result<std::pair<std::size_t, std::size_t>> locate(const IncrementalResult& res, QPDFObjGen og) {
  auto it = res.objects.find(og);
  if (it == res.objects.end()) return fail("signature dictionary not written");
  // The search is confined to this one object's bytes, so the dictionaries of earlier signatures
  // in the document cannot match.
  std::string_view body(res.data.data() + it->second.bodyOffset, it->second.bodySize);
  std::size_t br = body.find("/ByteRange [");
  std::size_t ct = body.rfind("/Contents <");
  if (br == std::string_view::npos || ct == std::string_view::npos) return fail("signature dictionary not written");
  // 11 is the length of "/ByteRange " and 10 that of "/Contents ", so the offsets name the opening
  // "[" and "<" themselves, counted from the start of the whole output.
  return std::pair{it->second.bodyOffset + br + 11, it->second.bodyOffset + ct + 10};
}

}  // namespace

// ---- hashing ----

TessellariumHasher::TessellariumHasher() : sha512_(EVP_MD_CTX_new()), sha256_(EVP_MD_CTX_new()) {
  // A constructor cannot return an error, so a context that fails to initialise is dropped to
  // null, and Write and the hex methods report the failure later.
  if (sha512_ != nullptr && EVP_DigestInit_ex(sha512_, EVP_sha512(), nullptr) != 1) {
    EVP_MD_CTX_free(sha512_);
    sha512_ = nullptr;
  }
  if (sha256_ != nullptr && EVP_DigestInit_ex(sha256_, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(sha256_);
    sha256_ = nullptr;
  }
}
// The source is left with null contexts: its destructor then frees nothing, and writing to it
// gives an error.
TessellariumHasher::TessellariumHasher(TessellariumHasher&& o) noexcept
    : sha512_(std::exchange(o.sha512_, nullptr)), sha256_(std::exchange(o.sha256_, nullptr)) {}
// Swapping hands this object's old contexts to the source, whose destructor frees them, and makes
// self-assignment harmless.
TessellariumHasher& TessellariumHasher::operator=(TessellariumHasher&& o) noexcept {
  std::swap(sha512_, o.sha512_);
  std::swap(sha256_, o.sha256_);
  return *this;
}
TessellariumHasher::~TessellariumHasher() {
  // Freeing null does nothing, so moved-from and failed hashers need no special case.
  EVP_MD_CTX_free(sha512_);
  EVP_MD_CTX_free(sha256_);
}

// Feeds both digests the same bytes and returns their count. The contexts are updated one after
// the other, so after an error they may cover different input and the hasher's results should be
// discarded.
Result<std::size_t> TessellariumHasher::Write(std::string_view bytes) {
  if (sha256_ == nullptr || EVP_DigestUpdate(sha256_, bytes.data(), bytes.size()) != 1) {
    Err e = errorf("unable to write Sha256");
    log::Error(Context::Background(), "unable to write Sha256", log::ErrorAttr(e));
    return fail(e);
  }
  if (sha512_ == nullptr || EVP_DigestUpdate(sha512_, bytes.data(), bytes.size()) != 1) {
    Err e = errorf("unable to write Sha512");
    log::Error(Context::Background(), "unable to write Sha512", log::ErrorAttr(e));
    return fail(e);
  }
  return bytes.size();
}

// Each of these two methods finalises its own context: call each at most once, and after the last
// Write.
Result<std::string> TessellariumHasher::Sha512Hex() { return finishHex(sha512_); }
Result<std::string> TessellariumHasher::Sha256Hex() { return finishHex(sha256_); }

// Takes start and end offsets, not the pairs of offset and length found in the file. With {0,
// 1000, 3000, 3500} it digests bytes 0 to 999 followed by bytes 3000 to 3499, as one message.
Result<model::Hashes> DigestByteRanges(std::string_view data, const std::array<std::int64_t, 4>& r) {
  if (!rangesFit(data, r)) return fail("byte range outside the document");
  std::string_view a = data.substr(std::size_t(r[0]), std::size_t(r[1] - r[0]));
  std::string_view b = data.substr(std::size_t(r[2]), std::size_t(r[3] - r[2]));
  // SHA-256 on its own thread while SHA-512 runs here: the slower of the two sets the pace.
  auto one = [](const EVP_MD* md, std::string_view x, std::string_view y) -> Result<std::string> {
    // Each call makes its own context, so the two threads share nothing but the bytes they read.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> c(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!c || EVP_DigestInit_ex(c.get(), md, nullptr) != 1 || EVP_DigestUpdate(c.get(), x.data(), x.size()) != 1 ||
        EVP_DigestUpdate(c.get(), y.data(), y.size()) != 1) {
      return fail("digest failed");
    }
    return finishHex(c.get());
  };
  // Starts out as an error and is assigned by the thread, so it must not be read before the join
  // below.
  Result<std::string> h256 = fail("digest failed");
  std::thread t;
  try {
    // The thread refers to locals of this function and therefore has to be joined on each path
    // before they go out of scope.
    t = std::thread([&] { h256 = one(EVP_sha256(), a, b); });
  } catch (const std::system_error&) {
    h256 = one(EVP_sha256(), a, b);  // no thread to be had: one after the other
  }
  Result<std::string> h512 = one(EVP_sha512(), a, b);
  // Not joinable when the thread could not be started; the digest has then already been computed
  // in the handler above.
  if (t.joinable()) t.join();
  if (!h512) return fail(h512.error());
  if (!h256) return fail(h256.error());
  return model::Hashes{model::Hash{model::HashSourcePades, model::HashAlgorithmSHA512, std::move(*h512)},
                       model::Hash{model::HashSourcePades, model::HashAlgorithmSHA256, std::move(*h256)}};
}

// Turns the file's offset and length pairs into start and end offsets: [0 1000 3000 500] becomes
// {0, 1000, 3000, 3500}. It checks type and count only; whether the ranges lie inside the document
// is left to rangesFit.
Result<std::array<std::int64_t, 4>> parseByteRange(QPDFObjectHandle br) {
  if (!br.isArray()) return fail("byte range cannot be nil");
  if (br.getArrayNItems() != 4) return fail("invalid byte range length");
  std::array<std::int64_t, 4> v{};
  for (int i = 0; i < 4; ++i) {
    QPDFObjectHandle x = br.getArrayItem(i);
    if (!x.isInteger()) return fail("invalid byte range value");
    v[std::size_t(i)] = x.getIntValue();
  }
  return std::array<std::int64_t, 4>{v[0], v[0] + v[1], v[2], v[2] + v[3]};
}

// Accepts two filter names, and with them just the one detached PKCS #7 sub-filter. The fields
// made by AddPdfSignaturePrepare carry /ETSI.CAdES.detached and so are not applicable here.
bool TessellariumSignatureHandler::IsApplicable(QPDFObjectHandle signature) {
  if (!signature.isDictionary()) return false;
  QPDFObjectHandle filter = signature.getKey("/Filter");
  QPDFObjectHandle subFilter = signature.getKey("/SubFilter");
  if (!filter.isName() || !subFilter.isName()) return false;
  const std::string f = filter.getName();
  return (f == "/Adobe.PPKMS" || f == "/Adobe.PPKLite") && subFilter.getName() == "/adbe.pkcs7.detached";
}

// Expects the covered bytes already joined, as SignedContent returns them, and checks the CMS
// structure in /Contents against them.
Result<SignatureValidation> TessellariumSignatureHandler::Validate(QPDFObjectHandle signature,
                                                                   std::string_view signedContent) {
  if (!signature.isDictionary()) return fail("signature cannot be nil");
  QPDFObjectHandle contents = signature.getKey("/Contents");
  if (!contents.isString()) return fail("signature contents missing");
  const std::string der = contents.getStringValue();
  // The DER item ends where its length says; the zero bytes of the reserved room after it are
  // not read.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())), CMS_ContentInfo_free);
  // Reports the oldest queued OpenSSL error and empties the queue, so that leftovers do not turn
  // up in the message of a later, unrelated failure.
  const auto opensslError = [](std::string_view what) {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    char text[256] = {};
    if (e != 0) ERR_error_string_n(e, text, sizeof text);
    return fail(e != 0 ? fmt::format("{}: {}", what, text) : std::string(what));
  };
  if (!cms) return opensslError("unable to parse PKCS #7 signature");
  // OpenSSL takes the buffer length as an int, so anything above INT_MAX is refused before the
  // cast could change the size.
  if (signedContent.size() > static_cast<std::size_t>(INT_MAX)) return fail("signed content too large");
  // The memory BIO reads the caller's bytes in place, so signedContent must stay valid until the
  // verification is done.
  std::unique_ptr<BIO, decltype(&BIO_free)> content(
      BIO_new_mem_buf(signedContent.data(), static_cast<int>(signedContent.size())), BIO_free);
  if (!content) return opensslError("unable to read the signed content");
  // No certificates are passed in, so the signer's must be inside the CMS itself. CMS_BINARY keeps
  // line endings untouched, and CMS_NO_SIGNER_CERT_VERIFY leaves out the certificate chain.
  if (CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1)
    return opensslError("signature verification failed");
  // Verified means that the signature matches the content under the embedded certificate; it says
  // nothing about who issued that certificate.
  return SignatureValidation{.Signed = true, .Verified = true};
}

// Reads /ByteRange and returns a joined copy of the two ranges, leaving out what lies between
// them. Bounds are checked first because the numbers come from the document.
Result<std::string> SignedContent(QPDFObjectHandle signature, std::string_view document) {
  if (!signature.isDictionary()) return fail("signature cannot be nil");
  auto r = parseByteRange(signature.getKey("/ByteRange"));
  if (!r) return fail(r.error());
  const auto& v = *r;
  if (!rangesFit(document, v)) return fail("byte range outside the document");
  std::string out(document.substr(std::size_t(v[0]), std::size_t(v[1] - v[0])));
  out += document.substr(std::size_t(v[2]), std::size_t(v[3] - v[2]));
  return out;
}

// Rounds to the nearest quarter turn, positive being clockwise: 450 gives 5 % 4 = 1, one turn
// clockwise, and 30 gives 0, an unchanged copy.
Image RotateImage(const Image& img, double degrees) {
  long long q = std::llround(degrees / 90.0) % 4;
  // The remainder keeps the sign of its operand in C++. For -90 it is -1, and adding 4 makes it 3,
  // the counter-clockwise case.
  if (q < 0) q += 4;
  if (q == 0 || img.empty()) return img;
  Image out;
  // A half turn keeps the dimensions, while a quarter turn swaps them.
  out.width = q == 2 ? img.width : img.height;
  out.height = q == 2 ? img.height : img.width;
  out.rgba.resize(img.rgba.size());
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      int nx = 0, ny = 0;
      if (q == 1) {  // clockwise
        // In an image 3 wide and 2 high, the top left pixel (0, 0) lands at nx = 2 - 1 - 0 = 1, ny
        // = 0, the top right corner of the 2 by 3 result.
        nx = img.height - 1 - y;
        ny = x;
      } else if (q == 2) {
        nx = img.width - 1 - x;
        ny = img.height - 1 - y;
      } else {  // counter-clockwise
        // In the same 3 by 2 image the top left pixel lands at nx = 0, ny = 3 - 1 - 0 = 2, the
        // bottom left corner.
        nx = y;
        ny = img.width - 1 - x;
      }
      // Pixels are four bytes each, stored row by row. The source row is measured by the old width
      // and the target row by the new one.
      const std::uint8_t* s = &img.rgba[(std::size_t(y) * std::size_t(img.width) + std::size_t(x)) * 4];
      std::uint8_t* d = &out.rgba[(std::size_t(ny) * std::size_t(out.width) + std::size_t(nx)) * 4];
      std::copy(s, s + 4, d);
    }
  }
  return out;
}

namespace {

// The SHA-512 and SHA-256 digests of a document's own bytes, which open the byte range of a
// signature added in an incremental update: each runs on a thread of its own while the
// signature's appearance and the update are made, and both go on over the rest of the covered
// bytes once the update is written. Without threads, everything is digested at the end.
class PrefixDigest {
 public:
  explicit PrefixDigest(std::shared_ptr<const std::string> prefix) : prefix_(std::move(prefix)) {
    // With no bytes, or when a context cannot be set up, started_ stays false and Finish digests
    // everything through DigestByteRanges.
    if (!prefix_) return;
    // The order matters: Finish labels the result of half 0 as SHA-512 and that of half 1 as
    // SHA-256.
    halves_[0].md = EVP_sha512();
    halves_[1].md = EVP_sha256();
    for (Half& h : halves_) {
      h.ctx.reset(EVP_MD_CTX_new());
      if (!h.ctx || EVP_DigestInit_ex(h.ctx.get(), h.md, nullptr) != 1) return;
    }
    try {
      // Each worker touches its own half and the shared read-only bytes, so no lock is needed. The
      // contexts are all set up before the first worker starts.
      for (Half& h : halves_) h.worker = std::jthread([this, &h](std::stop_token stop) { h.ok = digest(h, stop); });
    } catch (const std::system_error&) {
      for (Half& h : halves_) h.worker = std::jthread();  // stops and joins what was started
      return;
    }
    started_ = true;
  }
  // The workers hold this object's address, so it must stay where it was built; deleting the
  // copies rules out moves as well.
  PrefixDigest(const PrefixDigest&) = delete;
  PrefixDigest& operator=(const PrefixDigest&) = delete;
  ~PrefixDigest() = default;  // a worker still running is stopped and joined

  // The digests of the ranges [r0, r1) and [r2, r3) of `data`, which begins with the prefix.
  Result<model::Hashes> Finish(std::string_view data, const std::array<std::int64_t, 4>& r) {
    const std::size_t n = prefix_ ? prefix_->size() : 0;
    // The early work is usable only if the first range starts at 0 and reaches at least to the end
    // of the prefix; a shorter range would leave bytes in the digest that it does not cover.
    const bool fits = started_ && r[0] == 0 && r[1] >= std::int64_t(n) && r[1] <= r[2] && r[2] <= r[3] &&
                      std::uint64_t(r[3]) <= data.size();
    for (Half& h : halves_) {
      // The partial digests are of no use in this case, so the workers are told to stop before
      // being waited for.
      if (!fits) h.worker.request_stop();
      // Joining makes the worker's writes to ok and to the context visible here, so it has to come
      // before either is used.
      if (h.worker.joinable()) h.worker.join();
    }
    if (!fits) return DigestByteRanges(data, r);
    std::string hex[2];
    for (std::size_t i = 0; i < 2; ++i) {
      Half& h = halves_[i];
      // Continues where the worker stopped. With a prefix of 1000 bytes and ranges {0, 1400, 3000,
      // 3500} it adds bytes 1000 to 1399 and then 3000 to 3499. The contexts are finalised below,
      // so Finish can give digests from them just once.
      if (!h.ok || EVP_DigestUpdate(h.ctx.get(), data.data() + n, std::size_t(r[1]) - n) != 1 ||
          EVP_DigestUpdate(h.ctx.get(), data.data() + r[2], std::size_t(r[3] - r[2])) != 1)
        return fail("digest failed");
      auto d = finishHex(h.ctx.get());
      if (!d) return fail(d.error());
      hex[i] = std::move(*d);
    }
    return model::Hashes{model::Hash{model::HashSourcePades, model::HashAlgorithmSHA512, std::move(hex[0])},
                         model::Hash{model::HashSourcePades, model::HashAlgorithmSHA256, std::move(hex[1])}};
  }

 private:
  struct Half {
    const EVP_MD* md = nullptr;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{nullptr, EVP_MD_CTX_free};
    // Set by the worker when the whole prefix has gone in; false after a stop or a digest error.
    bool ok = false;
    // Kept as the last member: members are destroyed in reverse order, so the worker is joined
    // before its context is freed.
    std::jthread worker;
  };

  // Fed a piece at a time, so that a signing that fails early need not wait for the rest.
  bool digest(Half& h, const std::stop_token& stop) const {
    // Pieces of 1 MiB bound the wait for a stop to one piece: a prefix of 2.5 MiB goes in as 1, 1
    // and 0.5 MiB. An empty prefix skips the loop and counts as success.
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    const std::string_view bytes = *prefix_;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
      if (stop.stop_requested()) return false;
      const std::size_t len = std::min(kPiece, bytes.size() - at);
      if (EVP_DigestUpdate(h.ctx.get(), bytes.data() + at, len) != 1) return false;
    }
    return true;
  }

  // Shared ownership keeps the bytes alive while the workers read them.
  std::shared_ptr<const std::string> prefix_;
  bool started_ = false;
  // Declared last: the workers are stopped and joined before the contexts and the bytes go.
  std::array<Half, 2> halves_;
};

// Adds the signature dictionary (with fixed-width placeholders for /ByteRange and /Contents),
// the field with its widget on its page and in the form, writes the update and digests the
// covered bytes (continuing `prefix` when it is given).
Result<ReservedSignature> reserveField(QPDF& q, IncrementalUpdate& upd, std::vector<QPDFPageObjectHelper>& pages,
                                       const SignatureField& f, PrefixDigest* prefix = nullptr) {
  // Checked before anything is added, since the steps below change q and upd and do not undo this
  // on a later error.
  if (f.page < 1 || std::size_t(f.page) > pages.size()) return fail(fmt::format("page {} not found", f.page));
  // The signature dictionary, with fixed-width placeholders for /ByteRange and /Contents.
  QPDFObjectHandle sig = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
  sig.replaceKey("/Type", QPDFObjectHandle::newName("/Sig"));
  sig.replaceKey("/Filter", QPDFObjectHandle::newName("/Adobe.PPKLite"));
  sig.replaceKey("/SubFilter", QPDFObjectHandle::newName(f.subFilter));
  // Runs before the two reserved keys are set, so a decorator cannot replace them. What it adds
  // ends up in the covered bytes and cannot change once the digests are taken.
  if (f.decorate) f.decorate(sig);
  sig.replaceKey("/ByteRange", QPDFObjectHandle::parse("[0 0 0 0]"));
  sig.replaceKey("/Contents", QPDFObjectHandle::newString(""));
  std::string brPlaceholder = "[0 0 0 0]";
  // The spaces go in before the closing bracket: "[0 0 0 0]" has 9 characters, so 55 are inserted
  // at index 8 to reach 64. The text stays a valid array.
  brPlaceholder.insert(brPlaceholder.size() - 1, kByteRangeWidth - brPlaceholder.size(), ' ');
  upd.SetVerbatimValue(sig.getObjGen(), "/ByteRange", brPlaceholder);
  upd.SetVerbatimValue(sig.getObjGen(), "/Contents", contentsPlaceholder());
  upd.Put(sig);

  // The field with its widget, on the page and in the form.
  QPDFObjectHandle page = pages[std::size_t(f.page - 1)].getObjectHandle();
  QPDFObjectHandle field = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
  field.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
  field.replaceKey("/Subtype", QPDFObjectHandle::newName("/Widget"));
  field.replaceKey("/FT", QPDFObjectHandle::newName("/Sig"));
  field.replaceKey("/T", QPDFObjectHandle::newString(f.name));
  field.replaceKey("/V", sig);
  field.replaceKey("/F", QPDFObjectHandle::newInteger(132));  // print, locked
  field.replaceKey("/Rect", rectArray(f.rect));
  field.replaceKey("/P", page);
  QPDFObjectHandle apDict = QPDFObjectHandle::newDictionary();
  // The appearance is required: the pointer is dereferenced without a check.
  apDict.replaceKey("/N", *f.appearance);
  field.replaceKey("/AP", apDict);
  upd.Put(field);

  QPDFObjectHandle annots = page.getKey("/Annots");
  // A page with no annotations gets a new direct array, which is written as part of the page.
  if (!annots.isArray()) {
    annots = QPDFObjectHandle::newArray();
    page.replaceKey("/Annots", annots);
  }
  annots.appendItem(field);
  // An indirect array is an object of its own, so rewriting the page alone would not carry the new
  // entry into the update.
  if (annots.isIndirect()) upd.Put(annots);
  upd.Put(page);

  QPDFObjectHandle root = q.getRoot();
  QPDFObjectHandle form = root.getKey("/AcroForm");
  // The form, its field list and the catalog follow the same pattern as /Annots: missing parts are
  // created directly in their parent, and existing indirect ones are put in the update themselves.
  if (!form.isDictionary()) {
    form = QPDFObjectHandle::newDictionary();
    root.replaceKey("/AcroForm", form);
  }
  QPDFObjectHandle fields = form.getKey("/Fields");
  if (!fields.isArray()) {
    fields = QPDFObjectHandle::newArray();
    form.replaceKey("/Fields", fields);
  }
  fields.appendItem(field);
  // Bit 1 says that the document holds signatures and bit 2 that it may only be extended by
  // appending; 1 + 2 = 3.
  form.replaceKey("/SigFlags", QPDFObjectHandle::newInteger(3));
  if (fields.isIndirect()) upd.Put(fields);
  if (form.isIndirect()) upd.Put(form);
  upd.Put(root);

  auto written = upd.Write();
  if (!written) return fail(written.error());
  auto at = locate(*written, sig.getObjGen());
  if (!at) return fail(at.error());
  std::string& data = written->data;
  // The room spans the angle brackets too. If "<" were at 4000 in 10000 bytes, with 1000 bytes
  // reserved, end would be 4000 + 2002 = 6002 and the array [0 4000 6002 3998].
  std::size_t start = at->second, end = start + kEmptySignatureSize * 2 + 2;
  std::string br = fmt::format("[0 {} {} {}]", start, end, data.size() - end);
  if (br.size() > kByteRangeWidth) return fail("document too large for the byte range");
  // The padding follows the closing bracket here, unlike in the placeholder. What counts is that
  // exactly the same 64 bytes are overwritten.
  br.append(kByteRangeWidth - br.size(), ' ');
  // Must happen before the digests are taken, because /ByteRange itself lies in the first covered
  // range.
  std::copy(br.begin(), br.end(), data.begin() + std::ptrdiff_t(at->first));

  // Gives the dictionary in memory the numbers just written, so that parseByteRange yields the
  // same ranges as start and end offsets.
  sig.replaceKey("/ByteRange", QPDFObjectHandle::parse(fmt::format("[0 {} {} {}]", start, end, data.size() - end)));
  auto ranges = parseByteRange(sig.getKey("/ByteRange"));
  if (!ranges) return fail(ranges.error());
  auto hashes = prefix != nullptr ? prefix->Finish(data, *ranges) : DigestByteRanges(data, *ranges);
  if (!hashes) return fail(hashes.error());
  ReservedSignature out;
  // The end of the first range and the start of the second are the bounds of the reserved string,
  // brackets included, as AddPdfSignatureFinalize expects them.
  out.position = model::SignatureBytesPosition{(*ranges)[1], (*ranges)[2]};
  out.hashes = std::move(*hashes);
  out.data = std::move(data);
  return out;
}

}  // namespace

Result<QPDFObjectHandle> SignatureAppearance(QPDF& q, const Image& image, double w, double h) {
  return appearance(q, image, w, h);
}

// For callers that build their own field and update. No prefix digest is running here, so the
// covered bytes are digested in full after the write.
Result<ReservedSignature> ReserveSignatureField(QPDF& q, IncrementalUpdate& upd, const SignatureField& field) {
  return guarded("reserving signature", [&]() -> Result<ReservedSignature> {
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(q).getAllPages();
    return reserveField(q, upd, pages, field);
  });
}

// ---- prepare ----

Result<ReservedSignature> AddPdfSignaturePrepare(const Context& ctx, std::shared_ptr<const std::string> document,
                                                 const model::SignaturePosition& position,
                                                 const model::SignatureOptions& options) {
  log::Info(ctx, "AddPdfSignaturePrepare called", log::String("placeholder", position.Placeholder));
  SigningContext sc;
  sc.options = options;
  // Fixed once in the local copy, so that the card and the dictionary's /M show the same moment
  // and the caller's options stay as they were.
  if (sc.options.SignedAt.IsZero()) sc.options.SignedAt = nowLocal();

  auto opened = reader::CreatePdfReader(std::move(document));
  if (!opened) return fail(opened.error());
  reader::Document& doc = *opened;
  // The document's bytes open the signed range: they are digested while the update is made.
  PrefixDigest prefix(doc.bytes());
  if (auto r = setupPdfSignatureContext(doc, sc); !r) return fail(r.error());
  QPDF& q = doc.qpdf();
  auto upd = IncrementalUpdate::New(q, *doc.bytes());
  if (!upd) return fail(upd.error());

  return guarded("reserving signature", [&]() -> Result<ReservedSignature> {
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(q).getAllPages();
    auto pl = placeSignature(ctx, doc, sc, position, pages);
    if (!pl) return fail(pl.error());

    // The card, turned with the page. Its raster is drawn at 200 dpi, but never finer than the
    // page at 300 dpi: the stored rectangle comes from the document and may be any size.
    QPDFPageObjectHelper& target = pages[std::size_t(pl->page - 1)];
    model::PageBox pb = mediaBoxOf(target);
    double pageSide = std::max(pb.Width(), pb.Height());
    // Points become pixels at 200 / 72 per point: a card 180 pt wide gets 500 pixels. The cap for
    // a page of 595 by 842 pt is 842 * 300 / 72, about 3508 pixels, so it bites only for very wide
    // rectangles.
    double cardPx = std::min(pl->cardWidthPt * 200.0 / 72.0, pageSide * kMaxCardDpi / 72.0);
    if (std::isnan(pl->cardWidthPt)) cardPx = pl->cardWidthPt;  // refused by the card itself
    auto card = GenerateSignatureCard(cardPx, sc.options, sc.resources);
    if (!card) return fail(card.error());
    Image shown = RotateImage(*card, pl->angle);
    // The rectangle's corners may come in either order, so the size is taken as a magnitude and
    // the corners are sorted. Appearance box and /Rect thus have the same dimensions.
    double w = std::abs(pl->rect[2] - pl->rect[0]), h = std::abs(pl->rect[3] - pl->rect[1]);
    model::Rectangle rect{std::min(pl->rect[0], pl->rect[2]), std::min(pl->rect[1], pl->rect[3]),
                          std::max(pl->rect[0], pl->rect[2]), std::max(pl->rect[1], pl->rect[3])};
    auto ap = appearance(q, shown, w, h);
    if (!ap) return fail(ap.error());

    SignatureField field;
    field.page = pl->page;
    field.rect = rect;
    // Points at a local, which is enough because reserveField uses it before this lambda returns.
    field.appearance = &*ap;
    // Page 2 and slot 3 give "ts_sig;v1;p2;s3". The text becomes the field's /T in the document.
    field.name = fmt::format("ts_sig;v1;p{};s{}", pl->page, pl->slot);
    field.subFilter = "/ETSI.CAdES.detached";
    // Captures by reference and is called inside reserveField, while sc is still alive.
    field.decorate = [&](QPDFObjectHandle& sig) {
      sig.replaceKey("/M", QPDFObjectHandle::newString(pdfDateOf(sc.options.SignedAt)));
      setSignatureNameAndReason(sig, sc.options, sc.resources);
      setSignatureIdentityProof(sig, sc.options);
    };
    return reserveField(q, *upd, pages, field, &prefix);
  });
}

// Reads the stream to its end first, since the update and the digests need the whole document in
// memory.
Result<ReservedSignature> AddPdfSignaturePrepare(const Context& ctx, std::istream& document,
                                                 const model::SignaturePosition& position,
                                                 const model::SignatureOptions& options) {
  auto bytes = reader::ReadAll(document);
  if (!bytes) return fail(bytes.error());
  return AddPdfSignaturePrepare(ctx, std::make_shared<const std::string>(std::move(*bytes)), position, options);
}

// ---- finalise ----

Result<std::string> AddPdfSignatureFinalize(const Context& ctx, std::string reserved,
                                            const model::SignatureBytesPosition& position,
                                            const std::optional<SignatureState>& state, std::string_view signature) {
  // Takes the data and position that preparing returned, and the signature as raw bytes, not
  // hexadecimal.
  if (signature.size() > kEmptySignatureSize) return fail("signature is too long");
  const std::int64_t size = std::int64_t(reserved.size());
  // The bounds are tested before the brackets are read, so the indexing stays inside the data. The
  // brackets then confirm that the position still names a hexadecimal string in this document.
  if (position.Start < 0 || position.End > size || position.End - position.Start < 2 ||
      reserved[std::size_t(position.Start)] != '<' || reserved[std::size_t(position.End - 1)] != '>') {
    return fail("signature position does not name the reserved contents");
  }
  // The signature's hexadecimal digits, padded with zeros, fill the reserved string exactly: a
  // narrower reservation would cut the signature and the string's closing ">".
  const std::size_t width = std::size_t(position.End - position.Start);
  if (signature.size() * 2 + 2 > width) return fail("signature is too long");
  static constexpr char hex[] = "0123456789abcdef";
  char* token = reserved.data() + position.Start;
  // Clears the room between the brackets first, so digits beyond the signature are zeros and
  // nothing from an earlier filling remains.
  std::fill_n(token + 1, width - 2, '0');
  for (std::size_t i = 0; i < signature.size(); ++i) {
    auto c = static_cast<unsigned char>(signature[i]);
    // Index 0 holds "<", so byte i takes places 1 + 2i and 2 + 2i: a first byte 0x30 writes '3' at
    // 1 and '0' at 2.
    token[1 + 2 * i] = hex[c >> 4];
    token[2 + 2 * i] = hex[c & 15];
  }
  // Without a state there is no validation data to add, and the document is finished at this
  // point.
  if (!state) return reserved;
  log::Info(ctx, "Signature state set, add DSS");
  return AddDss(ctx, std::make_shared<const std::string>(std::move(reserved)), state->AllCRLsB64, state->AllOCSPsB64,
                state->SigningCertsB64, state->OtherCertsB64);
}

Result<std::string> AddPDFSignature(const Context& ctx, std::shared_ptr<const std::string> document,
                                    const SigningCallback& sign, const model::SignatureOptions& options,
                                    const model::SignaturePosition& position) {
  log::Info(ctx, "AddPDFSignature called", log::String("placeholder", position.Placeholder));
  auto prep = AddPdfSignaturePrepare(ctx, std::move(document), position, options);
  if (!prep) return fail(prep.error());
  std::string h512 = prep->hashes.GetHash(model::HashAlgorithmSHA512, model::HashSourcePades);
  std::string h256 = prep->hashes.GetHash(model::HashAlgorithmSHA256, model::HashSourcePades);
  // Both arguments are hexadecimal strings of the same type, so the compiler would not notice a
  // swap: SHA-512 comes first. An error from the signer ends the call before anything is
  // finalised.
  auto comps = sign(h512, h256);
  if (!comps) return fail(comps.error());
  log::Info(ctx, "AddPDFSignature calling finalize", log::String("placeholder", position.Placeholder));
  // The bytes that were digested are moved on unchanged; any edit between the two steps would make
  // the signature fail.
  return AddPdfSignatureFinalize(ctx, std::move(prep->data), prep->position, comps->State, comps->Value);
}

Result<std::string> AddPDFSignature(const Context& ctx, std::istream& document, const SigningCallback& sign,
                                    const model::SignatureOptions& options, const model::SignaturePosition& position) {
  auto bytes = reader::ReadAll(document);
  if (!bytes) return fail(bytes.error());
  return AddPDFSignature(ctx, std::make_shared<const std::string>(std::move(*bytes)), sign, options, position);
}

// ---- document security store ----

Result<std::string> AddDss(const Context& ctx, std::shared_ptr<const std::string> document,
                           const std::vector<std::string>& crlsB64, const std::vector<std::string>& ocspsB64,
                           const std::vector<std::string>& signingCertsB64,
                           const std::vector<std::string>& otherCertsB64) {
  // Logs the step that failed and passes the original error on to the caller.
  auto failed = [&](std::string_view msg, Err e) -> Result<std::string> {
    log::Error(ctx, msg, log::ErrorAttr(e));
    return fail(std::move(e));
  };
  auto opened = reader::CreatePdfReader(std::move(document));
  if (!opened) return failed("Failed to create PDF reader", opened.error());
  QPDF& q = opened->qpdf();
  auto upd = IncrementalUpdate::New(q, *opened->bytes());
  if (!upd) return failed("Failed to create PDF appender", upd.error());

  // Stops at the first entry that does not decode, so a bad item fails the whole call instead of
  // being left out.
  auto decodeAll = [](const std::vector<std::string>& in, std::vector<std::string>& out) -> Result<void> {
    for (const auto& b64 : in) {
      auto d = crypt::Base64StdDecode(b64);
      if (!d) return fail(d.error());
      out.push_back(std::move(*d));
    }
    return {};
  };
  std::vector<std::string> certs, crls, ocsps;
  // Signing certificates and the others share one list, signing ones first, and end up together
  // under /Certs. Decoding comes before any change to the document.
  if (auto r = decodeAll(signingCertsB64, certs); !r) return failed("Failed to decode certificate", r.error());
  if (auto r = decodeAll(otherCertsB64, certs); !r) return failed("Failed to decode certificate", r.error());
  if (auto r = decodeAll(crlsB64, crls); !r) return failed("Failed to decode CRL", r.error());
  if (auto r = decodeAll(ocspsB64, ocsps); !r) return failed("Failed to decode OCSP", r.error());

  auto out = guarded("writing document security store", [&]() -> Result<std::string> {
    QPDFObjectHandle root = q.getRoot();
    QPDFObjectHandle dss = root.getKey("/DSS");
    // A new store is an indirect object that the catalog has to point to, so the catalog is
    // rewritten with it.
    if (!dss.isDictionary()) {
      dss = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
      dss.replaceKey("/VRI", QPDFObjectHandle::newDictionary());
      root.replaceKey("/DSS", dss);
      upd->Put(root);
    } else if (!dss.isIndirect()) {
      // A store held directly in the catalog has no object of its own, so its changes reach the
      // file through the catalog.
      upd->Put(root);
    }
    upd->Put(dss);
    // Extends one of the store's arrays. A missing array is created even when there are no items,
    // leaving an empty one.
    auto add = [&](const char* key, const std::vector<std::string>& items) {
      QPDFObjectHandle arr = dss.getKey(key);
      if (!arr.isArray()) {
        arr = QPDFObjectHandle::newArray();
        dss.replaceKey(key, arr);
      } else if (arr.isIndirect()) {
        // As with /Annots, an indirect array must be put in the update itself; a direct one is
        // written with the store.
        upd->Put(arr);
      }
      std::set<std::string> have;
      for (auto item : arr.aitems()) {
        if (!item.isStream()) continue;
        // Compares decoded contents, so an entry that was stored compressed is still recognised as
        // the same certificate or response.
        auto buf = item.getStreamData(qpdf_dl_generalized);
        have.emplace(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
      }
      for (const auto& der : items) {
        // The insertion fails both for entries already in the document and for repeats in the
        // input: with A stored and A, B, B given, B is added once.
        if (!have.insert(der).second) continue;
        arr.appendItem(q.makeIndirectObject(QPDFObjectHandle::newStream(&q, der)));
      }
    };
    add("/Certs", certs);
    add("/CRLs", crls);
    add("/OCSPs", ocsps);
    auto w = upd->Write();
    if (!w) return fail(w.error());
    return std::move(w->data);
  });
  if (!out) return failed("Failed to write PDF", out.error());
  return out;
}

}  // namespace tess::pdf::writer

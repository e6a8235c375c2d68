/*
 * Reads hashes, metadata and signature slots from a PDF for the legacy module. Parsing and hashing
 * are left to the current reader, and its hashes are copied into legacy types. The slot
 * calculation is done here: the document's info entries give the page range, columns and maximum,
 * the count of existing signatures selects the next page and slot, and the page's size turns the
 * slot into a rectangle.
 */
#include "pdflegacy/reader/reader.hpp"

#include <charconv>
#include <cmath>

#include <qpdf/QPDFPageObjectHelper.hh>

#include "pdf/reader/hash.hpp"
#include "pdf/reader/metadata.hpp"
#include "pdf/reader/signatures.hpp"

namespace tess::pdflegacy::reader {

namespace current = pdf::reader;

const Err ErrPageStartNotSet = Err::marker("'TessellariumSignaturePageStart' is not set or has no content");
const Err ErrPageEndNotSet = Err::marker("'TessellariumSignaturePageEnd' is not set or has no content");
const Err ErrColumnsNotSet = Err::marker("'TessellariumSignatureColumns' is not set or has no content");
const Err ErrMaxNotSet = Err::marker("'TessellariumSignatureMax' is not set or has no content");
const Err ErrMaxSignaturesExceeded = Err::marker("max signatures exceeded");
const Err ErrInvalidSignaturePage = Err::marker("invalid signature page");
const Err ErrInvalidSlotLayout = Err::marker("invalid signature slot layout");

namespace {

// Copies field by field because the two hash types are unrelated; order is kept, so a first-match
// lookup finds the same entry.
model::Hashes fromCurrent(const pdf::model::Hashes& hs) {
  model::Hashes out;
  for (const auto& h : hs) out.push_back({h.Source, h.Algorithm, h.Value});
  return out;
}

// A decimal integer with an optional sign, nothing else.
std::optional<int> parseInt(const std::string& text) {
  std::string_view t = text;
  // std::from_chars accepts a leading minus but not a plus, so the plus is removed first.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  int v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The end check rejects trailing text such as "12a", which from_chars alone would read as 12; a
  // number too large for int is rejected through ec.
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// Text that is present but not an integer gives the same error as a missing entry.
Result<int> intEntry(const current::InfoDictionary& info, const char* key, const Err& notSet) {
  auto v = parseInt(current::getMetadataString(info, key));
  if (!v) return fail(notSet);
  return *v;
}

}  // namespace

Result<model::Hashes> Hash(std::istream& stream) {
  auto hs = current::Hash(stream);
  if (!hs) return fail(hs.error());
  return fromCurrent(*hs);
}

model::Hashes Hash(std::string_view bytes) { return fromCurrent(current::Hash(bytes)); }

Result<model::PdfMetadata> ExtractTessellariumMetadata(std::istream& stream) {
  // The state is cleared first because a seek does nothing on a stream whose fail bit is set.
  stream.clear();
  stream.seekg(0);
  auto read = ReadPdf(stream);
  if (!read) return fail(read.error());
  // Parsing has moved the stream, and the hash must cover the document from its first byte, so it
  // is rewound again.
  stream.clear();
  stream.seekg(0);
  if (!stream) return fail("unable to seek to the start of the document");
  const auto& info = read->info;
  model::PdfMetadata m;
  m.Salt = current::getTessellariumSalt(info);
  m.EncryptionPublicKey = current::getMetadataString(info, current::InfoPublicKey);
  m.EncryptionPrivateKey = current::FixClaimEncryptionKeyLength(current::getMetadataString(info, current::InfoPrivateKey));
  m.DigitalArchiveUri = current::getMetadataString(info, InfoDigitalArchiveUri);
  m.FileUID = current::getMetadataString(info, current::InfoFileUID);
  auto hs = Hash(stream);
  if (!hs) return fail(hs.error());
  m.Hashes = std::move(*hs);
  return m;
}

std::pair<int, int> GetCurrentSignaturePageNoAndCount(Document& doc) {
  return current::GetCurrentSignaturePageNoAndCount(doc);
}

// Slots count from 1, and columns must be positive since it is a divisor. For two columns, margins
// of 20 (top) and 10 (side) and a 620 by 800 page, slot 1 is the rectangle (10, 639) to (292,
// 780).
Rectangle CalculateSignaturePosition(int columns, int slotIndex, double topMargin, double sideMargin,
                                     double pageWidth, double pageHeight) {
  const double c = columns;
  // One percent of the width between the side margins: (620 - 20) / 100 = 6.
  const double u = (pageWidth - 2 * sideMargin) / 100.0;
  // Slot width: (100 - 6) / 2 = 47 percent, so 47 * 6 = 282. The height is half of that, 141.
  const double w = (100.0 - 3 * c) / c * u;
  const int g = slotIndex % columns;
  // Rounding up suits slots counted from 1: with two columns, slots 1 and 2 give row 1 and slot 3
  // gives row 2.
  const double row = std::ceil(double(slotIndex) / c);
  // Remainder 0 goes to the rightmost column and larger remainders further left: slot 1 gets x =
  // 10, slot 2 gets 10 + (36 + 282) = 328.
  const double x = sideMargin + (columns - g - 1) * (6 * u + w);
  // PDF y grows upwards, so rows are subtracted from the page height; this is the slot's lower
  // edge.
  const double y = pageHeight - topMargin - (row - 1) * (3 * u + w / 2) - w / 2;
  return {x, y, x + w, y + w / 2};
}

Result<NextSignaturePosition> GetNextSignaturePosition(Document& doc, double topMargin, double sideMargin) {
  current::InfoDictionary info;
  try {
    info = current::InfoDictionary::From(doc.info());
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
  // The reader:: prefix selects this namespace's function and switches off argument-dependent
  // lookup.
  auto [currentPage, count] = reader::GetCurrentSignaturePageNoAndCount(doc);
  auto start = intEntry(info, InfoSignaturePageStart, ErrPageStartNotSet);
  if (!start) return fail(start.error());
  auto end = intEntry(info, InfoSignaturePageEnd, ErrPageEndNotSet);
  if (!end) return fail(end.error());
  auto columns = intEntry(info, InfoSignatureColumns, ErrColumnsNotSet);
  if (!columns) return fail(columns.error());
  auto max = intEntry(info, InfoSignatureMax, ErrMaxNotSet);
  if (!max) return fail(max.error());
  // The signature about to be placed is number count + 1, so a document already at its maximum is
  // refused.
  if (*max < count + 1) return fail(ErrMaxSignaturesExceeded);
  const int pages = *end - *start + 1;
  // No slot page, no column or no slot per page: nothing can be placed.
  if (pages <= 0 || *columns <= 0 || *max / pages <= 0) return fail(ErrInvalidSlotLayout);
  // Integer division; the check above guarantees at least 1, which the modulo below relies on.
  const int perPage = *max / pages;
  // Current page 0 selects the start page. Otherwise a full page moves on to the next: with pages
  // 3 to 4 and a maximum of 8, perPage is 4, so 4 signatures on page 3 lead to page 4.
  int page = currentPage == 0 ? *start : (count % perPage == 0 ? currentPage + 1 : currentPage);
  if (page < *start || page > *end) return fail(ErrInvalidSignaturePage);
  double width = 0, height = 0;
  try {
    auto all = doc.qpdf().getAllPages();
    // Page numbers start at 1 and the vector at 0, and the info entries may name a page the
    // document does not have.
    if (page < 1 || std::size_t(page) > all.size()) return fail(ErrInvalidSignaturePage);
    auto box = QPDFPageObjectHelper(all[std::size_t(page - 1)]).getMediaBox(false).getArrayAsRectangle();
    width = std::abs(box.urx - box.llx);
    height = std::abs(box.ury - box.lly);
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
  // Takes off the slots of the earlier signature pages: with count 5 on page 4 in that example, 5
  // - 1 * 4 + 1 = 2.
  const int slotOnPage = count - (page - *start) * perPage + 1;
  return NextSignaturePosition{page, count + 1,
                               CalculateSignaturePosition(*columns, slotOnPage, topMargin, sideMargin, width, height)};
}

}  // namespace tess::pdflegacy::reader

#pragma once
// The legacy PDF reader. Opening, the Info dictionary, the two whole-document hashes and the
// slot fields ("ts_sig;v1;p%d;s%d") are the current reader's; what is read from the Info
// dictionary (the first-generation entries) and where the next slot lies differ.

#include <istream>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "pdf/reader/document.hpp"
#include "pdflegacy/model/model.hpp"

namespace tess::pdflegacy::reader {

using pdf::reader::CreatePdfReader;
using pdf::reader::Document;
using pdf::reader::ReadPdf;

inline constexpr const char* InfoSignaturePageStart = "TessellariumSignaturePageStart";
inline constexpr const char* InfoSignaturePageEnd = "TessellariumSignaturePageEnd";
inline constexpr const char* InfoSignatureColumns = "TessellariumSignatureColumns";
inline constexpr const char* InfoSignatureMax = "TessellariumSignatureMax";
inline constexpr const char* InfoDigitalArchiveUri = "TessellariumDigitalArchiveUri";
inline constexpr const char* InfoLocale = "TessellariumLocale";
inline constexpr const char* InfoSignaturePlacement = "TessellariumSignaturePlacement";

extern const Err ErrPageStartNotSet;       // "'TessellariumSignaturePageStart' is not set or has no content"
extern const Err ErrPageEndNotSet;         // "'TessellariumSignaturePageEnd' is not set or has no content"
extern const Err ErrColumnsNotSet;         // "'TessellariumSignatureColumns' is not set or has no content"
extern const Err ErrMaxNotSet;             // "'TessellariumSignatureMax' is not set or has no content"
extern const Err ErrMaxSignaturesExceeded;  // "max signatures exceeded"
extern const Err ErrInvalidSignaturePage;   // "invalid signature page"
extern const Err ErrInvalidSlotLayout;      // "invalid signature slot layout"

struct Rectangle {
  double Llx = 0, Lly = 0, Urx = 0, Ury = 0;
};

struct NextSignaturePosition {
  int page = 0;
  int slot = 0;
  Rectangle rect;
};

// {whole_document, Keccak256}, {whole_document, SHA-512} of every byte of the stream.
Result<model::Hashes> Hash(std::istream& stream);
model::Hashes Hash(std::string_view bytes);

// Salt (falling back to "tessellarium_salt"), claim keys (private key padded to 64 digits),
// archive link, file id and the whole-document hashes; Locale stays empty. The stream is read
// from its start.
Result<model::PdfMetadata> ExtractTessellariumMetadata(std::istream& stream);

// Page and highest slot number of the slot fields; (0, 0) without one.
std::pair<int, int> GetCurrentSignaturePageNoAndCount(Document& doc);

// Where the next signature goes on the signature pages the Info entries describe.
Result<NextSignaturePosition> GetNextSignaturePosition(Document& doc, double topMargin, double sideMargin);

// The slot rectangle: boxes twice as wide as high, columns 6 and rows 3 hundredths of the
// usable width apart, slots filling each row from the right-most column leftwards.
Rectangle CalculateSignaturePosition(int columns, int slotIndex, double topMargin, double sideMargin,
                                     double pageWidth, double pageHeight);

}  // namespace tess::pdflegacy::reader

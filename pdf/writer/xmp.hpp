#pragma once
// Keeps a document's XMP metadata (the catalog's /Metadata stream) saying what its Info
// dictionary says. PDF/A pairs eight Info entries with XMP properties; a write that changes the
// Info dictionary of a document with XMP metadata rewrites those properties in the same update:
//
//   Title -> dc:title            Author  -> dc:creator       Subject      -> dc:description
//   Keywords -> pdf:Keywords     Producer -> pdf:Producer    Creator      -> xmp:CreatorTool
//   CreationDate -> xmp:CreateDate   ModDate -> xmp:ModifyDate and xmp:MetadataDate
//
// Every other part of the packet (PDF/A identification, other schemas, the packet wrapper and its
// padding) is kept byte for byte.

#include <optional>
#include <string>
#include <string_view>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "base/result.hpp"

namespace tess::pdf::writer {

class IncrementalUpdate;

// The Info values to carry into XMP (UTF-8 texts; dates in the PDF date form). An absent value
// leaves its XMP property as it is.
struct XmpInfo {
  std::optional<std::string> title, author, subject, keywords, producer, creator, creationDate, modDate;

  static XmpInfo FromInfo(QPDFObjectHandle info);
};

// The XMP date form (YYYY-MM-DDThh:mm:ss+hh:mm, as precise as the input) of a PDF date
// (D:YYYYMMDDHHmmSSOHH'mm'); none when the text is not a PDF date.
std::optional<std::string> xmpDateOfPdfDate(std::string_view pdfDate);

// The packet `xmp` with the properties of `info` rewritten: earlier values of those properties
// (attribute or element form, any prefix bound to their namespace) are removed and the new ones
// written into one rdf:Description added at the end of rdf:RDF. Fails when the packet has no
// rdf:RDF element or is not well-formed enough to be edited safely.
Result<std::string> UpdateXmpPacket(std::string_view xmp, const XmpInfo& info);

// When the document's catalog has an XMP metadata stream: writes a new metadata stream whose
// packet agrees with `info`, points the catalog at it and, with `upd`, puts the catalog into the
// update (the new stream goes with it, encrypted as the file encrypts its metadata). Returns
// whether the XMP was rewritten: no when the document has no XMP metadata, or when its packet
// cannot be edited (it is then left as it is). A document without XMP metadata gets none.
Result<bool> syncXmpWithInfo(QPDF& qpdf, QPDFObjectHandle info, IncrementalUpdate* upd);

}  // namespace tess::pdf::writer

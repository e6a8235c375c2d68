/*
 * Builds small PDFs in memory so that a test can start from a known document. A PdfSpec carries
 * the Info entries, the page count and the rotation; WithInfo adds entries to one, and MakePdf
 * turns it into the finished file as a string.
 */
#pragma once
// Prepared documents for the legacy writer and signing tests: pages of 595 x 842 with the
// first-generation Info entries of the signature slots.

#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace tess::pdflegacy::testutil {

struct PdfSpec {
  std::vector<std::pair<std::string, std::string>> info = {{"TessellariumSignaturePageStart", "2"},
                                                           {"TessellariumSignaturePageEnd", "3"},
                                                           {"TessellariumSignatureColumns", "2"},
                                                           {"TessellariumSignatureMax", "8"}};
  int pages = 3;
  int rotate = 0;  // /Rotate of every page
};

inline std::string MakePdf(const PdfSpec& spec = {}) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFPageDocumentHelper pages(pdf);
  for (int i = 0; i < spec.pages; ++i) {
    auto content = QPDFObjectHandle::newStream(&pdf, "BT /F1 24 Tf 72 720 Td (Page " + std::to_string(i + 1) +
                                                         ") Tj ET\n");
    auto page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Page /MediaBox [0 0 595 842] /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 "
        "/BaseFont /Helvetica >> >> >> >>"));
    page.replaceKey("/Contents", content);
    // Zero leaves /Rotate out, so the default pages have no such key at all.
    if (spec.rotate != 0) page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(spec.rotate));
    pages.addPage(page, false);
  }
  auto info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
  // The keys are given without their slash. replaceKey overwrites, so of two entries with the same
  // key the later one wins: an entry added by WithInfo can replace a default.
  for (const auto& [k, v] : spec.info) info.replaceKey("/" + k, QPDFObjectHandle::newUnicodeString(v));
  pdf.getTrailer().replaceKey("/Info", info);
  QPDFWriter w(pdf);
  w.setOutputMemory();
  // A fixed /ID keeps it from differing between runs.
  w.setStaticID(true);
  w.write();
  auto buf = w.getBufferSharedPointer();
  // The length is passed because PDF bytes may contain zeros.
  return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

inline PdfSpec WithInfo(std::vector<std::pair<std::string, std::string>> extra, PdfSpec spec = {}) {
  for (auto& e : extra) spec.info.push_back(std::move(e));
  return spec;
}

}  // namespace tess::pdflegacy::testutil

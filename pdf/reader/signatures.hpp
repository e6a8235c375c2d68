#pragma once
// Signature slots on the appended signature pages ("ts_sig;v1;p%d;s%d" fields) and the
// placeholders an author puts into a document: empty signature fields and "##SIG{...}" markers.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDFFormFieldObjectHelper.hh>

#include "base/context.hpp"
#include "base/result.hpp"
#include "pdf/model/model.hpp"
#include "pdf/reader/document.hpp"

namespace tess::pdf::reader {

struct SignatureSlotField {
  std::string name;
  int page = 0;
  int slot = 0;
};

struct SignatureDimension {
  double width = 0, height = 0;
};

struct NextSignaturePosition {
  int page = 0;
  int slot = 0;
  model::Rectangle rect{};
};

// The product's slot fields, in the form's field order (fields whose name does not parse are left out).
std::vector<SignatureSlotField> GetTessellariumSignatureFields(Document& doc);
// Page and slot number of the last slot; (0, 0) without one.
std::pair<int, int> GetCurrentSignaturePageNoAndCount(Document& doc);
Result<NextSignaturePosition> GetNextSignaturePosition(Document& doc, double top, double margin,
                                                       const model::DocumentOptions& opts);
SignatureDimension GetSignatureDimension(int columns, double margin, double pageWidth);
model::Rectangle CalculateSignaturePosition(int columns, int slot, double top, double margin, double pageWidth,
                                            double pageHeight);

// Placeholders by name: signature fields first, then text markers (a marker replaces a field
// of the same name). Fails only when the pages cannot be read.
Result<std::map<std::string, model::SignaturePlaceholder>> FindSignaturePlaceholders(const Context& ctx,
                                                                                     Document& doc);

// A length such as "5cm", "12.5 mm", "1in", "20pt" or "30", in points divided by the user unit.
Result<double> parseDimension(std::string_view text, double userUnit);
// The text without spaces, tabs, line feeds and carriage returns.
std::string NormalizeWhitespace(std::string_view text);

}  // namespace tess::pdf::reader
